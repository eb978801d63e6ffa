import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceBackendMock, seedManualTaskCaseForTest } from "../../lib/preview/previewBackend";
import { LiveTestWorkspace } from "../../test/workspace";
import { NOTICE_LIFETIME_MS } from "../feedback/WorkspaceFeedback";
import { ExecutionLibrary } from "./ExecutionLibrary";

afterEach(() => {
  cleanup();
  resetWorkspaceBackendMock();
});

function RunArea(props: { caseId: string; version: string }) {
  return (
    <LiveTestWorkspace
      reportError={(text) => {
        throw new Error(text ?? "");
      }}
    >
      <ExecutionLibrary
        view="run"
        initialTarget={{ type: "case", id: props.caseId, version: props.version }}
        initialExecutionId={null}
        onExecutionStarted={vi.fn()}
        onOpenScenarios={vi.fn()}
        onCreateScenario={vi.fn()}
        onCreateBaseline={vi.fn()}
      />
    </LiveTestWorkspace>
  );
}

describe("run area", () => {
  it("takes the waiting-for-a-person notice down once the manual task is answered", async () => {
    const definition = seedManualTaskCaseForTest();
    render(<RunArea caseId={definition.id} version={definition.version} />);
    fireEvent.click(await screen.findByRole("button", { name: "开始运行" }));
    const submit = await screen.findByRole("button", { name: "提交并继续执行" });
    expect(await screen.findByText("测试会话正在等待人工处理")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "通过" }));
    const file = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "brightness.png", { type: "image/png" });
    await act(async () => {
      fireEvent.change(screen.getByLabelText("人工任务证据附件"), { target: { files: [file] } });
    });
    await screen.findByText("已添加 1 个附件");
    fireEvent.click(submit);

    await screen.findByRole("heading", { name: "运行结果" });
    // Well within the notice's own lifetime.
    await waitFor(() => expect(screen.queryByText("测试会话正在等待人工处理")).toBeNull(), {
      timeout: NOTICE_LIFETIME_MS / 2,
    });
  });
});
