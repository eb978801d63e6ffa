// The in-memory back end that answers the client when the page runs without the desktop shell.
// Every answer is a deep copy, so a screen changing what it got changes nothing stored.

import type { CommandArgs, CommandName, CommandResult } from "../commands.generated";
import { conclusionStatusLabel } from "../displayLabels";
import { sessionStatusOfExecution } from "../follow";
import { runtimeValueFromJson, runtimeValueToJson } from "../runtimeValues";
import type {
  ArchiveSettingsView,
  CaseDefinition,
  CaseExecutionRecord,
  ConclusionRecord,
  EvidenceKind,
  ExecutionSnapshot,
  ExecutionStatus,
  ManualOutcome,
  PendingManualTask,
  PublishedCaseSnapshot,
  CustomOperationDefinition,
  OperationDescriptor,
  PublishedCustomOperationSnapshot,
  PublishedScenarioSnapshot,
  ExportResult,
  ScriptDocument,
  RunContextPreview,
  RuntimeValue,
  ScenarioDefinition,
  TestSessionSnapshot,
  TestSessionStatus,
  ValueType,
  WorkspaceBootstrap,
} from "../types";
import { synchronizeScenarioInputs } from "../editor/scenarioInputs";
import { layoutCaseGraph } from "../graph/caseGraphLayout";
import { builtInCatalogue, inCatalogueOrder, schema } from "./catalogue";
import { aiRows, resetAiPreview } from "./ai";
import { baselineRows, libraryRows, spdImportRows } from "./baselines";
import { clone, downloadJson, draftAsset, fnv1aHex, now, refuse, SCHEMA_VERSION } from "./rows";
import { transferRows } from "./transfer";
import { entryOf } from "../keyedMap";

export const BROWSER_PREVIEW_ARCHIVE = "/tmp/Vessamond Evidence";
function archiveSetupRequired(): boolean {
  try {
    return new URLSearchParams(globalThis.location?.search ?? "").get("archiveSetup") === "required";
  } catch {
    return false;
  }
}

function startState(): WorkspaceBootstrap {
  const required = archiveSetupRequired();
  return {
    schema_version: SCHEMA_VERSION,
    cases: [],
    scenarios: [],
    project_baselines: [],
    project_features: [],
    sf_definitions: [],
    compatibility_rules: [],
    custom_operations: [],
    operations: builtInCatalogue(),
    executions: [],
    sessions: [],
    adb: { selected: null, candidates: [], errors: [] },
    devices: [],
    incompatible_backup_path: null,
    archive_settings: required
      ? { configured: false, root_path: null }
      : { configured: true, root_path: BROWSER_PREVIEW_ARCHIVE },
    skipped_records: [],
  };
}

let workspace = startState();

const scripts = new Map<string, ScriptDocument>();
const externalCopies = new Map<string, ScriptDocument>();
/** The baseline of each run preview, by its request id, for the start that follows it. */
const previewedBaselines = new Map<string, string | null>();

export function resetWorkspaceBackendMock(): void {
  workspace = startState();
  resetAiPreview();
  scripts.clear();
  externalCopies.clear();
  previewedBaselines.clear();
}

function storedScript(reference: string): ScriptDocument {
  const script = scripts.get(reference);
  if (!script) refuse("脚本文件不存在");
  return script;
}

export function requireArchiveSetupForTest(): void {
  workspace.archive_settings = { configured: false, root_path: null };
}

// --- records ---------------------------------------------------------------------------------

export function newCaseDefinition(name: string, description: string, id: string = crypto.randomUUID()): CaseDefinition {
  return {
    schema_version: SCHEMA_VERSION,
    id,
    name,
    description,
    documentation: { purpose: "", preparation: "", method: "", common_issues: "" },
    version: "0.1.0",
    inputs: {},
    sf_coverage: [],
    variables: {},
    outputs: {},
    graph: {
      nodes: [{ id: "start", title: "开始", kind: { type: "start" } }],
      edges: [],
      layout: { start: { x: 0, y: 0 } },
    },
    cleanup: [],
    total_timeout_ms: null,
    tags: [],
  };
}

function missingSf(definition: CaseDefinition): void {
  for (const coverage of definition.sf_coverage) {
    if (!workspace.sf_definitions.some((sf) => sf.sf_id === coverage.sf_id))
      refuse(`公共 SF 库中不存在 ${coverage.sf_id}`);
  }
}

function publishCase(definition: CaseDefinition, confirmHighRisk: boolean): PublishedCaseSnapshot {
  missingSf(definition);
  const snapshot: PublishedCaseSnapshot = {
    schema_version: SCHEMA_VERSION,
    case_definition: clone(definition),
    operation_versions: {},
    custom_operations: {},
    script_hashes: {},
    risk_confirmation_hash: confirmHighRisk ? "mock-confirmed" : null,
    published_at: now(),
  };
  for (const node of definition.graph.nodes) {
    if (node.kind.type !== "operation") continue;
    const op = node.kind.operation;
    snapshot.operation_versions[op.operation_id] = op.version;
    const custom = workspace.custom_operations.find((a) => a.operation_id === op.operation_id);
    const version = custom?.versions.find((v) => v.definition.version === op.version);
    if (version) snapshot.custom_operations[`${op.operation_id}@${op.version}`] = clone(version);
  }
  const asset = workspace.cases.find((a) => a.id === definition.id);
  if (asset) {
    asset.status = "published";
    asset.latest_version = definition.version;
    asset.draft = null;
    asset.name = definition.name;
    asset.description = definition.description;
    asset.versions.unshift(snapshot);
    asset.updated_at = now();
  }
  return clone(snapshot);
}

