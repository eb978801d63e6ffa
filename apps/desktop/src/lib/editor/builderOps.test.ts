import { describe, expect, it } from "vitest";
import { builtInCatalogue } from "../preview/catalogue";
import { newCaseDefinition } from "../preview/previewBackend";
import type { CaseAsset, CaseGraph, ScenarioDefinition } from "../types";
import {
  conclusionNode,
  insertStructuredCondition,
  insertStructuredStep,
  newNodeId,
  operationNode,
  setEdgeBranch,
  waitNode,
} from "./caseBuilderOps";
import { runtimeValueToJson } from "../runtimeValues";
import { availableOperations } from "./conditionRules";
import {
  canSwapCaseCalls,
  caseCallNode,
  caseCallSequence,
  dominatingCaseCalls,
  insertLinear,
  insertScenarioCondition,
  swapCaseCalls,
} from "./scenarioBuilderOps";
import { synchronizeScenarioInputs } from "./scenarioInputs";

const catalogue = builtInCatalogue();
const shell = catalogue.find((d) => d.id === "shell.execute")!;
const startOnly = (): CaseGraph => newCaseDefinition("c", "").graph;
const shape = (g: CaseGraph) => g.edges.map((e) => `${e.from}>${e.to}:${e.branch}`);

describe("a new operation step", () => {
  it.each([
    ["script.execute", { content: "", interpreter: "shell", target: "host" }],
    ["device.log_export", { includeBugreport: false, includeVendorLogs: true }],
    [
      "manual.task",
      {
        allowedEvidenceKinds: [],
        commentRequired: false,
        criteria: "",
        instructions: "",
        minimumAttachments: 0,
        responseType: "none",
        taskType: "confirmation",
      },
    ],
    ["device.logcat", { buffers: [], maxLines: 500 }],
  ])("%s starts with its own inputs", (id, expected) => {
    const node = operationNode(
      "operation_1",
      catalogue.find((d) => d.id === id)!,
    );
    const inputs = node.kind.type === "operation" ? node.kind.operation.inputs : {};
    const values = Object.fromEntries(
      Object.entries(inputs).map(([k, ref]) => [k, ref.source === "constant" ? runtimeValueToJson(ref.value) : ref]),
    );
    expect(values).toEqual(expected);
  });
});

