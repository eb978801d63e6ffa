// The typed command map: every command of the back end with its argument object (camelCase
// keys, in the order they are sent) and its result. `invoke` and the preview back end are both
// keyed on it.

import type {
  AiProvider,
  AiSettingsView,
  ArchiveSettingsView,
  EvidenceResult,
  ExportResult,
  ExternalScriptSession,
  GeneratedCasePreview,
  ImportPreview,
  ImportResult,
  MarketResolutionPreview,
  RunContextPreview,
  ScriptDocument,
  SfDefinition,
  SfGenerationPreview,
  SfGenerationResult,
  SpdImportPreview,
  TransferSelection,
  WorkspaceBootstrap,
} from "./types";
import type {
  CaseDefinition,
  CompatibilityFinding,
  CompatibilityRelation,
  CompatibilityRule,
  ConfirmSfCatalogSpdImportRequest,
  ConfirmSpdImportRequest,
  CustomOperationDefinition,
  EvidenceKind,
  ExecutionProgressSnapshot,
  ExecutionSnapshot,
  ManualTaskSubmission,
  ProjectBaselineAsset,
  ProjectBaselineDefinition,
  ProjectFeatureSpec,
  PublishedCaseSnapshot,
  PublishedCustomOperationSnapshot,
  PublishedProjectBaselineSnapshot,
  PublishedScenarioSnapshot,
  RecoveryDecision,
  RetestPlan,
  RuntimeValue,
  RuntimeValueRef,
  ScenarioDefinition,
  SessionEvent,
  SfConflictResolution,
  TestSessionSnapshot,
} from "./records.generated";

type Opt<T> = T | null;
type Map<T> = { [key: string]: T };
type None = Record<string, never>;

interface RunContextArgs {
  deviceSerial: Opt<string>;
  baselineId: Opt<string>;
  baselineVersion: Opt<string>;
  marketOverride: Opt<string>;
}

