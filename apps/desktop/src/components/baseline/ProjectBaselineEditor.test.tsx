import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceBackendMock } from "../../lib/preview/previewBackend";
import type { CompatibilityFinding, ProjectBaselineAsset, ProjectBaselineDefinition } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { sfDefinition } from "../../test/fixtures";
import { WorkspaceFeedbackProvider } from "../feedback/WorkspaceFeedback";
import { ProjectBaselineEditor } from "./ProjectBaselineEditor";
import { CHECK_AFTER_MS } from "./useProjectBaselineEditor";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetWorkspaceBackendMock();
});

const at = "2026-01-01T00:00:00.000Z";

function asset(sfAssignments: ProjectBaselineDefinition["sf_assignments"] = {}): ProjectBaselineAsset {
  const definition = {
    schema_version: 18,
    id: "b1",
    name: "项目 A",
    description: "",
    version: "0.1.0",
    market_property: "ro.qz_build.sw_market",
    variants: [
      { id: "market_1", name: "国内", match_values: ["cn"] },
      { id: "market_2", name: "海外", match_values: [] },
    ],
    features_by_variant: { market_1: ["feature_gone"] },
    sf_assignments: sfAssignments,
    import_history: [],
    tags: [],
  };
  return {
    id: "b1",
    name: "项目 A",
    description: "",
    status: "draft",
    latest_version: null,
    draft: definition,
    versions: [],
    created_at: at,
    updated_at: at,
  };
}

function renderEditor(props: Partial<Parameters<typeof ProjectBaselineEditor>[0]> = {}) {
  return render(
    <WorkspaceFeedbackProvider>
      <ProjectBaselineEditor
        asset={asset()}
        projectFeatures={[]}
        sfDefinitions={[]}
        onCreateFeature={vi.fn(async () => {})}
        onBack={vi.fn()}
        onChanged={vi.fn(async () => {})}
        onError={vi.fn()}
        {...props}
      />
    </WorkspaceFeedbackProvider>,
  );
}

describe("baseline editor", () => {
  it("builds the SF rows in view of a page of a long SF support and searches all of it", () => {
    const ids = Array.from({ length: 300 }, (_, i) => `SF-000001-${String(i).padStart(6, "0")}`);
    const { container } = renderEditor({
      asset: asset(Object.fromEntries(ids.map((id) => [id, { sf_id: id, metadata: {}, states: {} }]))),
      sfDefinitions: ids.map((id, i) => sfDefinition(id, `功能 ${i}`, ["显示", `层级 ${i % 7}`])),
    });
    const built = () => container.querySelectorAll(".sf-table tbody tr:not(.virtual-spacer)");
    expect(screen.getByText("共 300 条，当前第 1 / 3 页")).toBeTruthy();
    expect(built().length).toBeGreaterThan(5);
    expect(built().length).toBeLessThan(50);
    // The rows not built keep their place: the table is as tall as the page of 100 rows.
    const spacers = [...container.querySelectorAll<HTMLElement>(".virtual-spacer td")];
    const rowsHeight = spacers.reduce((sum, td) => sum + parseFloat(td.style.height), 0);
    expect(rowsHeight / (100 - built().length)).toBeCloseTo(77.25);
    expect(screen.queryByText("未保存")).toBeNull();

    fireEvent.change(screen.getByLabelText("搜索项目 SF"), { target: { value: "功能 25" } });
    expect(screen.getByText("共 11 条，当前第 1 / 1 页")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("搜索项目 SF"), { target: { value: "层级 6" } });
    expect(screen.getByText(/^共 42 条/)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("搜索项目 SF"), { target: { value: "000299" } });
    expect(built()).toHaveLength(1);
    expect(built()[0]!.textContent).toContain("功能 299");
  });

  it("moves the feature market to the first remaining market and shows a missing feature", () => {
    render(
      <WorkspaceFeedbackProvider>
        <ProjectBaselineEditor
          asset={asset()}
          projectFeatures={[]}
          sfDefinitions={[]}
          initialSection="features"
          onCreateFeature={vi.fn(async () => {})}
          onBack={vi.fn()}
          onChanged={vi.fn(async () => {})}
          onError={vi.fn()}
        />
      </WorkspaceFeedbackProvider>,
    );
    expect(screen.getByText("设备匹配值：cn")).toBeTruthy();
    expect(screen.getByText("原子特性已缺失")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "市场变体" }));
    fireEvent.click(screen.getByLabelText("删除市场 国内"));
    fireEvent.click(screen.getByRole("tab", { name: "项目特性" }));
    expect(screen.getByText("海外 尚未配置特性")).toBeTruthy();
    expect(screen.getByText("设备匹配值：仅支持人工选择")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "市场变体" }));
    fireEvent.click(screen.getByLabelText("删除市场 海外"));
    fireEvent.click(screen.getByRole("tab", { name: "项目特性" }));
    expect(screen.getAllByText("尚未配置市场").length).toBeGreaterThan(0);
    expect(screen.getByText("未保存")).toBeTruthy();
  });

  describe("live compatibility check", () => {
    const rest = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    const renameMarket = (name: string) =>
      fireEvent.change(screen.getByLabelText("市场名称 1"), { target: { value: name } });
    // A market named "冲突" conflicts.
    const finding = { rule: { reason: "互斥" }, variant_name: "冲突", left_name: "甲", right_name: "乙" };
    const checkOf = () =>
      vi
        .spyOn(workspaceBackend, "previewProjectCompatibility")
        .mockImplementation(async ({ definition }) =>
          definition.variants.some((v) => v.name === "冲突") ? [finding as unknown as CompatibilityFinding] : [],
        );

    it("checks the working copy once it has rested: not as the editor opens, once for a run of edits", async () => {
      vi.useFakeTimers();
      const check = checkOf();
      renderEditor({ initialSection: "variants" });
      expect(check).not.toHaveBeenCalled();
      await rest(CHECK_AFTER_MS);
      expect(check).toHaveBeenCalledTimes(1);

      for (const name of ["海", "海外", "海外 2"]) {
        renameMarket(name);
        await rest(CHECK_AFTER_MS / 3);
      }
      expect(check).toHaveBeenCalledTimes(1);
      await rest(CHECK_AFTER_MS);
      expect(check).toHaveBeenCalledTimes(2);
      expect(check.mock.lastCall![0].definition.variants[0]!.name).toBe("海外 2");
    });

    it("asks for the findings of the copy being published when the held ones answer an older copy", async () => {
      vi.useFakeTimers();
      checkOf();
      const publish = vi.spyOn(workspaceBackend, "publishProjectBaseline");
      renderEditor({ initialSection: "variants" });
      await rest(CHECK_AFTER_MS);
      // Published before the edit has rested: the held findings (none) are those of the old copy.
      renameMarket("冲突");
      fireEvent.click(screen.getByRole("button", { name: "发布基线" }));
      await rest(0);
      expect(screen.getByRole("alertdialog", { name: "发现项目兼容性告警" }).textContent).toContain(
        "冲突：甲 ↔ 乙（互斥）",
      );
      expect(publish).not.toHaveBeenCalled();
    });
  });
});
