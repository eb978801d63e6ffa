import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { execution } from "../../test/fixtures";
import type { PendingManualTask } from "../../lib/types";
import { ManualTaskPanel } from "./ManualTaskPanel";

afterEach(cleanup);

const task: PendingManualTask = {
  id: "task-1",
  case_instance_id: "inst-1",
  node_id: "manual",
  task_type: "action",
  instructions: "拔掉 USB 线后重新插入",
  criteria: "",
  response_schema: null,
  evidence_policy: { comment_required: true, minimum_attachments: 2, allowed_kinds: ["screenshot"] },
  requested_at: "2026-01-01T00:00:00.000Z",
};

describe("manual task panel", () => {
  it("asks for attachments until BLOCKED is chosen, and for the required comment", () => {
    render(
      <ManualTaskPanel
        execution={execution({ status: "waiting_manual", pending_manual_task: task })}
        onError={vi.fn()}
        onCancel={vi.fn(async () => {})}
        onExecutionChanged={vi.fn()}
        onSubmitted={vi.fn()}
      />,
    );
    expect(screen.getByText("人工操作")).toBeTruthy();
    expect(screen.getByText("确认实际情况后选择结果。")).toBeTruthy();
    expect(screen.getByText("需备注 · 需 2 个附件")).toBeTruthy();
    expect(screen.getByText("至少上传 2 个附件 · 支持截图")).toBeTruthy();
    expect(screen.getByLabelText("人工任务证据附件").getAttribute("accept")).toBe("image/*");
    expect(screen.getByRole("button", { name: "从设备截图" }).hasAttribute("disabled")).toBe(true);
    const submit = screen.getByRole("button", { name: "提交并继续执行" });
    fireEvent.click(screen.getByRole("button", { name: "阻塞" }));
    expect(screen.getByText("需备注 · 阻塞/不适用可不附附件")).toBeTruthy();
    expect(screen.getByRole("button", { name: "阻塞" }).getAttribute("aria-pressed")).toBe("true");
    expect(submit.hasAttribute("disabled")).toBe(true);
    fireEvent.change(screen.getByLabelText("人工任务备注"), { target: { value: "线缆损坏" } });
    expect(submit.hasAttribute("disabled")).toBe(false);
    expect(screen.getByText("已选择：").textContent).toContain("阻塞");
  });

  it("says the task is already handled when none is pending", () => {
    render(
      <ManualTaskPanel execution={execution()} onError={vi.fn()} onCancel={vi.fn(async () => {})} onExecutionChanged={vi.fn()} onSubmitted={vi.fn()} />,
    );
    expect(screen.getByText("人工任务已经处理")).toBeTruthy();
  });
});
