import { describe, expect, it } from "vitest";
import { schema } from "./preview/catalogue";
import {
  blockingReason,
  eligibleProjects,
  projectGaps,
  requiresProject,
  type BlockingInput,
  type PublishedBaseline,
} from "./runArea";
import { initialRuntimeInputs, runtimeInputsValid } from "./runtimeValues";
import type { ScenarioNodeKind } from "./types";

const ready: BlockingInput = {
  targetName: "场景",
  requiresProject: false,
  projectChosen: false,
  eligibleCount: 0,
  gaps: "",
  requiredSfIds: [],
  schemas: {},
  inputs: {},
  deviceChosen: false,
  marketOverride: false,
};

describe("blocking reasons", () => {
  it.each<[string, Partial<BlockingInput>, string | null]>([
    ["nothing blocks", {}, null],
    ["no target", { targetName: "" }, "请选择要运行的测试内容。"],
    [
      "project required, some eligible",
      { requiresProject: true, eligibleCount: 2 },
      "请选择项目；运行层需要读取项目 SF 状态来选择适用检查。",
    ],
    ["project required, gaps", { requiresProject: true, gaps: "基线 A 缺少 SF-1" }, "没有可用项目：基线 A 缺少 SF-1。"],
    [
      "project required, nothing published",
      { requiresProject: true, requiredSfIds: ["SF-1", "SF-2"] },
      "没有已发布项目包含关联 SF：SF-1、SF-2。",
    ],
    [
      "a required input is empty",
      { schemas: { a: schema("string", "A") }, inputs: { a: { type: "string", value: "" } } },
      "请填写全部必填运行参数。",
    ],
    [
      "a project without device or market",
      { projectChosen: true },
      "请连接 Android 设备自动识别市场，或人工选择市场。",
    ],
    ["a project with a market override", { projectChosen: true, marketOverride: true }, null],
    ["a project with a device", { projectChosen: true, deviceChosen: true }, null],
    ["the first reason wins", { targetName: "", projectChosen: true }, "请选择要运行的测试内容。"],
  ])("%s", (_name, change, reason) => {
    expect(blockingReason({ ...ready, ...change })).toBe(reason);
  });
});

describe("run-time inputs", () => {
  const schemas = {
    name: schema("string", "名称"),
    list: schema("list", "列表"),
    optional: schema("number", "次数", false),
  };
  it.each([
    [{ name: { type: "string", value: "  " }, list: { type: "list", value: [] } }, true],
    [{ name: { type: "string", value: "" }, list: { type: "list", value: [] } }, false],
    [{ name: { type: "string", value: "a" }, list: { type: "undefined" } }, false],
    [{ name: { type: "string", value: "a" }, list: { type: "null" } }, false],
    [{ name: { type: "string", value: "a" } }, false],
  ] as const)("%j valid: %s", (values, valid) => {
    expect(runtimeInputsValid(schemas, values as never)).toBe(valid);
  });

  it("copies defaults deeply and leaves other keys out", () => {
    const withDefault = {
      ...schema("list", "L"),
      default: { type: "list" as const, value: [{ type: "number" as const, value: 1 }] },
    };
    const initial = initialRuntimeInputs({ l: withDefault, n: schema("number", "N") });
    expect(initial).toEqual({ l: withDefault.default });
    expect(initial.l).not.toBe(withDefault.default);
    expect("n" in initial).toBe(false);
  });
});

describe("projects", () => {
  const baseline = (name: string, ids: string[]) =>
    ({
      asset: { id: name },
      latest: { baseline: { name, sf_assignments: Object.fromEntries(ids.map((id) => [id, {}])) } },
    }) as unknown as PublishedBaseline;
  const all = [baseline("甲", ["SF-1", "SF-2"]), baseline("乙", ["SF-1"])];

  it("offers only the baselines that hold every required SF and names the gaps", () => {
    expect(eligibleProjects(all, ["SF-1", "SF-2"]).map((b) => b.asset.id)).toEqual(["甲"]);
    expect(eligibleProjects(all, []).length).toBe(2);
    expect(projectGaps(all, ["SF-1", "SF-2", "SF-3"])).toBe("甲 缺少 SF-3；乙 缺少 SF-2、SF-3");
  });

  it("a scenario needs a project only for project-dependent checks or bindings", () => {
    const target = (kind: ScenarioNodeKind) =>
      ({
        type: "scenario",
        item: { latest: { scenario: { graph: { nodes: [{ id: "n", title: "", kind }] } } } },
      }) as never;
    const call = (sf: "runtime_expected" | "supported", inputs = {}): ScenarioNodeKind => ({
      type: "case_call",
      case_ref: { case_id: "c", version: "1" },
      instance_id: "i",
      inputs,
      sf_checks: [{ sf_id: "SF-1", target: sf }],
    });
    expect(requiresProject(target(call("runtime_expected")))).toBe(false);
    expect(requiresProject(target(call("supported")))).toBe(true);
    expect(requiresProject(target(call("runtime_expected", { x: { source: "project_feature", key: "f" } })))).toBe(
      true,
    );
  });
});
