import { describe, expect, it } from "vitest";
import { booleanLabel, flowNodeLabel, flowStepTypeLabel, sessionEventLabel } from "./displayLabels";

describe("display labels", () => {
  it("names an unknown step kind as a flow step, not by its kind", () => {
    expect(flowStepTypeLabel("operation")).toBe("执行步骤");
    expect(flowStepTypeLabel("unresolved")).toBe("流程步骤");
  });

  it("writes the kind under a title only when the title does not already say it", () => {
    expect(flowNodeLabel(" 开始 ", "start")).toBe(" 开始 ");
    expect(flowNodeLabel("读取版本", "operation")).toBe("读取版本\n执行步骤");
  });

  it("labels booleans and shows unknown event types as they are", () => {
    expect([booleanLabel(true), booleanLabel(false)]).toEqual(["是", "否"]);
    expect(sessionEventLabel("session_paused")).toBe("已安全暂停");
    expect(sessionEventLabel("device_release_cleanup_failed")).toBe("device_release_cleanup_failed");
  });
});