describe("structured insertion", () => {
  it("grows a new case into start, step and a completion", () => {
    const g = insertStructuredStep(startOnly(), operationNode("operation_1", shell))!;
    expect(shape(g)).toEqual(["start>operation_1:null", "operation_1>conclusion_complete_1:null"]);
    expect(g.nodes.map((n) => n.id)).toEqual(["start", "operation_1", "conclusion_complete_1"]);
    expect(Object.keys(g.layout).sort()).toEqual(["conclusion_complete_1", "operation_1", "start"]);
  });

  it("refuses a step when there is no anchor beyond the start", () => {
    const g = startOnly();
    g.nodes.push(operationNode("operation_1", shell));
    g.edges.push({ from: "start", to: "operation_1", branch: null });
    expect(insertStructuredStep(g, waitNode("wait_1"))).toBeNull();
  });

  it("adds a condition, then a chain of checks on the false path, and steps before the first check", () => {
    let g = insertStructuredStep(startOnly(), operationNode("operation_1", shell))!;
    g = insertStructuredCondition(g)!;
    expect(shape(g)).toEqual([
      "start>operation_1:null",
      "operation_1>condition_1:null",
      "condition_1>conclusion_complete_1:true",
      "condition_1>conclusion_else_1:false",
    ]);
    g = insertStructuredCondition(g)!;
    expect(shape(g).slice(3)).toEqual([
      "condition_1>condition_2:false",
      "condition_2>conclusion_true_1:true",
      "condition_2>conclusion_else_1:false",
    ]);
    g = insertStructuredStep(g, waitNode(newNodeId(g, "wait")))!;
    expect(shape(g)).toContain("operation_1>wait_1:null");
    expect(shape(g)).toContain("wait_1>condition_1:null");
  });

  it("refuses insertion into a parallel topology", () => {
    const g = startOnly();
    g.nodes.push(operationNode("a", shell), operationNode("b", shell), conclusionNode("end", "完成", "PASS", "完成"));
    g.edges.push(
      { from: "start", to: "a", branch: null },
      { from: "start", to: "b", branch: null },
      { from: "a", to: "end", branch: null },
    );
    expect(insertStructuredStep(g, waitNode("wait_1"))).toBeNull();
    expect(insertStructuredCondition(g)).toBeNull();
  });

  it("swaps branches when one is chosen that the other edge holds", () => {
    const edges = [
      { from: "c", to: "a", branch: true },
      { from: "c", to: "b", branch: false },
    ];
    expect(setEdgeBranch(edges, 1, true)).toEqual([
      { from: "c", to: "a", branch: false },
      { from: "c", to: "b", branch: true },
    ]);
  });

  it("offers only steps that surely ran before a condition", () => {
    const g = startOnly();
    g.nodes.push(operationNode("a", shell), operationNode("b", shell), {
      id: "c",
      title: "c",
      kind: { type: "condition", expression: { type: "is_defined", value: { source: "variable", key: "x" } } },
    });
    g.edges.push(
      { from: "start", to: "a", branch: null },
      { from: "a", to: "b", branch: null },
      { from: "b", to: "c", branch: null },
    );
    expect(availableOperations("c", g.nodes, g.edges).map((n) => n.id)).toEqual(["a", "b"]);
    expect(availableOperations("a", g.nodes, [{ from: "start", to: "c", branch: null }])).toEqual([]);
  });

  it("counts a parallel fork as one step, and a step on one branch of an earlier condition not at all", () => {
    const cond = (id: string) => ({
      id,
      title: id,
      kind: {
        type: "condition" as const,
        expression: { type: "is_defined" as const, value: { source: "variable" as const, key: "x" } },
      },
    });
    const edge = (from: string, to: string, branch: boolean | null = null) => ({ from, to, branch });
    // start → A, A forks into B and C, both join at the condition.
    const fork = startOnly();
    fork.nodes.push(operationNode("A", shell), operationNode("B", shell), operationNode("C", shell), cond("c"));
    fork.edges.push(edge("start", "A"), edge("A", "B"), edge("A", "C"), edge("B", "c"), edge("C", "c"));
    expect(availableOperations("c", fork.nodes, fork.edges).map((n) => n.id)).toEqual(["A", "B", "C"]);
    expect(availableOperations("B", fork.nodes, fork.edges)).toEqual([]);

    // start → A → c1; c1 true → B, false → D; both to c2: only A is sure to have run.
    const branches = startOnly();
    branches.nodes.push(
      operationNode("A", shell),
      cond("c1"),
      operationNode("B", shell),
      operationNode("D", shell),
      cond("c2"),
    );
    branches.edges.push(
      edge("start", "A"),
      edge("A", "c1"),
      edge("c1", "B", true),
      edge("c1", "D", false),
      edge("B", "c2"),
      edge("D", "c2"),
    );
    expect(availableOperations("c2", branches.nodes, branches.edges).map((n) => n.id)).toEqual(["A"]);

    // start forks into two steps that each run straight into the condition.
    const direct = startOnly();
    direct.nodes.push(operationNode("P", shell), operationNode("Q", shell), cond("c"));
    direct.edges.push(edge("start", "P"), edge("start", "Q"), edge("P", "c"), edge("Q", "c"));
    expect(availableOperations("c", direct.nodes, direct.edges).map((n) => n.id)).toEqual(["P", "Q"]);

    const right = startOnly();
    right.nodes.push(cond("c"));
    right.edges.push(edge("start", "c"));
    expect(availableOperations("c", right.nodes, right.edges)).toEqual([]);
  });
});

function publishedCase(id: string, inputs: CaseAsset["versions"][number]["case_definition"]["inputs"]): CaseAsset {
  const definition = { ...newCaseDefinition("被调用核例", "", id), version: "1.0.0", inputs };
  return {
    id,
    name: definition.name,
    description: "",
    status: "published",
    latest_version: "1.0.0",
    draft: null,
    versions: [
      {
        schema_version: 18,
        case_definition: definition,
        operation_versions: {},
        custom_operations: {},
        script_hashes: {},
        risk_confirmation_hash: null,
        published_at: "",
      },
    ],
    created_at: "",
    updated_at: "",
  };
}

