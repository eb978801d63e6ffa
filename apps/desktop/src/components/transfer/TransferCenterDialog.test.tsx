import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { sfDefinition, workspaceSnapshot } from "../../test/fixtures";
import { TestWorkspace } from "../../test/workspace";
import { TransferCenterDialog } from "./TransferCenterDialog";

afterEach(cleanup);

const sfIds = Array.from({ length: 5000 }, (_, i) => `SF-${String(i).padStart(5, "0")}`);
const workspace = workspaceSnapshot({
  sf_definitions: sfIds.map((id, i) => sfDefinition(id, `功能项 ${i}`, ["通信"])),
});

describe("the export of chosen items from a large library", () => {
  it("builds a window of the rows, and 全选 and the counts cover the whole group", () => {
    render(
      <TestWorkspace workspace={workspace}>
        <TransferCenterDialog mode="export" onClose={() => undefined} />
      </TestWorkspace>,
    );
    fireEvent.click(screen.getByText("选择具体内容"));
    const group = screen.getByText("SF 库", { selector: "summary strong" }).closest("details")!;
    const rows = () => within(group).getAllByRole("checkbox");
    expect(rows().length).toBeGreaterThan(0);
    expect(rows().length).toBeLessThan(100);
    expect(within(group).getByText("0/5000")).toBeTruthy();

    // A built row is named by its item and toggles that item alone.
    fireEvent.click(within(group).getByRole("checkbox", { name: "功能项 1 SF-00001" }));
    expect(within(group).getByText("1/5000")).toBeTruthy();
    expect(screen.getByText("将导出 1 项内容")).toBeTruthy();

    fireEvent.click(within(group).getByRole("button", { name: "全选" }));
    expect(within(group).getByText("5000/5000")).toBeTruthy();
    expect(screen.getByText("将导出 5000 项内容")).toBeTruthy();
    expect(rows().every((box) => (box as HTMLInputElement).checked)).toBe(true);

    fireEvent.click(within(group).getByRole("button", { name: "清空" }));
    expect(within(group).getByText("0/5000")).toBeTruthy();
  });
});
