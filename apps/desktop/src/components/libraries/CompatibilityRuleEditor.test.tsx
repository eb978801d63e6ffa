import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { CompatibilityRule, SfDefinition } from "../../lib/types";
import { workspaceSnapshot } from "../../test/fixtures";
import { TestWorkspace } from "../../test/workspace";
import { CompatibilityRuleEditor } from "./CompatibilityRuleEditor";

afterEach(cleanup);

const sf = (id: string, name: string): SfDefinition => ({
  schema_version: 2,
  sf_id: id,
  name,
  feature_path: ["通信"],
  check_metadata: {},
  created_at: "",
  updated_at: "",
});

const rule: CompatibilityRule = {
  schema_version: 1,
  id: "rule-1",
  relation: { type: "sf_sf", left_sf_id: "SF-000001-000001", right_sf_id: "SF-000001-000002" },
  reason: "同一硬件通道",
  created_at: "",
  updated_at: "",
};

const workspace = workspaceSnapshot({
  compatibility_rules: [rule],
  sf_definitions: [sf("SF-000001-000001", "双卡"), sf("SF-000001-000002", "eSIM")],
});

describe("compatibility rule editor", () => {
  // Parents pass the endpoint as a new object on every render (a search typed, a row ticked).
  it("keeps an unsaved reason across renders of its parent", () => {
    const editor = (endpointId: string) => (
      <TestWorkspace workspace={workspace}>
        <CompatibilityRuleEditor endpoint={{ kind: "sf", id: endpointId }} />
      </TestWorkspace>
    );
    const { rerender } = render(editor("SF-000001-000001"));
    fireEvent.change(screen.getByLabelText("规则原因"), { target: { value: "共用一个射频通道" } });
    rerender(editor("SF-000001-000001"));
    expect(screen.getByLabelText("规则原因")).toHaveProperty("value", "共用一个射频通道");
    expect(screen.getByRole("button", { name: "保存原因" })).toHaveProperty("disabled", false);
    // Another SF: its own rules, no draft of the first one's.
    rerender(editor("SF-000001-000002"));
    expect(screen.getByLabelText("规则原因")).toHaveProperty("value", "同一硬件通道");
  });
});
