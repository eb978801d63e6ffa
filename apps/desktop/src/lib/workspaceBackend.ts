import { COMMAND_ARG_KEYS, type CommandArgs, type CommandName, type CommandResult } from "./commands.generated";
import { invoke, isDesktopShell, listen, type InvokeArgs, type Unlisten } from "./ipc";
import { ipcPerfLabel, perfMeasure } from "./perf";
import { previewCommand } from "./preview/previewBackend";
import type { ExecutionProgressDelta } from "./types";

export { requireArchiveSetupForTest, resetWorkspaceBackendMock } from "./preview/previewBackend";

export const EXECUTION_PROGRESS_EVENT = "execution-progress";
export const ARCHIVE_ROOT_DIALOG_TITLE = "选择 Vessamond 证据目录";
export const BROWSER_PREVIEW_ARCHIVE_ROOT = "/tmp/Vessamond Evidence";

const MEASURED = new Set<CommandName>([
  "bootstrap_workspace",
  "get_execution",
  "get_execution_progress",
  "get_test_session",
  "list_session_events",
  "submit_manual_task",
]);

type NullableKeys<A> = { [K in keyof A]-?: null extends A[K] ? K : never }[keyof A];
/** What a caller passes: optional values (and those with a default) may be left out. */
export type MethodArgs<A, D extends keyof A = never> = Omit<A, NullableKeys<A> | D> & {
  [K in NullableKeys<A> | D]?: A[K] | undefined;
};

function send<C extends CommandName>(command: C, args: InvokeArgs | undefined): Promise<CommandResult<C>> {
  if (!isDesktopShell()) return previewCommand(command, (args ?? {}) as CommandArgs<C>);
  const call = () => invoke<CommandResult<C>>(command, args);
  return MEASURED.has(command) ? perfMeasure(ipcPerfLabel(command), call) : call();
}

/**
 * One client method: the argument object is built in the order the command map gives, a value
 * the caller left out takes its default, else null (never left out).
 */
function method<C extends CommandName, D extends keyof CommandArgs<C> = never>(
  command: C,
  defaults: () => Pick<CommandArgs<C>, D> = () => ({}) as Pick<CommandArgs<C>, D>,
): (args: MethodArgs<CommandArgs<C>, D>) => Promise<CommandResult<C>> {
  const keys: readonly string[] = COMMAND_ARG_KEYS[command];
  return (args) => {
    const given = args as Record<string, unknown>;
    const fallback = defaults() as Record<string, unknown>;
    const built: InvokeArgs = {};
    for (const key of keys) built[key] = given[key] ?? fallback[key] ?? null;
    return send(command, built);
  };
}

function bare<C extends CommandName>(command: C): () => Promise<CommandResult<C>> {
  return () => send(command, undefined);
}

