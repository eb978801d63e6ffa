import { describe, expect, it } from "vitest";
import { execution, session } from "../test/fixtures";
import { currentNotReachedCaseIds, retestPreselection, selectedSession, visibleSessions } from "./sessions";
import type { ExecutionSnapshot, ScenarioNode, TestSessionSnapshot } from "./types";

const call = (n: number): ScenarioNode => ({
  id: `call-${n}`,
  title: `核例 ${n}`,
  kind: {
    type: "case_call",
    case_ref: { case_id: `c${n}`, version: "1" },
    instance_id: `inst-${n}`,
    inputs: {},
    sf_checks: [],
  },
});

function threeCases(path: string[], overrides: Partial<ExecutionSnapshot> = {}): ExecutionSnapshot {
  const e = execution({ status: "completed", scenario_execution_path: path, ...overrides });
  e.scenario.scenario.graph.nodes = [
    { id: "start", title: "开始", kind: { type: "start" } },
    call(1),
    call(2),
    call(3),
  ];
  return e;
}

describe("off-path cases", () => {
  it("drops those a later selective round concluded", () => {
    const full = threeCases(["start", "call-1"]);
    const selective = threeCases([], {
      cases: [
        {
          instance_id: "inst-2",
          case_id: "c2",
          case_version: "1",
          conclusion: {
            status: "PASS",
            summary: "",
            details: "",
            actual: null,
            expected: null,
            failed_node_id: null,
            evidence_ids: [],
            execution_path: [],
          },
          outputs: {},
          operations: [],
          execution_path: [],
          cleanup_errors: [],
        },
      ],
    });
    const s: TestSessionSnapshot = session(full, { status: "completed" });
    s.rounds.push({
      ...s.rounds[0]!,
      id: "round-2",
      ordinal: 2,
      kind: "retest",
      mode: "selective",
      selected_case_instance_ids: ["inst-2"],
      execution: selective,
    });
    s.scenario = full.scenario;
    expect([...currentNotReachedCaseIds(s)]).toEqual(["inst-3"]);
    // inst-1 has no effective result and is on the path: preselected; inst-3 is off-path: not.
    expect(retestPreselection(s)).toEqual(["inst-1", "inst-2"]);
  });
});

describe("listed sessions", () => {
  const a = session(execution({ id: "a" }), { id: "a", archived_at: "2026-01-02T00:00:00Z" });
  const b = session(execution({ id: "b" }), { id: "b", status: "paused" });
  it("keeps a selection hidden by the query but not one hidden by the archive filter", () => {
    const visible = visibleSessions([a, b], true, "暂停");
    expect(visible.map((s) => s.id)).toEqual(["b"]);
    expect(selectedSession([a, b], visible, true, "a")?.id).toBe("a");
    expect(selectedSession([a, b], visibleSessions([a, b], false, ""), false, "a")?.id).toBe("b");
  });
});