describe("scenario graph", () => {
  const schema = (required: boolean, defaultValue: null | { type: "string"; value: string }) => ({
    value_type: "string" as const,
    title: "",
    description: "",
    required,
    default: defaultValue,
    secret: false,
  });
  const asset = publishedCase("case-a", {
    serial: schema(true, null),
    region: schema(true, { type: "string", value: "CN" }),
    note: schema(false, null),
  });
  const scenario = (): ScenarioDefinition => ({
    schema_version: 18,
    id: "s",
    name: "s",
    description: "",
    version: "0.1.0",
    project_baseline_id: null,
    inputs: { stale: schema(true, null) },
    variables: {},
    graph: { nodes: [{ id: "start", title: "开始", kind: { type: "start" } }], edges: [], layout: {} },
    total_timeout_ms: null,
    tags: [],
  });

  it("links a first call between start and a new aggregate conclusion and brings its inputs in", () => {
    const s = scenario();
    const call = caseCallNode(s.graph, asset)!;
    const next = synchronizeScenarioInputs({ ...s, graph: insertLinear(s.graph, call) }, [asset]);
    expect(next.graph.edges).toEqual([
      { from: "start", to: "case_1", branch: null },
      { from: "case_1", to: "complete_1", branch: null },
    ]);
    expect(Object.keys(next.inputs)).toEqual(["case_1__serial"]);
    expect(next.inputs["case_1__serial"]!.title).toBe("被调用核例 · serial");
    const kind = next.graph.nodes.find((n) => n.id === "case_1")!.kind;
    expect(kind.type === "case_call" && kind.inputs).toEqual({
      serial: { source: "scenario_input", key: "case_1__serial" },
      region: { source: "constant", value: { type: "string", value: "CN" } },
    });
  });

  it("hangs a blocked end on the false branch of a new condition", () => {
    const s = scenario();
    const g = insertScenarioCondition(insertLinear(s.graph, caseCallNode(s.graph, asset)!));
    expect(g.edges.filter((e) => e.from === "condition_1")).toEqual([
      { from: "condition_1", to: "complete_1", branch: true },
      { from: "condition_1", to: "condition_not_met_1", branch: false },
    ]);
  });

  const threeCalls = () => {
    let g = scenario().graph;
    for (let i = 0; i < 3; i += 1) g = insertLinear(g, caseCallNode(g, asset)!);
    return g;
  };

  it("moves a case call by swapping it with its neighbour along the null edges", () => {
    const g = threeCalls();
    expect(caseCallSequence(g).map((n) => n.id)).toEqual(["case_1", "case_2", "case_3"]);
    const [a, b, c] = caseCallSequence(g);
    expect(canSwapCaseCalls(g, undefined, a)).toBe(false);
    expect(canSwapCaseCalls(g, a, b)).toBe(true);
    const swapped = swapCaseCalls(g, "case_1", "case_2");
    expect(caseCallSequence(swapped).map((n) => n.id)).toEqual(["case_2", "case_1", "case_3"]);
    expect(swapped.edges).toEqual([
      { from: "start", to: "case_2", branch: null },
      { from: "case_2", to: "case_1", branch: null },
      { from: "case_1", to: "case_3", branch: null },
      { from: "case_3", to: "complete_1", branch: null },
    ]);
    // The last call's edge out is to the conclusion: moving it up works too.
    expect(caseCallSequence(swapCaseCalls(g, "case_2", "case_3")).map((n) => n.id)).toEqual([
      "case_1",
      "case_3",
      "case_2",
    ]);
    // Without the middle null edge nothing changes.
    const branched = { ...g, edges: g.edges.map((e) => (e.from === "case_1" ? { ...e, branch: true } : e)) };
    expect(canSwapCaseCalls(branched, a, b)).toBe(false);
    expect(swapCaseCalls(branched, "case_1", "case_2")).toBe(branched);
    // A call entered only by a labelled edge cannot move: no button for a swap that does nothing.
    const enteredByBranch = { ...g, edges: g.edges.map((e) => (e.to === "case_2" ? { ...e, branch: false } : e)) };
    expect(canSwapCaseCalls(enteredByBranch, b, c)).toBe(false);
    expect(swapCaseCalls(enteredByBranch, "case_2", "case_3")).toBe(enteredByBranch);
    expect(c).toBeDefined();
  });

  it("bases a condition only on case calls that surely ran before it", () => {
    const g = insertScenarioCondition(threeCalls());
    expect(dominatingCaseCalls(g, "condition_1").map((n) => n.id)).toEqual(["case_1", "case_2", "case_3"]);
    // case_2 and a parallel case_x both lead into case_3: only case_1 and case_3 are sure.
    const parallel = {
      ...g,
      nodes: [...g.nodes, { ...caseCallNode(g, asset)!, id: "case_x" }],
      edges: [
        ...g.edges,
        { from: "case_1", to: "case_x", branch: null },
        { from: "case_x", to: "case_3", branch: null },
      ],
    };
    expect(dominatingCaseCalls(parallel, "condition_1").map((n) => n.id)).toEqual(["case_1", "case_3"]);
    const detached = { ...g, edges: g.edges.filter((e) => e.to !== "condition_1") };
    expect(dominatingCaseCalls(detached, "condition_1").map((n) => n.id)).toEqual(["case_1", "case_2", "case_3"]);
    const noStart = { ...g, nodes: g.nodes.filter((n) => n.kind.type !== "start") };
    expect(dominatingCaseCalls(noStart, "condition_1")).toEqual([]);
  });
});
