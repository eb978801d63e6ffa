import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SfDefinition, SfGenerationPreview } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { workspaceSnapshot } from "../../test/fixtures";
import { TestWorkspace } from "../../test/workspace";
import { SfLibrary } from "./SfLibrary";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const sf = (i: number): SfDefinition => ({
  schema_version: 2,
  sf_id: `SF-000001-${String(i).padStart(6, "0")}`,
  name: `功能 ${i}`,
  feature_path: ["通信"],
  check_metadata: {},
  created_at: "",
  updated_at: "",
});

function show(definitions: SfDefinition[]) {
  render(
    <TestWorkspace workspace={workspaceSnapshot({ sf_definitions: definitions })}>
      <SfLibrary />
    </TestWorkspace>,
  );
}

describe("SF library", () => {
  it("builds a window of rows over 5,000 SFs with the full scroll height", () => {
    show(Array.from({ length: 5000 }, (_, i) => sf(i)));
    const list = screen.getByTestId("sf-directory");
    expect(list.querySelectorAll(".sf-row")).toHaveLength(26);
    const spacers = [...list.children].filter((c) => c.getAttribute("aria-hidden") === "true") as HTMLElement[];
    expect(spacers.map((s) => s.style.height)).toEqual(["0px", `${(5000 - 26) * 52}px`]);
  });

  it("drops a late generation preview once the chosen set is empty again", async () => {
    let answer: (value: SfGenerationPreview) => void = () => {};
    const preview = vi.spyOn(workspaceBackend, "previewSfGeneration").mockImplementation(
      (args) =>
        new Promise((resolve) => {
          answer = () =>
            resolve({ request_id: args.requestId, plan_hash: "h", selected_sf_ids: args.selectedSfIds, items: [] });
        }),
    );
    show([sf(1), sf(2)]);
    const box = screen.getByLabelText("选择 SF-000001-000001 生成测试资产");
    fireEvent.click(box);
    expect(preview).toHaveBeenCalledTimes(1);
    expect(screen.getByText("正在分析…")).toBeTruthy();
    fireEvent.click(box);
    await act(async () => answer({} as SfGenerationPreview));
    expect(screen.queryByLabelText("测试资产预览")).toBeNull();
    expect((screen.getByRole("button", { name: "生成测试资产" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows a stored change of the shown SF unless its copy holds unsaved edits", () => {
    const view = (definition: SfDefinition) => (
      <TestWorkspace workspace={workspaceSnapshot({ sf_definitions: [definition] })}>
        <SfLibrary />
      </TestWorkspace>
    );
    const { rerender } = render(view(sf(1)));
    const name = () => (screen.getByLabelText("SF 名称") as HTMLInputElement).value;
    rerender(view({ ...sf(1), name: "功能 1（导入）", updated_at: "2" }));
    expect(name()).toBe("功能 1（导入）");
    fireEvent.click(screen.getByRole("button", { name: "编辑 SF" }));
    fireEvent.change(screen.getByLabelText("SF 名称"), { target: { value: "功能 1（编辑中）" } });
    rerender(view({ ...sf(1), name: "功能 1（再次导入）", updated_at: "3" }));
    expect(name()).toBe("功能 1（编辑中）");
    expect(screen.getByText("未保存")).toBeTruthy();
  });

  it.each([
    ["typing on while 保存修改 runs keeps edit mode and the typed text", "功能 1（改）补", true],
    ["保存修改 without typing meanwhile leaves edit mode", null, false],
  ])("%s", async (_, typedWhileSaving, stillEditing) => {
    let answer!: () => void;
    vi.spyOn(workspaceBackend, "saveSfDefinition").mockImplementation(
      ({ definition }) => new Promise((resolve) => (answer = () => resolve({ ...definition, updated_at: "2" }))),
    );
    show([sf(1)]);
    fireEvent.click(screen.getByRole("button", { name: "编辑 SF" }));
    const field = screen.getByLabelText("SF 名称") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "功能 1（改）" } });
    fireEvent.click(screen.getByRole("button", { name: "保存修改" }));
    if (typedWhileSaving) fireEvent.change(field, { target: { value: typedWhileSaving } });
    await act(async () => answer());
    expect(field.readOnly).toBe(!stillEditing);
    expect(field.value).toBe(typedWhileSaving ?? "功能 1（改）");
    expect(screen.queryByText("未保存") !== null).toBe(stillEditing);
    expect(screen.queryByRole("button", { name: "保存修改" }) !== null).toBe(stillEditing);
  });
});