function constantInput(definition: CaseDefinition, nodeId: string, key: string): unknown {
  const node = definition.graph.nodes.find((n) => n.id === nodeId);
  if (node?.kind.type !== "operation") return undefined;
  const ref = entryOf(node.kind.operation.inputs, key);
  return ref?.source === "constant" ? runtimeValueToJson(ref.value) : undefined;
}

function pendingTaskFor(definition: CaseDefinition, nodeId: string, title: string): PendingManualTask {
  const input = (key: string) => constantInput(definition, nodeId, key);
  const responseType = typeof input("responseType") === "string" ? (input("responseType") as string) : "none";
  const kinds = Array.isArray(input("allowedEvidenceKinds")) ? (input("allowedEvidenceKinds") as unknown[]) : [];
  const taskType = input("taskType");
  return {
    id: crypto.randomUUID(),
    case_instance_id: "direct_case",
    node_id: nodeId,
    task_type: taskType === "action" || taskType === "data_entry" ? taskType : "confirmation",
    instructions:
      typeof input("instructions") === "string" && input("instructions") !== ""
        ? (input("instructions") as string)
        : title,
    criteria: typeof input("criteria") === "string" ? (input("criteria") as string) : "",
    response_schema: responseType === "none" ? null : schema(responseType as ValueType, "", true),
    evidence_policy: {
      comment_required: input("commentRequired") === true,
      minimum_attachments:
        typeof input("minimumAttachments") === "number" ? (input("minimumAttachments") as number) : 0,
      allowed_kinds: kinds.filter((k): k is EvidenceKind => k === "screenshot" || k === "file"),
    },
    requested_at: now(),
  };
}

function conclusion(
  status: ManualOutcome | "PASS",
  summary: string,
  details = "",
  failed: string | null = null,
): ConclusionRecord {
  return {
    status,
    summary,
    details,
    actual: null,
    expected: null,
    failed_node_id: failed,
    evidence_ids: [],
    execution_path: [],
  };
}

function simulatedCaseRun(
  definition: CaseDefinition,
  baselineId: string | null,
  operator: string | null,
): ExecutionSnapshot {
  const at = now();
  const published = workspace.cases
    .find((a) => a.id === definition.id)
    ?.versions.find((v) => v.case_definition.version === definition.version);
  const caseSnapshot: PublishedCaseSnapshot = published
    ? clone(published)
    : {
        schema_version: SCHEMA_VERSION,
        case_definition: clone(definition),
        operation_versions: {},
        custom_operations: {},
        script_hashes: {},
        risk_confirmation_hash: null,
        published_at: at,
      };
  const scenario: ScenarioDefinition = {
    schema_version: SCHEMA_VERSION,
    id: definition.id,
    name: `${definition.name} · 单 Case 验证`,
    description: "直接验证单个 Case，不创建测试场景资产",
    version: definition.version,
    project_baseline_id: baselineId,
    inputs: {},
    variables: {},
    graph: {
      nodes: [
        { id: "start", title: "开始", kind: { type: "start" } },
        {
          id: "direct_case",
          title: definition.name,
          kind: {
            type: "case_call",
            case_ref: { case_id: definition.id, version: definition.version },
            instance_id: "direct_case",
            inputs: {},
            sf_checks: baselineId ? clone(definition.sf_coverage) : [],
          },
        },
        {
          id: "complete",
          title: "汇总 Case 结论",
          kind: {
            type: "conclusion",
            conclusion: { status: "PASS", summary: "Case 验证完成", details: "", actual: null, expected: null },
            mode: "aggregate_cases",
          },
        },
      ],
      edges: [
        { from: "start", to: "direct_case", branch: null },
        { from: "direct_case", to: "complete", branch: null },
      ],
      layout: {},
    },
    total_timeout_ms: null,
    tags: ["direct_case_validation"],
  };
  const frozen: PublishedScenarioSnapshot = {
    schema_version: SCHEMA_VERSION,
    scenario,
    cases: { direct_case: caseSnapshot },
    published_at: at,
  };
  const manual = definition.graph.nodes.find(
    (n) => n.kind.type === "operation" && n.kind.operation.operation_id === "manual.task",
  );
  const record: CaseExecutionRecord = {
    instance_id: "direct_case",
    case_id: definition.id,
    case_version: definition.version,
    conclusion: manual ? null : conclusion("PASS", "浏览器模拟验证通过"),
    outputs: {},
    operations: [],
    execution_path: [],
    cleanup_errors: [],
  };
  const execution: ExecutionSnapshot = {
    schema_version: SCHEMA_VERSION,
    id: crypto.randomUUID(),
    source_execution_id: null,
    scenario: frozen,
    status: manual ? "waiting_manual" : "completed",
    cursor: manual
      ? { scenario_node_id: "direct_case", case_instance_id: "direct_case", case_node_id: manual.id }
      : { scenario_node_id: null, case_instance_id: null, case_node_id: null },
    scenario_inputs: {},
    device_context: {},
    project_baseline: null,
    feature_context: null,
    compatibility_audit: {
      status: "not_applicable",
      rules: [],
      findings: [],
      unevaluated_rule_categories: [],
      unevaluated_reason: null,
      acknowledged_at: null,
    },
    pending_manual_task: manual ? pendingTaskFor(definition, manual.id, manual.title) : null,
    scenario_execution_path: manual ? ["start", "direct_case"] : ["start", "direct_case", "complete"],
    cases: [record],
    conclusion: manual ? null : conclusion("PASS", "浏览器模拟验证通过"),
    evidence: [],
    report: { json_path: "result.json", html_path: "report.html", generated_at: manual ? null : at, error: null },
    sequence: 2,
    started_at: at,
    updated_at: at,
  };
  workspace.executions.unshift(execution);
  workspace.sessions.unshift(sessionFrom(execution, operator, null));
  return clone(execution);
}

