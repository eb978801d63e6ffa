// Records and a fake back end for the front end's tests.

import { vi } from "vitest";
import type { FollowBackend, FollowContext } from "../lib/follow";
import { newCaseDefinition } from "../lib/preview/previewBackend";
import type {
  CaseDefinition,
  ExecutionProgressDelta,
  ExecutionSnapshot,
  ExecutionStatus,
  PublishedCaseSnapshot,
  SfDefinition,
  TestSessionSnapshot,
  WorkspaceBootstrap,
} from "../lib/types";

export const T0 = "2026-01-01T00:00:00.000Z";

export function caseSnapshot(
  definition: CaseDefinition = newCaseDefinition("核例", "", "case-1"),
): PublishedCaseSnapshot {
  return {
    schema_version: 18,
    case_definition: definition,
    operation_versions: {},
    custom_operations: {},
    script_hashes: {},
    risk_confirmation_hash: null,
    published_at: T0,
  };
}

export function execution(overrides: Partial<ExecutionSnapshot> = {}): ExecutionSnapshot {
  return {
    schema_version: 18,
    id: "exec-1",
    source_execution_id: null,
    scenario: {
      schema_version: 18,
      scenario: {
        schema_version: 18,
        id: "scenario-1",
        name: "场景",
        description: "",
        version: "1.0.0",
        project_baseline_id: null,
        inputs: {},
        variables: {},
        graph: {
          nodes: [
            { id: "start", title: "开始", kind: { type: "start" } },
            {
              id: "call-1",
              title: "第一个核例",
              kind: {
                type: "case_call",
                case_ref: { case_id: "case-1", version: "1.0.0" },
                instance_id: "inst-1",
                inputs: {},
                sf_checks: [],
              },
            },
          ],
          edges: [{ from: "start", to: "call-1", branch: null }],
          layout: {},
        },
        total_timeout_ms: null,
        tags: [],
      },
      cases: { "inst-1": caseSnapshot() },
      published_at: T0,
    },
    status: "running",
    cursor: { scenario_node_id: null, case_instance_id: null, case_node_id: null },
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
    pending_manual_task: null,
    scenario_execution_path: [],
    cases: [],
    conclusion: null,
    evidence: [],
    report: { json_path: "result.json", html_path: "report.html", generated_at: null, error: null },
    sequence: 1,
    started_at: T0,
    updated_at: T0,
    ...overrides,
  };
}

export function delta(sequence: number, status: ExecutionStatus = "running", id = "exec-1"): ExecutionProgressDelta {
  return {
    execution_id: id,
    sequence,
    status,
    cursor: { scenario_node_id: null, case_instance_id: null, case_node_id: null },
    changed_case: null,
    pending_manual_task: null,
    updated_at: T0,
  };
}

export function session(e: ExecutionSnapshot, overrides: Partial<TestSessionSnapshot> = {}): TestSessionSnapshot {
  return {
    schema_version: 18,
    id: e.id,
    status: "running",
    scenario: e.scenario,
    scenario_inputs: {},
    project_baseline: null,
    feature_context: null,
    compatibility_audit: e.compatibility_audit,
    operator: null,
    default_device_serial: null,
    rounds: [
      {
        id: "round-1",
        ordinal: 1,
        kind: "initial",
        mode: "full",
        selected_case_instance_ids: [],
        operator: null,
        device_serial: null,
        execution: e,
        completed_at: null,
      },
    ],
    effective_results: {},
    conclusion: null,
    coverage: { total: 1, completed: 0, incomplete: 1, not_reached: 0, not_applicable: 0 },
    revision: 1,
    archived_at: null,
    created_at: T0,
    updated_at: T0,
    ...overrides,
  };
}

/** A back end whose reads are mocks and whose progress events the test sends. */
export function fakeFollowBackend(start: ExecutionSnapshot) {
  let handler: ((d: ExecutionProgressDelta) => void) | null = null;
  const backend = {
    getExecution: vi.fn(async () => start),
    getExecutionProgress: vi.fn(async () => ({
      execution_id: start.id,
      sequence: start.sequence,
      status: start.status,
      cursor: start.cursor,
      cases: start.cases,
      pending_manual_task: start.pending_manual_task,
      updated_at: start.updated_at,
    })),
    getTestSession: vi.fn(async () => session(start)),
    subscribeExecutionProgress: vi.fn((_id: string, h: (d: ExecutionProgressDelta) => void) => {
      handler = h;
      return () => {
        handler = null;
      };
    }),
  };
  return {
    backend: backend as unknown as FollowBackend & typeof backend,
    send: (d: ExecutionProgressDelta) => handler?.(d),
    subscribed: () => handler !== null,
  };
}

export function followContext(backend: FollowBackend, overrides: Partial<FollowContext> = {}) {
  const shown: ExecutionSnapshot[] = [];
  const errors: string[] = [];
  const ctx: FollowContext = {
    backend,
    isMounted: () => true,
    showExecution: (e) => shown.push(e),
    showSession: () => {},
    selectSession: () => {},
    error: (m) => errors.push(m),
    ...overrides,
  };
  return { ctx, shown, errors };
}

export function sfDefinition(sf_id: string, name: string, feature_path: string[]): SfDefinition {
  return { schema_version: 1, sf_id, name, feature_path, check_metadata: {}, created_at: "", updated_at: "" };
}

/** An empty configured workspace; the overrides fill the lists a test needs. */
export function workspaceSnapshot(overrides: Partial<WorkspaceBootstrap> = {}): WorkspaceBootstrap {
  return {
    schema_version: 1,
    cases: [],
    scenarios: [],
    project_baselines: [],
    project_features: [],
    sf_definitions: [],
    compatibility_rules: [],
    custom_operations: [],
    operations: [],
    executions: [],
    sessions: [],
    adb: { selected: null, candidates: [], errors: [] },
    devices: [],
    incompatible_backup_path: null,
    archive_settings: { configured: true, root_path: "/evidence" },
    skipped_records: [],
    ...overrides,
  };
}
