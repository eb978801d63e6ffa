import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { builtInCatalogue } from "../../lib/preview/catalogue";
import { newCaseDefinition } from "../../lib/preview/previewBackend";
import type { CaseDefinition, CaseNode } from "../../lib/types";
import { TestWorkspace } from "../../test/workspace";
import { VessamondBuilder } from "./CaseBuilder";

afterEach(cleanup);

// A window that renders slower than the user types: what the builder hands over is applied only
// later, in order, so each handler in between runs on the render from before.
let latest: CaseDefinition;
let queued: unknown[] = [];
let applyQueued = () => {};
function SlowEditor() {
  const [definition, setDefinition] = useState(() => newCaseDefinition("c", ""));
  latest = definition;
  applyQueued = () => {
    const changes = queued;
    queued = [];
    setDefinition((now) =>
      changes.reduce<CaseDefinition>(
        (d, change) =>
          typeof change === "function"
            ? (change as (d: CaseDefinition) => CaseDefinition)(d)
            : (change as CaseDefinition),
        now,
      ),
    );
  };
  return (
    <VessamondBuilder
      definition={definition}
      operations={builtInCatalogue()}
      disabled={false}
      mode="structured"
      onChange={(change: unknown) => queued.push(change)}
    />
  );
}

const serviceOf = (node: CaseNode) => (node.kind.type === "operation" ? node.kind.operation.inputs.service : undefined);

describe("the case builder's handlers", () => {
  it("keep the keys typed before a click that comes before their render", () => {
    render(
      <TestWorkspace>
        <SlowEditor />
      </TestWorkspace>,
    );
    fireEvent.click(screen.getByRole("button", { name: "添加执行步骤" }));
    act(() => applyQueued());
    fireEvent.click(screen.getByRole("button", { name: "编辑节点 读取 Android 服务信息" }));
    const field = screen.getByLabelText("系统服务名称");
    for (const text of ["b", "ba", "bat", "batt", "batte", "batter", "battery"])
      fireEvent.change(field, { target: { value: text } });
    fireEvent.click(screen.getByRole("button", { name: "添加执行步骤" }));
    act(() => applyQueued());
    const steps = latest.graph.nodes.filter((n) => n.kind.type === "operation");
    expect(steps.map(serviceOf)).toEqual([
      { source: "constant", value: { type: "string", value: "battery" } },
      { source: "constant", value: { type: "string", value: "" } },
    ]);
  });
});
