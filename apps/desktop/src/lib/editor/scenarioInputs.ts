// Scenario inputs follow the case calls: every required input of a called case version without a
// default becomes a scenario input named after the call's instance.

import type { CaseAsset, RuntimeValueRef, ScenarioDefinition, ValueSchema } from "../types";
import { putEntry } from "../keyedMap";

const copy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

export function synchronizeScenarioInputs(
  definition: ScenarioDefinition,
  cases: readonly CaseAsset[],
): ScenarioDefinition {
  const inputs: { [key: string]: ValueSchema } = {};
  const nodes = definition.graph.nodes.map((node) => {
    if (node.kind.type !== "case_call") return node;
    const { case_ref, instance_id } = node.kind;
    const called = cases
      .find((a) => a.id === case_ref.case_id)
      ?.versions.find((v) => v.case_definition.version === case_ref.version)?.case_definition;
    if (!called) return node;
    const callInputs: { [key: string]: RuntimeValueRef } = {};
    for (const [key, schema] of Object.entries(called.inputs)) {
      if (schema.default !== undefined && schema.default !== null) {
        putEntry(callInputs, key, { source: "constant", value: copy(schema.default) });
      } else if (schema.required) {
        const scenarioKey = `${instance_id}__${key}`;
        putEntry(callInputs, key, { source: "scenario_input", key: scenarioKey });
        putEntry(inputs, scenarioKey, { ...copy(schema), title: `${node.title} · ${schema.title || key}` });
      }
    }
    return { ...node, kind: { ...node.kind, inputs: callInputs, sf_checks: copy(called.sf_coverage) } };
  });
  return { ...definition, inputs, graph: { ...definition.graph, nodes } };
}
