import { describe, expect, it, vi } from "vitest";
import { execution } from "../test/fixtures";
import { schema } from "./preview/catalogue";
import {
  addEvidenceFiles,
  linearWorkflowOrder,
  manualResponseReady,
  manualResponseValue,
  submitEnabled,
  taskRequirements,
} from "./manualTask";
import type { ExecutionSnapshot, PendingManualTask, ValueType } from "./types";

const task = (minimum = 0, overrides: Partial<PendingManualTask> = {}): PendingManualTask => ({
  id: "task-1",
  case_instance_id: "inst-1",
  node_id: "manual",
  task_type: "confirmation",
  instructions: "确认",
  criteria: "",
  response_schema: null,
  evidence_policy: { comment_required: false, minimum_attachments: minimum, allowed_kinds: ["screenshot", "file"] },
  requested_at: "2026-01-01T00:00:00.000Z",
  ...overrides,
});

describe("manual task requirements", () => {
  it("needs attachments until BLOCKED or NOT_APPLICABLE is chosen", () => {
    const e = execution();
    const t = task(2);
    expect(taskRequirements(e, t, null).attachmentsRequired).toBe(true);
    expect(taskRequirements(e, t, "PASS").attachmentsRequired).toBe(true);
    const blocked = taskRequirements(e, t, "BLOCKED");
    expect(blocked.attachmentsRequired).toBe(false);
    expect(submitEnabled(false, { outcome: "BLOCKED", valueText: "", comment: "", evidenceIds: [] }, t, blocked)).toBe(
      true,
    );
    const pass = taskRequirements(e, t, "PASS");
    expect(submitEnabled(false, { outcome: "PASS", valueText: "", comment: "", evidenceIds: ["a"] }, t, pass)).toBe(
      false,
    );
    expect(
      submitEnabled(false, { outcome: "PASS", valueText: "", comment: "", evidenceIds: ["a", "b"] }, t, pass),
    ).toBe(true);
  });

  it("allows a device screenshot only with a bound device", () => {
    const t = task();
    expect(taskRequirements(execution(), t, null).screenshotPossible).toBe(false);
    const bound = execution({ device_context: { device_serial: { type: "string", value: "S1" } } });
    expect(taskRequirements(bound, t, null).screenshotPossible).toBe(true);
    const filesOnly = task(0, {
      evidence_policy: { comment_required: false, minimum_attachments: 0, allowed_kinds: ["file"] },
    });
    expect(taskRequirements(bound, filesOnly, null).screenshotAllowed).toBe(false);
  });

  it.each<[ValueType, string, boolean]>([
    ["number", "", false],
    ["number", "0", true],
    ["number", "abc", false],
    ["boolean", "", false],
    ["boolean", "false", true],
    ["list", "[1, 2", false],
    ["list", "[1, 2]", true],
    ["string", "   ", false],
    ["any", "x", true],
  ])("a required %s response %j is ready: %s", (type, text, ready) => {
    const s = schema(type, "值");
    expect(manualResponseReady(s, manualResponseValue(s, text))).toBe(ready);
  });

  it("is always ready without a schema or when the schema is optional", () => {
    expect(manualResponseReady(null, manualResponseValue(null, ""))).toBe(true);
    expect(manualResponseReady(schema("number", "", false), manualResponseValue(schema("number", "", false), ""))).toBe(
      true,
    );
  });
});

describe("adding evidence files", () => {
  const file = (name: string) => new File(["x"], name, { type: name.endsWith(".png") ? "image/png" : "" });

  it("keeps the earlier ids but the last answered execution when a later file fails", async () => {
    const start = execution({ sequence: 3 });
    const add = vi
      .fn()
      .mockResolvedValueOnce({ artifact: { id: "ev-1" }, execution: execution({ sequence: 4 }) })
      .mockRejectedValueOnce(new Error("磁盘已满"));
    const result = await addEvidenceFiles(
      [file("a.png"), file("b.log")],
      { execution: start, evidenceIds: ["ev-0"] },
      task(),
      add,
    );
    expect(result.evidenceIds).toEqual(["ev-0"]);
    expect(result.execution.sequence).toBe(4);
    expect((result.failure as Error).message).toBe("磁盘已满");
    expect(add.mock.calls.map((c) => [c[0].expectedSequence, c[0].kind])).toEqual([
      [3, "screenshot"],
      [4, "file"],
    ]);
  });

  it("holds every new id after a whole batch", async () => {
    let sequence = 1;
    const add = vi.fn(async () => {
      sequence += 1;
      return { artifact: { id: `ev-${sequence}` }, execution: execution({ sequence }) as ExecutionSnapshot };
    });
    const result = await addEvidenceFiles(
      [file("a"), file("b")],
      { execution: execution(), evidenceIds: [] },
      task(),
      add,
    );
    expect(result).toMatchObject({ evidenceIds: ["ev-2", "ev-3"], failure: null });
    expect(result.execution.sequence).toBe(3);
  });
});

describe("linear workflow order", () => {
  const node = (id: string, type: "start" | "wait" = "wait") =>
    ({ id, title: id, kind: type === "start" ? { type } : { type, duration_ms: 1 } }) as const;
  const graph = (edges: [string, string, boolean | null][]) => ({
    nodes: [node("s", "start"), node("a"), node("b")],
    edges: edges.map(([from, to, branch]) => ({ from, to, branch })),
    layout: {},
  });
  it.each<[string, [string, string, boolean | null][], string[]]>([
    [
      "a line",
      [
        ["s", "a", null],
        ["a", "b", null],
      ],
      ["s", "a", "b"],
    ],
    [
      "a branch value",
      [
        ["s", "a", true],
        ["a", "b", null],
      ],
      [],
    ],
    [
      "two edges leave a node",
      [
        ["s", "a", null],
        ["s", "b", null],
      ],
      [],
    ],
    [
      "a loop",
      [
        ["s", "a", null],
        ["a", "s", null],
      ],
      [],
    ],
    ["a node left out", [["s", "a", null]], []],
  ])("%s", (_name, edges, order) => {
    expect(linearWorkflowOrder(graph(edges))).toEqual(order);
  });
});