function sessionFrom(
  execution: ExecutionSnapshot,
  operator: string | null,
  previous: TestSessionSnapshot | null,
): TestSessionSnapshot {
  const done = execution.cases.filter((c) => c.conclusion).length;
  const total = execution.scenario.scenario.graph.nodes.filter((n) => n.kind.type === "case_call").length;
  return {
    schema_version: SCHEMA_VERSION,
    id: execution.id,
    status: sessionStatusOfExecution(execution.status),
    scenario: clone(execution.scenario),
    scenario_inputs: {},
    project_baseline: null,
    feature_context: null,
    compatibility_audit: clone(execution.compatibility_audit),
    operator: previous?.operator ?? operator,
    default_device_serial: previous?.default_device_serial ?? null,
    rounds: [
      {
        id: previous?.rounds[0]?.id ?? crypto.randomUUID(),
        ordinal: 1,
        kind: "initial",
        mode: "full",
        selected_case_instance_ids: execution.cases.map((c) => c.instance_id),
        operator: previous?.operator ?? operator,
        device_serial: null,
        execution: clone(execution),
        completed_at: execution.status === "completed" ? execution.updated_at : null,
      },
    ],
    effective_results: Object.fromEntries(
      execution.cases
        .filter((c) => c.conclusion)
        .map((c) => [
          c.instance_id,
          { case_instance_id: c.instance_id, round_id: previous?.rounds[0]?.id ?? "", record: clone(c) },
        ]),
    ),
    conclusion: clone(execution.conclusion),
    coverage: { total, completed: done, incomplete: total - done, not_reached: 0, not_applicable: 0 },
    revision: previous ? previous.revision + 1 : Math.max(execution.sequence, 1),
    archived_at: previous?.archived_at ?? null,
    created_at: previous?.created_at ?? execution.started_at,
    updated_at: execution.updated_at,
  };
}

function findExecution(id: string): ExecutionSnapshot {
  return workspace.executions.find((e) => e.id === id) ?? refuse("找不到执行记录");
}

function findSession(id: string): TestSessionSnapshot {
  return workspace.sessions.find((s) => s.id === id) ?? refuse("找不到测试会话");
}

function storeExecution(execution: ExecutionSnapshot): void {
  const index = workspace.executions.findIndex((e) => e.id === execution.id);
  if (index >= 0) workspace.executions[index] = execution;
  const session = workspace.sessions.find((s) => s.rounds.some((r) => r.execution.id === execution.id));
  if (session) {
    const round = session.rounds.find((r) => r.execution.id === execution.id);
    if (round) round.execution = clone(execution);
  }
}

function changeSession(
  args: { sessionId: string; expectedRevision: number },
  status: TestSessionStatus,
  executionStatus?: ExecutionStatus,
): TestSessionSnapshot {
  const session = workspace.sessions.find((s) => s.id === args.sessionId);
  if (!session || session.revision !== args.expectedRevision) refuse("测试会话已变化，请刷新后重试");
  return applySession(session, status, executionStatus);
}

function applySession(
  session: TestSessionSnapshot,
  status: TestSessionStatus,
  executionStatus?: ExecutionStatus,
): TestSessionSnapshot {
  session.status = status;
  session.revision += 1;
  session.updated_at = now();
  const round = session.rounds[session.rounds.length - 1];
  if (round && executionStatus) {
    round.execution.status = executionStatus;
    round.execution.updated_at = session.updated_at;
    const stored = workspace.executions.find((e) => e.id === round.execution.id);
    if (stored) {
      stored.status = executionStatus;
      stored.updated_at = session.updated_at;
    }
  }
  return clone(session);
}

const OUTCOME_SUMMARY: Record<ManualOutcome, string> = {
  PASS: "通过",
  NOT_APPLICABLE: "不适用",
  BLOCKED: "阻塞",
  FAIL: "未通过",
};

