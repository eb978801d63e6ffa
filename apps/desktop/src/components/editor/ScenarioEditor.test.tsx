import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { scenarioConclusion } from "../../lib/editor/scenarioBuilderOps";
import type { ScenarioAsset, ScenarioDefinition } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { TestWorkspace } from "../../test/workspace";
import { ScenarioGraphEditor } from "./ScenarioEditor";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const at = "2026-01-01T00:00:00.000Z";

function draftAsset(): ScenarioAsset {
  const definition: ScenarioDefinition = {
    schema_version: 18,
    id: "s1",
    name: "场景 A",
    description: "",
    version: "0.1.0",
    project_baseline_id: null,
    inputs: {},
    variables: {},
    graph: {
      nodes: [
        { id: "start", title: "开始", kind: { type: "start" } },
        scenarioConclusion("conclusion_1", "场景完成", "fixed", "PASS", "场景完成"),
      ],
      edges: [{ from: "start", to: "conclusion_1", branch: null }],
      layout: {},
    },
    total_timeout_ms: null,
    tags: [],
  };
  return {
    id: "s1",
    name: "场景 A",
    description: "",
    status: "draft",
    latest_version: null,
    draft: definition,
    versions: [],
    created_at: at,
    updated_at: at,
  };
}

// The back end writes its own key order and may adjust the definition it stores.
function reversedKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(reversedKeys);
  if (value === null || typeof value !== "object") return value;
  return Object.fromEntries(
    Object.entries(value)
      .reverse()
      .map(([k, v]) => [k, reversedKeys(v)]),
  );
}

describe("scenario editor", () => {
  it.each([
    ["in the back end's key order", (d: ScenarioDefinition) => reversedKeys(d) as ScenarioDefinition],
    ["adjusted by the back end", (d: ScenarioDefinition) => ({ ...d, tags: ["已对齐"] })],
  ])("reports no unsaved change after saving, with the definition returned %s", async (_, answer) => {
    const save = vi
      .spyOn(workspaceBackend, "saveScenario")
      .mockImplementation(async ({ definition }) => answer(JSON.parse(JSON.stringify(definition))));
    render(
      <TestWorkspace>
        <ScenarioGraphEditor asset={draftAsset()} onCreateCase={vi.fn()} onBack={vi.fn()} onExecute={vi.fn()} />
      </TestWorkspace>,
    );
    const saveButton = screen.getByRole("button", { name: "保存" });
    expect((saveButton as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("测试场景名称"), { target: { value: "场景 B" } });
    expect(screen.getByText("未保存")).toBeTruthy();
    await act(async () => {
      fireEvent.click(saveButton);
    });
    expect(save).toHaveBeenCalledTimes(1);
    expect(screen.getByText("测试场景草稿已保存")).toBeTruthy();
    expect(screen.queryByText("未保存")).toBeNull();
    expect((screen.getByRole("button", { name: "保存" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
