import { TransferCenterDialog } from "./transfer/TransferCenterDialog";
import { WorkspaceFeedbackProvider } from "./feedback/WorkspaceFeedback";
import { ExecutionLibrary } from "./run/ExecutionLibrary";
import { useWorkspaceWindow } from "./useWorkspaceWindow";
import { WorkspaceRail } from "./WorkspaceRail";
import { ArchiveSettingsDialog } from "./workspace/ArchiveSettingsDialog";
import { BuildArea } from "./workspace/BuildArea";
import { SkippedRecordsNotice } from "./workspace/SkippedRecordsNotice";
import { useSkippedRecordDelete } from "./workspace/useSkippedRecordDelete";
import { WorkspaceProvider } from "./workspace/WorkspaceContext";

export { activeSessionKey, standaloneExecutionKey, type WorkspaceArea } from "./useWorkspaceWindow";

export function VessamondWorkspace() {
  return (
    <WorkspaceFeedbackProvider>
      <WorkspaceWindow />
    </WorkspaceFeedbackProvider>
  );
}

function WorkspaceWindow() {
  const w = useWorkspaceWindow();
  const deleteSkipped = useSkippedRecordDelete(w.refresh);
  const { workspace, context } = w;

  if (!workspace || !context) {
    return (
      <div className="startup-screen">
        <span className="brand-mark large">VN</span>
        <p>正在初始化工作区…</p>
      </div>
    );
  }
  if (!workspace.archive_settings.configured) {
    const damaged = workspace.skipped_records.find((record) => record.list === "archive_settings");
    return (
      <ArchiveSettingsDialog
        mode="required"
        settings={workspace.archive_settings}
        damagedReason={damaged?.reason}
        onSaved={(s) => w.onSettings(s, false)}
      />
    );
  }

  return (
    <WorkspaceProvider value={context}>
      <div className="workspace-shell" style={{ gridTemplateColumns: `${w.navWidth}px minmax(0, 1fr)` }}>
        <WorkspaceRail
          navWidth={w.navWidth}
          area={w.area}
          library={w.library}
          unarchived={w.unarchived}
          onResize={w.setNavWidth}
          onNavigate={(area) => void w.navigate(area)}
          onOpenLibrary={(library) => void w.openLibrary(library)}
          onOpenSettings={() => w.setSettingsOpen(true)}
          onOpenTransfer={() => w.setTransfer("export")}
          onRefreshDevices={() => void w.refreshDevices()}
        />
        <main className="workspace-main">
          <div ref={w.main} className="workspace-scroll">
            {workspace.incompatible_backup_path && (
              <div className="status-banner" role="status">
                <strong>无法识别的旧工作区已备份，并初始化为当前数据格式</strong>
                <span>
                  旧数据未被删除，完整备份位于：<code>{workspace.incompatible_backup_path}</code>
                </span>
              </div>
            )}
            <SkippedRecordsNotice
              records={workspace.skipped_records}
              customOperations={workspace.custom_operations}
              onDelete={(record) => void deleteSkipped(record)}
            />
            {w.area === "build" ? (
              <BuildArea
                library={w.library}
                selection={w.selection}
                baselineSection={w.baselineSection}
                canReturn={w.trail.length > 0}
                onSelect={w.selectAsset}
                onCloseEditor={() => void w.closeEditor()}
                onCreateReferencedCase={w.createReferencedCase}
                onCreateReferencedFeature={w.createReferencedFeature}
                onRun={w.runTarget}
                onOpenTransfer={w.setTransfer}
              />
            ) : (
              <ExecutionLibrary
                view={w.area}
                initialTarget={w.executionTarget}
                initialExecutionId={w.executionResultId}
                onExecutionStarted={w.setExecutionResultId}
                onOpenScenarios={() => void w.openLibrary("scenarios")}
                onCreateScenario={() => void w.createScenario()}
                onCreateBaseline={() => void w.createBaseline()}
              />
            )}
          </div>
        </main>
        {w.transfer && <TransferCenterDialog mode={w.transfer} onClose={() => w.setTransfer(null)} />}
        {w.settingsOpen && (
          <ArchiveSettingsDialog
            mode="optional"
            settings={workspace.archive_settings}
            onSaved={(s) => w.onSettings(s, true)}
            onClose={() => w.setSettingsOpen(false)}
          />
        )}
      </div>
    </WorkspaceProvider>
  );
}