function submitManualTask(args: CommandArgs<"submit_manual_task">): ExecutionSnapshot {
  const execution = findExecution(args.executionId);
  const task = execution.pending_manual_task;
  const submission = args.submission;
  if (execution.sequence !== args.expectedSequence || !task || task.id !== submission.task_id)
    refuse("人工任务已变化，请刷新后重试");
  const record =
    execution.cases.find((c) => c.instance_id === task.case_instance_id) ?? refuse("找不到人工任务所属核例");
  const minimum = task.evidence_policy.minimum_attachments;
  const needsAttachments = minimum > 0 && submission.outcome !== "BLOCKED" && submission.outcome !== "NOT_APPLICABLE";
  if (needsAttachments && submission.evidence_ids.length < minimum) refuse(`至少需要 ${minimum} 个证据附件`);
  const at = now();
  const outputs: Record<string, RuntimeValue> = {
    outcome: runtimeValueFromJson(submission.outcome),
    comment: runtimeValueFromJson(submission.comment),
    submittedAt: runtimeValueFromJson(submission.submitted_at),
  };
  record.operations.push({
    case_instance_id: record.instance_id,
    node_id: task.node_id,
    operation_id: "manual.task",
    resolved_inputs: {},
    attempt: 1,
    manual_task_id: task.id,
    result: {
      success: true,
      value: clone(submission.value),
      outputs,
      exists: null,
      exit_code: null,
      stdout: null,
      stderr: null,
      duration_ms: Math.max(0, Date.parse(at) - Date.parse(task.requested_at)),
      display_summary: `人工任务结果：${conclusionStatusLabel(submission.outcome)}`,
      evidence_ids: [...submission.evidence_ids],
      error: null,
      started_at: task.requested_at,
      completed_at: at,
    },
  });
  const failed = submission.outcome === "PASS" || submission.outcome === "NOT_APPLICABLE" ? null : task.node_id;
  record.conclusion = {
    ...conclusion(submission.outcome, `人工任务结果：${submission.outcome}`, submission.comment, failed),
    evidence_ids: [...submission.evidence_ids],
  };
  record.execution_path.push(task.node_id);
  execution.conclusion = conclusion(
    submission.outcome,
    `单核例${OUTCOME_SUMMARY[submission.outcome]}`,
    submission.comment,
    failed,
  );
  execution.pending_manual_task = null;
  execution.status = "completed";
  execution.scenario_execution_path = ["start", "direct_case", "complete"];
  execution.cursor = { scenario_node_id: null, case_instance_id: null, case_node_id: null };
  execution.report = { ...execution.report, generated_at: at };
  execution.sequence += 1;
  execution.updated_at = at;
  const index = workspace.sessions.findIndex((s) => s.id === execution.id);
  if (index >= 0) workspace.sessions[index] = sessionFrom(execution, null, workspace.sessions[index] ?? null);
  storeExecution(execution);
  return clone(execution);
}

/** Has the browser download a transfer package; the answer's path is its file name. */
function downloadPackage(fileName: string, content: Record<string, unknown>): ExportResult {
  return downloadJson(fileName, { format_version: 14, exported_at: now(), ...clone(content), script_files: {} });
}

const FIELD_KEY = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/;

function checkCustomOperation(definition: CustomOperationDefinition): void {
  if (definition.name.trim() === "") refuse("能力名称不能为空");
  if (definition.operation_id !== `custom.${definition.id.replace(/-/g, "")}`)
    refuse("检查能力标识由系统生成，不能修改");
  for (const key of [...Object.keys(definition.inputs), ...Object.keys(definition.outputs)]) {
    if (!FIELD_KEY.test(key)) refuse(`字段标识无效：${key}`);
  }
}

/** The catalogue entry of a published custom operation. */
function customDescriptor(definition: CustomOperationDefinition): OperationDescriptor {
  const device = definition.target === "device";
  const own = Object.fromEntries(Object.entries(definition.outputs).map(([k, o]) => [k, clone(o.schema)]));
  return {
    id: definition.operation_id,
    version: definition.version,
    title: definition.name,
    description: definition.description,
    category: "execute",
    inputs: clone(definition.inputs),
    outputs: {
      success: schema("boolean", "退出状态成功"),
      stdout: schema("string", "标准输出"),
      stderr: schema("string", "标准错误"),
      exitCode: schema("number", "退出码"),
      ...own,
    },
    read_only: false,
    parallel_safe: false,
    risk: "high",
    recovery_policy: "manual_decision",
    device_effects: device ? ["all"] : [],
    permissions: device ? ["adb", "device_shell"] : ["host_process"],
    default_timeout_ms: definition.default_timeout_ms,
  };
}

// --- command rows ----------------------------------------------------------------------------

type Handler<C extends CommandName> = (args: CommandArgs<C>) => CommandResult<C>;
type Handlers = { [C in CommandName]?: Handler<C> };

function refusal(message: string) {
  return () => refuse(message);
}

const nothing = () => null;

