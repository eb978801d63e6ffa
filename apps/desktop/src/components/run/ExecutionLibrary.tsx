import { ArrowLeft, Layers } from "lucide-react";
import { useEffect, useRef } from "react";
import { sessionStatusLabel } from "../../lib/displayLabels";
import type { RunTarget } from "../../lib/types";
import { SessionRecordsView } from "../records/SessionRecordsView";
import { SessionResumePanel } from "../records/SessionResumePanel";
import { WorkspacePage } from "../feedback/WorkspacePage";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { ExecutionProgressPanel } from "./ExecutionProgressPanel";
import { ExecutionResultPanel } from "./ExecutionResultPanel";
import { ManualTaskPanel } from "./ManualTaskPanel";
import { RunSetupPage } from "./RunSetupPage";
import { useExecutionLibrary } from "./useExecutionLibrary";

export interface ExecutionLibraryProps {
  view: "run" | "records";
  initialTarget: RunTarget | null;
  initialExecutionId: string | null;
  onExecutionStarted: (id: string | null) => void;
  onOpenScenarios: () => void;
  onCreateScenario: () => void;
  onCreateBaseline: () => void;
}

export function ExecutionLibrary(props: ExecutionLibraryProps) {
  const { reportError } = useWorkspace();
  const lib = useExecutionLibrary(props);
  const { stage, completed, currentExecution, currentSession, setup } = lib;
  // Each later stage opens at its title, not where the last one was scrolled to (the manual task's
  // submit); the first is shown in a page the area's change has scrolled to its top.
  const shownStage = useRef(stage);
  useEffect(() => {
    if (shownStage.current === stage) return;
    shownStage.current = stage;
    document.querySelector(".workspace-scroll")?.scrollTo?.({ top: 0 });
  }, [stage]);

  if (props.view === "records") {
    return (
      <SessionRecordsView
        query={lib.recordQuery}
        onQueryChange={lib.setRecordQuery}
        selectedId={lib.selectedSessionId}
        onSelect={lib.setSelectedSessionId}
        onOpenScenarios={props.onOpenScenarios}
      />
    );
  }
  if (setup.scenarios.length === 0 && setup.cases.length === 0 && stage === "setup") {
    return (
      <WorkspacePage eyebrow="运行" title="运行检查">
        <div className="empty-state card">
          <Layers size={28} aria-hidden="true" />
          <h2>还没有可运行的内容</h2>
          <p className="muted">先发布一个测试场景或核例。</p>
          <div className="empty-actions">
            <button type="button" className="button" onClick={props.onOpenScenarios}>
              查看测试场景
            </button>
            <button type="button" className="button primary" onClick={props.onCreateScenario}>
              新建测试场景
            </button>
          </div>
        </div>
      </WorkspacePage>
    );
  }
  if (stage === "paused" && currentSession && currentExecution) {
    return (
      <section className="workspace-page">
        <SessionResumePanel
          session={currentSession}
          execution={currentExecution}
          onSessionChanged={lib.resumeChanged}
        />
      </section>
    );
  }
  if (stage === "result" && completed.length > 0) {
    return (
      <WorkspacePage
        eyebrow="执行完成"
        title={`运行结果${completed.length > 1 ? ` · ${completed.length} 个市场` : ""}`}
        actions={
          <button type="button" className="button" onClick={lib.runAnother}>
            <ArrowLeft size={16} />
            运行其他内容
          </button>
        }
      >
        <div className="result-stack">
          {completed.map((e) => (
            <ExecutionResultPanel key={e.id} execution={e} />
          ))}
        </div>
      </WorkspacePage>
    );
  }
  if (stage === "manual" && currentExecution) {
    return (
      <WorkspacePage
        eyebrow="等待人工任务"
        title={currentExecution.scenario.scenario.name}
        actions={<span className="chip tone-warning">等待提交</span>}
      >
        <ManualTaskPanel
          key={currentExecution.pending_manual_task?.id ?? "none"}
          execution={currentExecution}
          onError={reportError}
          onCancel={lib.cancelManual}
          onExecutionChanged={lib.manualChanged}
          onSubmitted={lib.submitted}
        />
      </WorkspacePage>
    );
  }
  if (stage === "running" && currentExecution) {
    const label = currentSession ? sessionStatusLabel(currentSession.status) : null;
    return (
      <WorkspacePage
        eyebrow={label ?? "执行进行中"}
        title={currentExecution.scenario.scenario.name}
        actions={<span className="chip tone-running">{label ?? "执行中"}</span>}
      >
        <ExecutionProgressPanel
          execution={currentExecution}
          onSafePause={() => void lib.safePause()}
          pauseDisabled={!currentSession}
        />
      </WorkspacePage>
    );
  }

  return (
    <RunSetupPage
      setup={setup}
      running={lib.running}
      startingRun={stage === "running"}
      onRun={() => void lib.run()}
      onCreateBaseline={props.onCreateBaseline}
    />
  );
}
