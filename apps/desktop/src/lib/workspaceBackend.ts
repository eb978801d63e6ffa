import type { CommandArgs, CommandName, CommandResult } from "./commands";
import { invoke, isDesktopShell, listen, type InvokeArgs, type Unlisten } from "./ipc";
import { perfMeasure } from "./perf";
import { previewCommand } from "./preview/previewBackend";
import type { ExecutionProgressDelta } from "./types";

export { requireArchiveSetupForTest, resetWorkspaceBackendMock } from "./preview/previewBackend";

export const EXECUTION_PROGRESS_EVENT = "execution-progress";
export const ARCHIVE_ROOT_DIALOG_TITLE = "选择 Vessamond 证据目录";
export const BROWSER_PREVIEW_ARCHIVE_ROOT = "/tmp/Vessamond Evidence";
/** Label prefix of the measured commands: the shell's IPC layer is a WebKit message handler. */
export const IPC_PERF_PREFIX = "webkit";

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
  return MEASURED.has(command) ? perfMeasure(`${IPC_PERF_PREFIX}.invoke.${command}`, call) : call();
}

/**
 * One client method: the argument object is built in the order of `keys`, a value the caller
 * left out takes its default, else null (never left out).
 */
function method<C extends CommandName, D extends keyof CommandArgs<C> = never>(
  command: C,
  keys: readonly (keyof CommandArgs<C> & string)[],
  defaults: () => Pick<CommandArgs<C>, D> = () => ({}) as Pick<CommandArgs<C>, D>,
): (args: MethodArgs<CommandArgs<C>, D>) => Promise<CommandResult<C>> {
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
  setArchiveRoot: method("set_archive_root", ["rootPath"]),
  readScript: method("read_script", ["reference"]),
  storeScript: method("store_script", ["content", "fileName"]),
  openScriptExternal: method("open_script_external", ["reference"]),
  reloadScriptExternal: method("reload_script_external", ["token"]),
  closeScriptExternal: method("close_script_external", ["token"]),
  createCase: method("create_case", ["name", "description"]),
  saveCase: method("save_case", ["definition"]),
  publishCase: method("publish_case", ["definition", "confirmHighRisk"]),
  deleteCase: method("delete_case", ["caseId"]),
  deleteCases: method("delete_cases", ["caseIds"]),
  exportCase: method("export_case", ["caseId"]),
  getAiSettings: bare("get_ai_settings"),
  saveAiSettings: method("save_ai_settings", ["provider", "baseUrl", "model", "apiKey"]),
  deleteAiApiKey: bare("delete_ai_api_key"),
  generateCaseWithAi: method("generate_case_with_ai", ["prompt", "requestId"], () => ({
    requestId: crypto.randomUUID(),
  })),
  cancelGenerateCaseWithAi: method("cancel_generate_case_with_ai", ["requestId"]),
  saveGeneratedCase: method("save_generated_case", ["definition"]),
  exportWorkspace: bare("export_workspace"),
  exportTransferSelection: method("export_transfer_selection", ["selection"]),
  createScenario: method("create_scenario", ["name", "description"]),
  saveScenario: method("save_scenario", ["definition"]),
  publishScenario: method("publish_scenario", ["definition"]),
  deleteScenario: method("delete_scenario", ["scenarioId"]),
  exportScenario: method("export_scenario", ["scenarioId"]),
  createProjectBaseline: method("create_project_baseline", ["name", "description"]),
  getProjectBaseline: method("get_project_baseline", ["baselineId"]),
  saveProjectBaseline: method("save_project_baseline", ["definition"]),
  publishProjectBaseline: method("publish_project_baseline", ["definition", "acknowledgeCompatibility"], () => ({
    acknowledgeCompatibility: false,
  })),
  deleteProjectBaseline: method("delete_project_baseline", ["baselineId"]),
  exportProjectBaseline: method("export_project_baseline", ["baselineId"]),
  createProjectFeature: method("create_project_feature", ["name"]),
  saveProjectFeature: method("save_project_feature", ["definition"]),
  deleteProjectFeature: method("delete_project_feature", ["key"]),
  createCompatibilityRule: method("create_compatibility_rule", ["relation", "reason"]),
  saveCompatibilityRule: method("save_compatibility_rule", ["rule"]),
  deleteCompatibilityRule: method("delete_compatibility_rule", ["ruleId"]),
  previewProjectCompatibility: method("preview_project_compatibility", ["definition"]),
  saveSfDefinition: method("save_sf_definition", ["definition"]),
  deleteSfDefinition: method("delete_sf_definition", ["sfId"]),
  previewSfGeneration: method("preview_sf_generation", ["requestId", "selectedSfIds"]),
  createSfGenerationAssets: method("create_sf_generation_assets", ["requestId", "selectedSfIds", "expectedPlanHash"]),
  createCustomOperation: method("create_custom_operation", ["name"]),
  saveCustomOperation: method("save_custom_operation", ["definition"]),
  /** Always sent with `confirmHighRisk` true, whatever the screen asked. */
  publishCustomOperation: (args: { definition: CommandArgs<"publish_custom_operation">["definition"] }) =>
    send("publish_custom_operation", { definition: args.definition, confirmHighRisk: true }),
  deleteCustomOperation: method("delete_custom_operation", ["operationId"]),
  exportCustomOperation: method("export_custom_operation", ["operationId"]),
  openExportDirectory: bare("open_export_directory"),
  previewSpdImport: method("preview_spd_import", ["baselineId", "content", "marketColumns", "replace"], () => ({
    replace: false,
  })),
  confirmSpdImport: method("confirm_spd_import", ["request"]),
  previewSfCatalogSpdImport: method("preview_sf_catalog_spd_import", ["content"]),
  confirmSfCatalogSpdImport: method("confirm_sf_catalog_spd_import", ["request"]),
  previewMarketResolution: method("preview_market_resolution", ["baselineId", "baselineVersion", "deviceSerial"]),
  previewTransferImport: method("preview_transfer_import", ["content"]),
  importTransferPackage: method(
    "import_transfer_package",
    ["content", "confirmHighRisk", "sfConflictResolutions", "compatibilityRuleResolutions"],
    () => ({ sfConflictResolutions: {}, compatibilityRuleResolutions: {} }),
  ),
  previewScenarioRun: method(
    "preview_scenario_run",
    ["scenarioId", "version", "deviceSerial", "baselineId", "baselineVersion", "marketOverride", "manualFeatureValues"],
    () => ({ manualFeatureValues: {} }),
  ),
  previewCaseRun: method(
    "preview_case_run",
    [
      "definition",
      "deviceSerial",
      "baselineId",
      "baselineVersion",
      "marketOverride",
      "manualFeatureValues",
      "caseInputBindings",
    ],
    () => ({ manualFeatureValues: {}, caseInputBindings: {} }),
  ),
  executeScenario: method(
    "execute_scenario",
    [
      "scenarioId",
      "version",
      "deviceSerial",
      "baselineId",
      "baselineVersion",
      "marketOverride",
      "scenarioInputs",
      "manualFeatureValues",
      "requestId",
      "expectedPlanHash",
      "acknowledgeCompatibility",
      "operator",
    ],
    () => ({ scenarioInputs: {}, manualFeatureValues: {}, acknowledgeCompatibility: false }),
  ),
  executeCase: method(
    "execute_case",
    [
      "definition",
      "deviceSerial",
      "baselineId",
      "baselineVersion",
      "marketOverride",
      "confirmHighRisk",
      "caseInputs",
      "caseInputBindings",
      "manualFeatureValues",
      "requestId",
      "expectedPlanHash",
      "acknowledgeCompatibility",
      "operator",
    ],
    () => ({ caseInputs: {}, caseInputBindings: {}, manualFeatureValues: {}, acknowledgeCompatibility: false }),
  ),
  getExecution: method("get_execution", ["executionId"]),
  getExecutionProgress: method("get_execution_progress", ["executionId"]),
  retryExecutionReport: method("retry_execution_report", ["executionId"]),
  openExecutionReport: method("open_execution_report", ["executionId"]),
  revealExecutionArchive: method("reveal_execution_archive", ["executionId"]),
  getTestSession: method("get_test_session", ["sessionId"]),
  listSessionEvents: method("list_session_events", ["sessionId"]),
  pauseTestSession: method("pause_test_session", ["sessionId", "expectedRevision", "operator"]),
  resumeTestSession: method("resume_test_session", [
    "sessionId",
    "expectedRevision",
    "deviceSerial",
    "operator",
    "deviceChangeReason",
  ]),
  previewRetestPlan: method("preview_retest_plan", ["sessionId", "selectedCaseInstanceIds"], () => ({
    selectedCaseInstanceIds: [],
  })),
  startRetestRound: method("start_retest_round", [
    "sessionId",
    "expectedRevision",
    "selectedCaseInstanceIds",
    "expectedPlanHash",
    "deviceSerial",
    "operator",
    "deviceChangeReason",
  ]),
  closeTestSession: method("close_test_session", ["sessionId", "expectedRevision", "operator"]),
  resolveSessionRecovery: method("resolve_session_recovery", ["sessionId", "expectedRevision", "decision", "operator"]),
  archiveTestSession: method("archive_test_session", ["sessionId", "expectedRevision", "archived"]),
  deleteTestSession: method("delete_test_session", ["sessionId", "expectedRevision"]),
  openTestSessionReport: method("open_test_session_report", ["sessionId"]),
  revealTestSessionArchive: method("reveal_test_session_archive", ["sessionId"]),
  addManualEvidence: method("add_manual_evidence", [
    "executionId",
    "expectedSequence",
    "taskId",
    "kind",
    "label",
    "fileName",
    "mediaType",
    "bytes",
  ]),
  captureManualScreenshot: method("capture_manual_screenshot", ["executionId", "expectedSequence", "taskId"]),
  submitManualTask: method("submit_manual_task", ["executionId", "expectedSequence", "submission"]),
  goToPreviousManualTask: method("go_to_previous_manual_task", ["executionId", "expectedSequence", "taskId"]),
  deferManualTask: method("defer_manual_task", ["executionId", "expectedSequence", "taskId"]),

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