const handlers: Handlers = {
  ...baselineRows(() => workspace),
  ...libraryRows(() => workspace),
  ...spdImportRows(() => workspace),
  ...transferRows(() => workspace),
  ...(aiRows(() => workspace) as unknown as Handlers),
  bootstrap_workspace: () => clone(workspace),
  get_archive_settings: () => clone(workspace.archive_settings),
  set_archive_root: ({ rootPath }) => {
    if (!rootPath || rootPath.trim() === "") refuse("请选择一个有效的绝对目录");
    workspace.archive_settings = { configured: true, root_path: rootPath } satisfies ArchiveSettingsView;
    return clone(workspace.archive_settings);
  },
  create_case: ({ name, description }) => {
    const definition = newCaseDefinition(name, description);
    workspace.cases.unshift(draftAsset(definition));
    return definition;
  },
  save_case: ({ definition }) => {
    missingSf(definition);
    const asset = workspace.cases.find((a) => a.id === definition.id);
    if (asset)
      Object.assign(asset, {
        draft: clone(definition),
        name: definition.name,
        description: definition.description,
        status: "draft",
        updated_at: now(),
      });
    return clone(definition);
  },
  publish_case: ({ definition, confirmHighRisk }) => publishCase(definition, confirmHighRisk),
  read_script: ({ reference }) => clone(storedScript(reference)),
  store_script: ({ content, fileName }) => {
    const name = fileName.replace(/[/:\\]/g, "_") || "script.sh";
    const reference = `@vessamond-script:mock-${crypto.randomUUID()}:${name}`;
    const document: ScriptDocument = { reference, file_name: name, content };
    scripts.set(reference, document);
    return clone(document);
  },
  open_script_external: ({ reference }) => {
    const document = storedScript(reference);
    const token = crypto.randomUUID();
    externalCopies.set(token, clone(document));
    return { token, file_name: document.file_name };
  },
  reload_script_external: ({ token }) => {
    const copy = externalCopies.get(token);
    if (!copy) refuse("外部编辑副本不存在");
    return { ...clone(copy), reference: "" };
  },
  close_script_external: ({ token }) => {
    externalCopies.delete(token);
    return null;
  },
  create_custom_operation: ({ name }) => {
    const id = crypto.randomUUID();
    const definition: CustomOperationDefinition = {
      schema_version: SCHEMA_VERSION,
      id,
      operation_id: `custom.${id.replace(/-/g, "")}`,
      name: name.trim(),
      description: "",
      version: 1,
      inputs: {},
      outputs: {},
      target: "host",
      interpreter: "shell",
      script: "",
      default_timeout_ms: 60000,
    };
    const at = now();
    workspace.custom_operations.unshift({
      id,
      operation_id: definition.operation_id,
      name: definition.name,
      description: "",
      status: "draft",
      latest_version: null,
      draft: clone(definition),
      versions: [],
      created_at: at,
      updated_at: at,
    });
    return clone(definition);
  },
  save_custom_operation: ({ definition }) => {
    checkCustomOperation(definition);
    const asset = workspace.custom_operations.find((a) => a.id === definition.id);
    if (!asset) refuse("自定义检查能力不存在");
    Object.assign(asset, {
      draft: clone(definition),
      name: definition.name,
      description: definition.description,
      status: "draft",
      updated_at: now(),
    });
    return clone(definition);
  },
  publish_custom_operation: ({ definition }) => {
    if (definition.name.trim() === "" || definition.script.trim() === "") refuse("能力名称和脚本内容不能为空");
    checkCustomOperation(definition);
    const asset = workspace.custom_operations.find((a) => a.id === definition.id);
    if (!asset) refuse("自定义检查能力不存在");
    if (asset.versions.some((v) => v.definition.version === definition.version)) refuse("已发布的检查能力版本不可修改");
    const snapshot: PublishedCustomOperationSnapshot = {
      schema_version: SCHEMA_VERSION,
      definition: clone(definition),
      content_hash: `mock-${definition.id}-${definition.version}`,
      published_at: now(),
    };
    asset.versions.unshift(snapshot);
    Object.assign(asset, {
      status: "published",
      latest_version: definition.version,
      draft: null,
      name: definition.name,
      description: definition.description,
      updated_at: now(),
    });
    workspace.operations = inCatalogueOrder([
      ...workspace.operations.filter((d) => d.id !== definition.operation_id),
      customDescriptor(definition),
    ]);
    return clone(snapshot);
  },
  delete_custom_operation: ({ operationId }) => {
    const asset = workspace.custom_operations.find((a) => a.id === operationId);
    if (asset && JSON.stringify(workspace.cases).includes(asset.operation_id))
      refuse("该检查能力已被核例引用，不能删除");
    workspace.custom_operations = workspace.custom_operations.filter((a) => a.id !== operationId);
    if (asset) workspace.operations = workspace.operations.filter((d) => d.id !== asset.operation_id);
    return null;
  },
  export_custom_operation: ({ operationId }) =>
    downloadPackage(`operation-${operationId}.vessamond.json`, {
      custom_operations: workspace.custom_operations.filter((a) => a.id === operationId),
    }),
  delete_case: ({ caseId }) => {
    workspace.cases = workspace.cases.filter((a) => a.id !== caseId);
    return null;
  },
  delete_cases: ({ caseIds }) => {
    const gone = new Set(caseIds);
    workspace.cases = workspace.cases.filter((a) => !gone.has(a.id));
    return null;
  },
  export_case: ({ caseId }) => {
    const asset = workspace.cases.find((a) => a.id === caseId);
    const sfIds = new Set(
      [asset?.draft, ...(asset?.versions ?? []).map((v) => v.case_definition)].flatMap((d) =>
        d ? d.sf_coverage.map((c) => c.sf_id) : [],
      ),
    );
    return downloadPackage(`case-${caseId}.vessamond.json`, {
      cases: asset ? [asset] : [],
      sf_definitions: workspace.sf_definitions.filter((sf) => sfIds.has(sf.sf_id)),
      project_features: workspace.project_features,
      compatibility_rules: workspace.compatibility_rules,
      custom_operations: workspace.custom_operations,
    });
  },
  save_scenario: ({ definition }) => {
    const aligned = synchronizeScenarioInputs(clone(definition), workspace.cases);
    const asset = workspace.scenarios.find((a) => a.id === definition.id);
    if (asset)
      Object.assign(asset, {
        draft: clone(aligned),
        name: aligned.name,
        description: aligned.description,
        status: "draft",
        updated_at: now(),
      });
    return aligned;
  },
  publish_scenario: ({ definition }) => {
    const aligned = synchronizeScenarioInputs(clone(definition), workspace.cases);
    const cases: { [key: string]: PublishedCaseSnapshot } = {};
    for (const node of aligned.graph.nodes) {
      if (node.kind.type !== "case_call") continue;
      const { case_ref, instance_id } = node.kind;
      const pinned = workspace.cases
        .find((a) => a.id === case_ref.case_id)
        ?.versions.find((v) => v.case_definition.version === case_ref.version);
      if (!pinned) refuse("找不到已固定的核例版本");
      cases[instance_id] = clone(pinned);
    }
    const snapshot: PublishedScenarioSnapshot = {
      schema_version: SCHEMA_VERSION,
      scenario: aligned,
      cases,
      published_at: now(),
    };
    const asset = workspace.scenarios.find((a) => a.id === aligned.id);
    if (asset) {
      Object.assign(asset, {
        status: "published",
        latest_version: aligned.version,
        draft: null,
        name: aligned.name,
        description: aligned.description,
        updated_at: now(),
      });
      asset.versions.unshift(clone(snapshot));
    }
    return snapshot;
  },
  delete_scenario: ({ scenarioId }) => {
    workspace.scenarios = workspace.scenarios.filter((a) => a.id !== scenarioId);
    return null;
  },
  export_scenario: ({ scenarioId }) =>
    downloadPackage(`scenario-${scenarioId}.vessamond.json`, {
      scenarios: workspace.scenarios.filter((a) => a.id === scenarioId),
      cases: workspace.cases,
      project_features: workspace.project_features,
      compatibility_rules: workspace.compatibility_rules,
      custom_operations: workspace.custom_operations,
    }),
  create_scenario: ({ name, description }) => {
    const definition: ScenarioDefinition = {
      schema_version: SCHEMA_VERSION,
      id: crypto.randomUUID(),
      name,
      description,
      version: "0.1.0",
      project_baseline_id: null,
      inputs: {},
      variables: {},
      graph: {
        nodes: [{ id: "start", title: "开始", kind: { type: "start" } }],
        edges: [],
        layout: { start: { x: 0, y: 0 } },
      },
      total_timeout_ms: null,
      tags: [],
    };
    workspace.scenarios.unshift(draftAsset(definition));
    return definition;
  },
  create_project_baseline: ({ name, description }) => {
    const definition = {
      schema_version: SCHEMA_VERSION,
      id: crypto.randomUUID(),
      name,
      description,
      version: "0.1.0",
      market_property: "ro.qz_build.sw_market",
      variants: [],
      features_by_variant: {},
      sf_assignments: {},
      import_history: [],
      tags: [],
    };
    workspace.project_baselines.unshift(draftAsset(definition));
    return definition;
  },
  preview_market_resolution: ({ baselineId, baselineVersion, deviceSerial }) => {
    const asset = workspace.project_baselines.find((a) => a.id === baselineId);
    const version =
      asset?.versions.find((v) => v.baseline.version === baselineVersion) ?? refuse("请选择已发布项目基线");
    return {
      market_property: version.baseline.market_property,
      detected_value: null,
      matched_variant_id: null,
      matched_variant_name: null,
      issue: deviceSerial ? "浏览器预览无法读取设备市场" : "请选择目标设备",
    };
  },
  preview_case_run: (args) => {
    const preview = runPreview(args.manualFeatureValues);
    previewedBaselines.set(preview.request_id, args.baselineId);
    return preview;
  },
  preview_scenario_run: (args) => runPreview(args.manualFeatureValues),
  execute_case: ({ definition, requestId, confirmHighRisk, operator }) => {
    // As the desktop: the baseline is the one of the preview that made the plan.
    const baselineId = previewedBaselines.get(requestId) ?? null;
    const risky = definition.graph.nodes.some(
      (n) =>
        n.kind.type === "operation" &&
        workspace.operations.find((o) => o.id === (n.kind.type === "operation" ? n.kind.operation.operation_id : ""))
          ?.risk === "high",
    );
    if (risky && !confirmHighRisk) refuse("包含高风险系统命令或脚本，需要明确确认后才能运行验证");
    return simulatedCaseRun(definition, baselineId, operator);
  },
  execute_scenario: refusal("浏览器预览不能执行本地检查能力，请在桌面应用中运行"),
  get_execution: ({ executionId }) => clone(findExecution(executionId)),
  retry_execution_report: ({ executionId }) => clone(findExecution(executionId)),
  get_execution_progress: ({ executionId }) => {
    const e = findExecution(executionId);
    return clone({
      execution_id: e.id,
      sequence: e.sequence,
      status: e.status,
      cursor: e.cursor,
      cases: e.cases,
      pending_manual_task: e.pending_manual_task,
      updated_at: e.updated_at,
    });
  },
  get_test_session: ({ sessionId }) => clone(findSession(sessionId)),
  list_session_events: () => [],
  pause_test_session: (args) => changeSession(args, "paused", "paused"),
  resume_test_session: (args) => {
    const session = changeSession(args, "running", "running");
    const stored = findSession(session.id);
    stored.default_device_serial = args.deviceSerial;
    return clone(stored);
  },
  close_test_session: ({ sessionId }) => applySession(findSession(sessionId), "closed_incomplete"),
  resolve_session_recovery: ({ sessionId, decision }) =>
    applySession(findSession(sessionId), decision === "replay_case" ? "paused" : "closed_incomplete"),
  archive_test_session: ({ sessionId, archived }) => {
    const session = findSession(sessionId);
    session.archived_at = archived ? now() : null;
    return applySession(session, session.status);
  },
  delete_test_session: ({ sessionId }) => {
    workspace.sessions = workspace.sessions.filter((s) => s.id !== sessionId);
    return null;
  },
  preview_retest_plan: ({ sessionId, selectedCaseInstanceIds }) => {
    const session = findSession(sessionId);
    const withResult = Object.keys(session.effective_results);
    return {
      request_id: crypto.randomUUID(),
      session_id: session.id,
      session_revision: session.revision,
      selected_case_instance_ids: selectedCaseInstanceIds.length > 0 ? [...selectedCaseInstanceIds] : withResult,
      mode: "selective",
      requires_full_scenario: false,
      explanation: "所选核例彼此独立，可以只复测关注项。",
      plan_hash: "browser-preview",
    };
  },
  start_retest_round: refusal("浏览器预览不能执行本地复测，请在桌面应用中运行"),
  add_manual_evidence: (args) => {
    const execution = workspace.executions.find((e) => e.id === args.executionId);
    if (!execution || execution.sequence !== args.expectedSequence) refuse("执行状态已变化，请刷新后重新添加证据");
    const task = execution.pending_manual_task?.id === args.taskId ? execution.pending_manual_task : null;
    const at = now();
    const artifact = {
      id: crypto.randomUUID(),
      execution_id: execution.id,
      case_instance_id: task?.case_instance_id ?? "manual",
      node_id: task?.node_id ?? args.taskId,
      kind: args.kind,
      label: args.label,
      media_type: args.mediaType,
      relative_path: args.fileName,
      byte_size: args.bytes.length,
      sha256: "browser-preview",
      created_at: at,
    };
    execution.evidence.push(artifact);
    execution.sequence += 1;
    execution.updated_at = at;
    storeExecution(execution);
    return clone({ artifact, execution });
  },
  capture_manual_screenshot: refusal("浏览器预览不支持从 Android 设备截图"),
  submit_manual_task: submitManualTask,
  go_to_previous_manual_task: refusal("浏览器预览不支持人工测试项回退，请在桌面应用中使用"),
  defer_manual_task: refusal("浏览器预览不支持人工测试项延期，请在桌面应用中使用"),
  open_execution_report: nothing,
  reveal_execution_archive: nothing,
  open_test_session_report: nothing,
  reveal_test_session_archive: nothing,
  cancel_generate_case_with_ai: nothing,
  open_export_directory: refusal("浏览器预览不支持打开本地导出目录，请从浏览器下载列表查看文件"),
};