/** The front end's one gateway to the back end: one method per command. */
export const workspaceBackend = {
  bootstrap: bare("bootstrap_workspace"),
  getArchiveSettings: bare("get_archive_settings"),
  setArchiveRoot: method("set_archive_root"),
  readScript: method("read_script"),
  storeScript: method("store_script"),
  openScriptExternal: method("open_script_external"),
  reloadScriptExternal: method("reload_script_external"),
  closeScriptExternal: method("close_script_external"),
  createCase: method("create_case"),
  saveCase: method("save_case"),
  publishCase: method("publish_case"),
  deleteCase: method("delete_case"),
  deleteCases: method("delete_cases"),
  exportCase: method("export_case"),
  getAiSettings: bare("get_ai_settings"),
  saveAiSettings: method("save_ai_settings"),
  deleteAiApiKey: bare("delete_ai_api_key"),
  generateCaseWithAi: method("generate_case_with_ai", () => ({ requestId: crypto.randomUUID() })),
  cancelGenerateCaseWithAi: method("cancel_generate_case_with_ai"),
  saveGeneratedCase: method("save_generated_case"),
  exportWorkspace: bare("export_workspace"),
  exportTransferSelection: method("export_transfer_selection"),
  createScenario: method("create_scenario"),
  saveScenario: method("save_scenario"),
  publishScenario: method("publish_scenario"),
  deleteScenario: method("delete_scenario"),
  exportScenario: method("export_scenario"),
  createProjectBaseline: method("create_project_baseline"),
  getProjectBaseline: method("get_project_baseline"),
  saveProjectBaseline: method("save_project_baseline"),
  publishProjectBaseline: method("publish_project_baseline", () => ({ acknowledgeCompatibility: false })),
  deleteProjectBaseline: method("delete_project_baseline"),
  exportProjectBaseline: method("export_project_baseline"),
  createProjectFeature: method("create_project_feature"),
  saveProjectFeature: method("save_project_feature"),
  deleteProjectFeature: method("delete_project_feature"),
  createCompatibilityRule: method("create_compatibility_rule"),
  saveCompatibilityRule: method("save_compatibility_rule"),
  deleteCompatibilityRule: method("delete_compatibility_rule"),
  previewProjectCompatibility: method("preview_project_compatibility"),
  saveSfDefinition: method("save_sf_definition"),
  deleteSfDefinition: method("delete_sf_definition"),
  previewSfGeneration: method("preview_sf_generation"),
  createSfGenerationAssets: method("create_sf_generation_assets"),
  createCustomOperation: method("create_custom_operation"),
  saveCustomOperation: method("save_custom_operation"),
  /** Always sent with `confirmHighRisk` true, whatever the screen asked. */
  publishCustomOperation: (args: { definition: CommandArgs<"publish_custom_operation">["definition"] }) =>
    send("publish_custom_operation", { definition: args.definition, confirmHighRisk: true }),
  deleteCustomOperation: method("delete_custom_operation"),
  exportCustomOperation: method("export_custom_operation"),
  openExportDirectory: bare("open_export_directory"),
  previewSpdImport: method("preview_spd_import", () => ({ replace: false })),
  confirmSpdImport: method("confirm_spd_import"),
  previewSfCatalogSpdImport: method("preview_sf_catalog_spd_import"),
  confirmSfCatalogSpdImport: method("confirm_sf_catalog_spd_import"),
  previewMarketResolution: method("preview_market_resolution"),
  previewTransferImport: method("preview_transfer_import"),
  importTransferPackage: method("import_transfer_package", () => ({
    sfConflictResolutions: {},
    compatibilityRuleResolutions: {},
  })),
  previewScenarioRun: method("preview_scenario_run", () => ({ manualFeatureValues: {} })),
  previewCaseRun: method("preview_case_run", () => ({ manualFeatureValues: {}, caseInputBindings: {} })),
  executeScenario: method("execute_scenario", () => ({ scenarioInputs: {}, acknowledgeCompatibility: false })),
  executeCase: method("execute_case", () => ({
    caseInputs: {},
    caseInputBindings: {},
    acknowledgeCompatibility: false,
  })),
  getExecution: method("get_execution"),
  getExecutionProgress: method("get_execution_progress"),
  retryExecutionReport: method("retry_execution_report"),
  openExecutionReport: method("open_execution_report"),
  revealExecutionArchive: method("reveal_execution_archive"),
  getTestSession: method("get_test_session"),
  listSessionEvents: method("list_session_events"),
  pauseTestSession: method("pause_test_session"),
  resumeTestSession: method("resume_test_session"),
  previewRetestPlan: method("preview_retest_plan", () => ({ selectedCaseInstanceIds: [] })),
  startRetestRound: method("start_retest_round"),
  closeTestSession: method("close_test_session"),
  resolveSessionRecovery: method("resolve_session_recovery"),
  archiveTestSession: method("archive_test_session"),
  deleteTestSession: method("delete_test_session"),
  deleteDamagedTestSession: method("delete_damaged_test_session"),
  deleteDamagedExecution: method("delete_damaged_execution"),
  openTestSessionReport: method("open_test_session_report"),
  revealTestSessionArchive: method("reveal_test_session_archive"),
  addManualEvidence: method("add_manual_evidence"),
  captureManualScreenshot: method("capture_manual_screenshot"),
  submitManualTask: method("submit_manual_task"),
  goToPreviousManualTask: method("go_to_previous_manual_task"),
  deferManualTask: method("defer_manual_task"),

  /** Delivers only the progress of the given execution; browser preview delivers nothing. */
  subscribeExecutionProgress(executionId: string, handler: (delta: ExecutionProgressDelta) => void): Unlisten {
    if (!isDesktopShell()) return () => {};
    return listen<ExecutionProgressDelta>(EXECUTION_PROGRESS_EVENT, (delta) => {
      if (delta.execution_id === executionId) handler(delta);
    });
  },

  canOpenExportDirectory(): boolean {
    return isDesktopShell();
  },

  /** The folder chosen in the native dialog, or null when the dialog was cancelled. */
  async chooseArchiveRoot(): Promise<string | null> {
    if (!isDesktopShell()) return BROWSER_PREVIEW_ARCHIVE_ROOT;
    const chosen = await invoke<unknown>("plugin:dialog|open", {
      directory: true,
      multiple: false,
      title: ARCHIVE_ROOT_DIALOG_TITLE,
    });
    return typeof chosen === "string" ? chosen : null;
  },
};

export type WorkspaceBackend = typeof workspaceBackend;

/** Reads a chosen file whole for `add_manual_evidence`. */
export async function evidenceFileArgs(file: File): Promise<{ fileName: string; mediaType: string; bytes: number[] }> {
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  return { fileName: file.name, mediaType: file.type || "application/octet-stream", bytes };
}