export interface CommandMap {
  bootstrap_workspace: { args: None; result: WorkspaceBootstrap };
  get_archive_settings: { args: None; result: ArchiveSettingsView };
  set_archive_root: { args: { rootPath: string }; result: ArchiveSettingsView };
  read_script: { args: { reference: string }; result: ScriptDocument };
  store_script: { args: { content: string; fileName: string }; result: ScriptDocument };
  open_script_external: { args: { reference: string }; result: ExternalScriptSession };
  reload_script_external: { args: { token: string }; result: ScriptDocument };
  close_script_external: { args: { token: string }; result: null };
  create_case: { args: { name: string; description: string }; result: CaseDefinition };
  save_case: { args: { definition: CaseDefinition }; result: CaseDefinition };
  publish_case: { args: { definition: CaseDefinition; confirmHighRisk: boolean }; result: PublishedCaseSnapshot };
  delete_case: { args: { caseId: string }; result: null };
  delete_cases: { args: { caseIds: string[] }; result: null };
  export_case: { args: { caseId: string }; result: ExportResult };
  get_ai_settings: { args: None; result: AiSettingsView };
  save_ai_settings: {
    args: { provider: AiProvider; baseUrl: string; model: string; apiKey: Opt<string> };
    result: AiSettingsView;
  };
  delete_ai_api_key: { args: None; result: AiSettingsView };
  generate_case_with_ai: { args: { prompt: string; requestId: string }; result: GeneratedCasePreview };
  cancel_generate_case_with_ai: { args: { requestId: string }; result: null };
  save_generated_case: { args: { definition: CaseDefinition }; result: CaseDefinition };
  export_workspace: { args: None; result: ExportResult };
  export_transfer_selection: { args: { selection: TransferSelection }; result: ExportResult };
  create_scenario: { args: { name: string; description: string }; result: ScenarioDefinition };
  save_scenario: { args: { definition: ScenarioDefinition }; result: ScenarioDefinition };
  publish_scenario: { args: { definition: ScenarioDefinition }; result: PublishedScenarioSnapshot };
  delete_scenario: { args: { scenarioId: string }; result: null };
  export_scenario: { args: { scenarioId: string }; result: ExportResult };
  create_project_baseline: { args: { name: string; description: string }; result: ProjectBaselineDefinition };
  get_project_baseline: { args: { baselineId: string }; result: ProjectBaselineAsset };
  save_project_baseline: { args: { definition: ProjectBaselineDefinition }; result: ProjectBaselineDefinition };
  publish_project_baseline: {
    args: { definition: ProjectBaselineDefinition; acknowledgeCompatibility: boolean };
    result: PublishedProjectBaselineSnapshot;
  };
  delete_project_baseline: { args: { baselineId: string }; result: null };
  export_project_baseline: { args: { baselineId: string }; result: ExportResult };
  create_project_feature: { args: { name: string }; result: ProjectFeatureSpec };
  save_project_feature: { args: { definition: ProjectFeatureSpec }; result: ProjectFeatureSpec };
  delete_project_feature: { args: { key: string }; result: null };
  create_compatibility_rule: {
    args: { relation: CompatibilityRelation; reason: string };
    result: CompatibilityRule;
  };
  save_compatibility_rule: { args: { rule: CompatibilityRule }; result: CompatibilityRule };
  delete_compatibility_rule: { args: { ruleId: string }; result: null };
  preview_project_compatibility: { args: { definition: ProjectBaselineDefinition }; result: CompatibilityFinding[] };
  save_sf_definition: { args: { definition: SfDefinition }; result: SfDefinition };
  delete_sf_definition: { args: { sfId: string }; result: null };
  preview_sf_generation: { args: { requestId: string; selectedSfIds: string[] }; result: SfGenerationPreview };
  create_sf_generation_assets: {
    args: { requestId: string; selectedSfIds: string[]; expectedPlanHash: string };
    result: SfGenerationResult;
  };
  create_custom_operation: { args: { name: string }; result: CustomOperationDefinition };
  save_custom_operation: { args: { definition: CustomOperationDefinition }; result: CustomOperationDefinition };
  publish_custom_operation: {
    args: { definition: CustomOperationDefinition; confirmHighRisk: true };
    result: PublishedCustomOperationSnapshot;
  };
  delete_custom_operation: { args: { operationId: string }; result: null };
  export_custom_operation: { args: { operationId: string }; result: ExportResult };
  open_export_directory: { args: None; result: null };
  preview_spd_import: {
    args: { baselineId: string; content: string; marketColumns: string[]; replace: boolean };
    result: SpdImportPreview;
  };
  confirm_spd_import: { args: { request: ConfirmSpdImportRequest }; result: ProjectBaselineDefinition };
  preview_sf_catalog_spd_import: { args: { content: string }; result: SpdImportPreview };
  confirm_sf_catalog_spd_import: { args: { request: ConfirmSfCatalogSpdImportRequest }; result: SfDefinition[] };
  preview_market_resolution: {
    args: { baselineId: string; baselineVersion: string; deviceSerial: Opt<string> };
    result: MarketResolutionPreview;
  };
  preview_transfer_import: { args: { content: string }; result: ImportPreview };
  import_transfer_package: {
    args: {
      content: string;
      confirmHighRisk: boolean;
      sfConflictResolutions: Map<SfConflictResolution>;
      compatibilityRuleResolutions: Map<SfConflictResolution>;
    };
    result: ImportResult;
  };
  preview_scenario_run: {
    args: { scenarioId: string; version: string } & RunContextArgs & { manualFeatureValues: Map<boolean> };
    result: RunContextPreview;
  };
  preview_case_run: {
    args: { definition: CaseDefinition } & RunContextArgs & {
        manualFeatureValues: Map<boolean>;
        caseInputBindings: Map<RuntimeValueRef>;
      };
    result: RunContextPreview;
  };
  execute_scenario: {
    args: { scenarioId: string; version: string } & RunContextArgs & {
        scenarioInputs: Map<RuntimeValue>;
        manualFeatureValues: Map<boolean>;
        requestId: Opt<string>;
        expectedPlanHash: Opt<string>;
        acknowledgeCompatibility: boolean;
        operator: Opt<string>;
      };
    result: ExecutionSnapshot;
  };
  execute_case: {
    args: { definition: CaseDefinition } & RunContextArgs & {
        confirmHighRisk: boolean;
        caseInputs: Map<RuntimeValue>;
        caseInputBindings: Map<RuntimeValueRef>;
        manualFeatureValues: Map<boolean>;
        requestId: Opt<string>;
        expectedPlanHash: Opt<string>;
        acknowledgeCompatibility: boolean;
        operator: Opt<string>;
      };
    result: ExecutionSnapshot;
  };
  get_execution: { args: { executionId: string }; result: ExecutionSnapshot };
  get_execution_progress: { args: { executionId: string }; result: ExecutionProgressSnapshot };
  retry_execution_report: { args: { executionId: string }; result: ExecutionSnapshot };
  open_execution_report: { args: { executionId: string }; result: null };
  reveal_execution_archive: { args: { executionId: string }; result: null };
  get_test_session: { args: { sessionId: string }; result: TestSessionSnapshot };
  list_session_events: { args: { sessionId: string }; result: SessionEvent[] };
  pause_test_session: {
    args: { sessionId: string; expectedRevision: number; operator: Opt<string> };
    result: TestSessionSnapshot;
  };
  resume_test_session: {
    args: {
      sessionId: string;
      expectedRevision: number;
      deviceSerial: Opt<string>;
      operator: Opt<string>;
      deviceChangeReason: Opt<string>;
    };
    result: TestSessionSnapshot;
  };
  preview_retest_plan: { args: { sessionId: string; selectedCaseInstanceIds: string[] }; result: RetestPlan };
  start_retest_round: {
    args: {
      sessionId: string;
      expectedRevision: number;
      selectedCaseInstanceIds: string[];
      expectedPlanHash: string;
      deviceSerial: Opt<string>;
      operator: Opt<string>;
      deviceChangeReason: Opt<string>;
    };
    result: TestSessionSnapshot;
  };
  close_test_session: {
    args: { sessionId: string; expectedRevision: number; operator: Opt<string> };
    result: TestSessionSnapshot;
  };
  resolve_session_recovery: {
    args: { sessionId: string; expectedRevision: number; decision: RecoveryDecision; operator: Opt<string> };
    result: TestSessionSnapshot;
  };
  archive_test_session: {
    args: { sessionId: string; expectedRevision: number; archived: boolean };
    result: TestSessionSnapshot;
  };
  delete_test_session: { args: { sessionId: string; expectedRevision: number }; result: null };
  open_test_session_report: { args: { sessionId: string }; result: null };
  reveal_test_session_archive: { args: { sessionId: string }; result: null };
  add_manual_evidence: {
    args: {
      executionId: string;
      expectedSequence: number;
      taskId: string;
      kind: EvidenceKind;
      label: string;
      fileName: string;
      mediaType: string;
      bytes: number[];
    };
    result: EvidenceResult;
  };
  capture_manual_screenshot: {
    args: { executionId: string; expectedSequence: number; taskId: string };
    result: EvidenceResult;
  };
  submit_manual_task: {
    args: { executionId: string; expectedSequence: number; submission: ManualTaskSubmission };
    result: ExecutionSnapshot;
  };
  go_to_previous_manual_task: {
    args: { executionId: string; expectedSequence: number; taskId: string };
    result: ExecutionSnapshot;
  };
  defer_manual_task: {
    args: { executionId: string; expectedSequence: number; taskId: string };
    result: ExecutionSnapshot;
  };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]["args"];
export type CommandResult<C extends CommandName> = CommandMap[C]["result"];