function runPreview(manualFeatureValues: { [key: string]: boolean }): RunContextPreview {
  const keys = Object.keys(manualFeatureValues);
  const given = keys.length > 0;
  const definitions = Object.fromEntries(
    workspace.project_features.filter((feature) => keys.includes(feature.key)).map((feature) => [feature.key, feature]),
  );
  return {
    request_id: crypto.randomUUID(),
    plan_hash: `mock-${fnv1aHex(JSON.stringify({ manualFeatureValues, rules: workspace.compatibility_rules }))}`,
    // The preview reads no feature references: the confirmed values are the ones the run needs.
    required_feature_keys: keys,
    missing_feature_keys: [],
    feature_context: given
      ? {
          source: "manual_confirmation",
          values: manualFeatureValues,
          definitions,
          project_baseline_id: null,
          project_baseline_version: null,
          variant_id: null,
          variant_name: null,
          confirmed_at: now(),
        }
      : null,
    compatibility_audit: given
      ? {
          status: "partial" as const,
          rules: [],
          findings: [],
          unevaluated_rule_categories: ["sf_sf", "sf_project_feature"],
          unevaluated_reason: "缺少项目 SF 状态，涉及 SF 的规则未评估",
          acknowledged_at: null,
        }
      : {
          status: "not_applicable" as const,
          rules: [],
          findings: [],
          unevaluated_rule_categories: [],
          unevaluated_reason: null,
          acknowledged_at: null,
        },
  };
}

