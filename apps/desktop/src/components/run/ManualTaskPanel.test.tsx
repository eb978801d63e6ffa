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

  it("shows the saved answer when the held task changes to one answered before", () => {
    const later: PendingManualTask = {
      ...task,
      id: "task-2",
      node_id: "manual-2",
      evidence_policy: { ...task.evidence_policy, minimum_attachments: 0 },
    };
    const answered = execution({
      status: "waiting_manual",
      pending_manual_task: task,
      cases: [
        {
          instance_id: "inst-1",
          case_id: "case-1",
          case_version: "1.0.0",
          execution_path: ["start", "manual"],
          operations: [
            {
              case_instance_id: "inst-1",
              node_id: "manual",
              operation_id: "manual.task",
              resolved_inputs: {},
              attempt: 1,
              manual_task_id: "task-1",
              result: {
                success: true,
                value: { type: "number", value: 37 },
                outputs: {
                  outcome: { type: "string", value: "FAIL" },
                  value: { type: "number", value: 37 },
                  comment: { type: "string", value: "屏幕闪烁三次" },
                },
                exists: null,
                exit_code: null,
                stdout: null,
                stderr: null,
                duration_ms: 0,
                display_summary: "人工任务结果：FAIL",
                evidence_ids: [],
                error: null,
                started_at: "2026-01-01T00:00:00.000Z",
                completed_at: "2026-01-01T00:01:00.000Z",
              },
            },
          ],
          outputs: {},
          conclusion: null,
          cleanup_errors: [],
        },
      ],
    });
    const props = {
      onError: vi.fn(),
      onCancel: vi.fn(async () => {}),
      onExecutionChanged: vi.fn(),
      onSubmitted: vi.fn(),
    };
    const { rerender } = render(<ManualTaskPanel execution={{ ...answered, pending_manual_task: later }} {...props} />);
    expect(screen.getByText("尚未选择结果")).toBeTruthy();
    rerender(<ManualTaskPanel execution={answered} {...props} />);
    expect(screen.getByText("已选择：").textContent).toContain("未通过");
    expect((screen.getByLabelText("人工任务备注") as HTMLTextAreaElement).value).toBe("屏幕闪烁三次");
  });

  it("says the task is already handled when none is pending", () => {
    render(
      <ManualTaskPanel
        execution={execution()}
        onError={vi.fn()}
        onCancel={vi.fn(async () => {})}
        onExecutionChanged={vi.fn()}
        onSubmitted={vi.fn()}
      />,
    );
    expect(screen.getByText("人工任务已经处理")).toBeTruthy();
  });
});