/** Commands the preview has no answer for, and why: calling one rejects. */
export const PREVIEW_UNANSWERED: { readonly [C in CommandName]?: string } = {
  delete_damaged_test_session: "the preview never holds a damaged record",
  delete_damaged_execution: "the preview never holds a damaged record",
  delete_damaged_compatibility_rule: "the preview never holds a damaged record",
  delete_damaged_asset: "the preview never holds a damaged record",
};

/** The commands the preview answers. */
export function previewAnswered(): CommandName[] {
  return Object.keys(handlers) as CommandName[];
}

export async function previewCommand<C extends CommandName>(
  command: C,
  args: CommandArgs<C>,
): Promise<CommandResult<C>> {
  const handler = handlers[command] as Handler<C> | undefined;
  if (!handler) throw new Error(`浏览器预览暂不支持命令 ${command}`);
  return handler(clone(args));
}

// --- test hooks ------------------------------------------------------------------------------

/** Seeds a published case with one manual step (browser preview tests only). */
export function seedManualTaskCaseForTest(name = "屏幕亮度人工确认"): CaseDefinition {
  const definition = newCaseDefinition(name, "在设备上调节亮度并确认屏幕随之变化。");
  const constant = (value: unknown) => ({ source: "constant" as const, value: runtimeValueFromJson(value) });
  definition.version = "1.0.0";
  definition.graph.nodes.push(
    {
      id: "confirm_brightness",
      title: "确认亮度调节",
      kind: {
        type: "operation",
        operation: {
          operation_id: "manual.task",
          version: 1,
          inputs: {
            taskType: constant("confirmation"),
            instructions: constant("打开设置 › 显示，拖动亮度滑块"),
            criteria: constant("屏幕亮度随滑块平滑变化，无闪烁或卡顿。"),
            commentRequired: constant(false),
            minimumAttachments: constant(1),
            allowedEvidenceKinds: constant(["screenshot", "file"]),
          },
          timeout_ms: null,
          on_failure: "stop_with_error",
          retry: null,
        },
      },
    },
    {
      id: "conclusion",
      title: "检查结论",
      kind: {
        type: "conclusion",
        conclusion: { status: "PASS", summary: "亮度调节正常", details: "", actual: null, expected: null },
      },
    },
  );
  definition.graph.edges.push(
    { from: "start", to: "confirm_brightness", branch: null },
    { from: "confirm_brightness", to: "conclusion", branch: null },
  );
  workspace.cases.unshift(draftAsset(definition));
  publishCase(definition, false);
  return clone(definition);
}

/**
 * A draft case of `count` nodes with no saved layout: chains of waits with a condition every
 * tenth node and a parallel pair at the start. Answers the time of its first forced layout and
 * the mean of three more, in ms.
 */
export function seedLargeCaseForTest(count: number): { caseId: string; layoutMs: number; warmLayoutMs: number } {
  const definition = newCaseDefinition(`大型流程 ${count} 节点`, "用于测量自动布局的耗时。");
  const nodes = definition.graph.nodes;
  const edges = definition.graph.edges;
  let previous = "start";
  for (let i = 1; nodes.length < count; i += 1) {
    const id = `step_${String(i).padStart(3, "0")}`;
    if (i % 10 === 0) {
      nodes.push({
        id,
        title: `判断 ${i}`,
        kind: { type: "condition", expression: { type: "is_defined", value: { source: "variable", key: "x" } } },
      });
      const end = `end_${i}`;
      nodes.push({
        id: end,
        title: `结论 ${i}`,
        kind: {
          type: "conclusion",
          conclusion: { status: "FAIL", summary: "未满足", details: "", actual: null, expected: null },
        },
      });
      edges.push({ from: previous, to: id, branch: null }, { from: id, to: end, branch: false });
      previous = id;
      continue;
    }
    nodes.push({ id, title: `等待 ${i}`, kind: { type: "wait", duration_ms: 10 } });
    edges.push({
      from: previous,
      to: id,
      branch: previous.startsWith("step_") && Number(previous.slice(5)) % 10 === 0 ? true : null,
    });
    previous = id;
  }
  edges.push({ from: "start", to: nodes[2]!.id, branch: null });
  definition.graph.layout = {};
  const started = performance.now();
  layoutCaseGraph(definition.graph, { force: true });
  const layoutMs = performance.now() - started;
  const warmStart = performance.now();
  for (let i = 0; i < 3; i += 1) layoutCaseGraph(definition.graph, { force: true });
  const warmLayoutMs = (performance.now() - warmStart) / 3;
  workspace.cases.unshift(draftAsset(definition));
  return { caseId: definition.id, layoutMs, warmLayoutMs };
}

export interface PreviewTestHooks {
  resetWorkspaceBackendMock(): void;
  requireArchiveSetupForTest(): void;
  seedManualTaskCaseForTest(name?: string): CaseDefinition;
  seedLargeCaseForTest(count: number): { caseId: string; layoutMs: number; warmLayoutMs: number };
}

/**
 * In the browser preview only: hands the test hooks to a page-set callback
 * `__vessamondPreviewReady` before the first load, and leaves them on `__vessamondPreview`.
 */
export function installPreviewTestHooks(
  scope: Record<string, unknown> = globalThis as unknown as Record<string, unknown>,
): void {
  const hooks: PreviewTestHooks = {
    resetWorkspaceBackendMock,
    requireArchiveSetupForTest,
    seedManualTaskCaseForTest,
    seedLargeCaseForTest,
  };
  scope.__vessamondPreview = hooks;
  const ready = scope.__vessamondPreviewReady;
  if (typeof ready === "function") ready(hooks);
}
