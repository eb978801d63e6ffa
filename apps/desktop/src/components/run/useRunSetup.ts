// State of the run area's setup form: the chosen target, its project, inputs, device, operator
// and market, with the market preview of the chosen project and device.

import { useEffect, useMemo, useState } from "react";
import { failureText } from "../../lib/errors";
import {
  eligibleProjects,
  initialTargetKeys,
  projectGaps,
  publishedBaselines,
  publishedCases,
  publishedScenarios,
  requiredSfIds,
  requiresProject,
  targetInputSchemas,
  targetName,
  type SelectedTarget,
} from "../../lib/runArea";
import { initialRuntimeInputs, type RuntimeInputs } from "../../lib/runtimeValues";
import type { MarketResolutionPreview, RunTarget, WorkspaceBootstrap } from "../../lib/types";
import { requestKey, useKeyedRequest } from "../../lib/useKeyedRequest";
import { workspaceBackend } from "../../lib/workspaceBackend";

export type TargetType = "scenario" | "case";

export function useRunSetup(workspace: WorkspaceBootstrap, initialTarget: RunTarget | null) {
  const scenarios = publishedScenarios(workspace.scenarios);
  const cases = publishedCases(workspace.cases);
  const baselines = publishedBaselines(workspace.project_baselines);

  const [targetType, setTargetType] = useState<TargetType>(
    () => initialTarget?.type ?? (scenarios.length > 0 ? "scenario" : "case"),
  );
  const [targetKey, setTargetKey] = useState(() => {
    const keys = initialTargetKeys(initialTarget, scenarios, cases);
    if (initialTarget?.type === "case") return keys.caseKey;
    return keys.scenarioKey || keys.caseKey;
  });
  const [targetQuery, setTargetQuery] = useState("");
  const [deviceSerial, setDeviceSerial] = useState(
    () => workspace.devices.find((d) => d.state === "device")?.serial ?? "",
  );
  const [operator, setOperator] = useState("");
  const [projectKey, setProjectKey] = useState("");
  const [marketOverride, setMarketOverride] = useState("");
  const [inputs, setInputs] = useState<RuntimeInputs>({});

  // A new initial target (a "去运行" from a library) selects it.
  useEffect(() => {
    const target = initialTarget;
    if (!target) return;
    const keys = initialTargetKeys(target, scenarios, cases);
    setTargetType(target.type);
    setTargetKey(target.type === "case" ? keys.caseKey : keys.scenarioKey);
  }, [initialTarget]); // eslint-disable-line react-hooks/exhaustive-deps

  const selected: SelectedTarget = useMemo(() => {
    if (targetType === "scenario") {
      const item = scenarios.find((s) => s.key === targetKey) ?? scenarios[0];
      return item ? { type: "scenario", item } : null;
    }
    const item = cases.find((c) => c.key === targetKey) ?? cases[0];
    return item ? { type: "case", item } : null;
  }, [targetType, targetKey, scenarios, cases]);

  const required = requiredSfIds(selected);
  const eligible = eligibleProjects(baselines, required);
  const project = baselines.find((b) => b.asset.id === projectKey) ?? null;
  const selectionKey = selected ? `${selected.type}:${selected.item.key}` : "";

  // Keep the chosen device while it is still connected.
  const readySerials = workspace.devices
    .filter((d) => d.state === "device")
    .map((d) => d.serial)
    .join("|");
  useEffect(() => {
    setDeviceSerial((current) =>
      readySerials.split("|").includes(current) && current ? current : (readySerials.split("|")[0] ?? ""),
    );
  }, [readySerials]);

  // A new target: its initial inputs, its project and no market override.
  useEffect(() => {
    if (!selected) return;
    if (selected.type === "scenario") {
      const scenario = selected.item.latest.scenario;
      setInputs(initialRuntimeInputs(scenario.inputs));
      const own = eligible.find((b) => b.asset.id === scenario.project_baseline_id);
      setProjectKey(own?.asset.id ?? eligible[0]?.asset.id ?? "");
    } else {
      setInputs(initialRuntimeInputs(selected.item.latest.case_definition.inputs));
      setProjectKey("");
    }
    setMarketOverride("");
  }, [selectionKey]); // eslint-disable-line react-hooks/exhaustive-deps

  // The market preview of the chosen project and device; a failure is shown as its issue.
  const marketPreview = useKeyedRequest(
    project && deviceSerial ? requestKey(project.asset.id, project.latest.baseline.version, deviceSerial) : null,
    () =>
      workspaceBackend
        .previewMarketResolution({
          baselineId: project!.asset.id,
          baselineVersion: project!.latest.baseline.version,
          deviceSerial,
        })
        .catch((failure: unknown): MarketResolutionPreview => ({
          market_property: project!.latest.baseline.market_property,
          detected_value: null,
          matched_variant_id: null,
          matched_variant_name: null,
          issue: failureText(failure),
        })),
  ).data;

  return {
    scenarios,
    cases,
    targetType,
    /** Another tab: its first item, with the search cleared. */
    chooseType: (type: TargetType) => {
      setTargetType(type);
      setTargetQuery("");
      setTargetKey((type === "scenario" ? scenarios[0]?.key : cases[0]?.key) ?? "");
    },
    setTargetKey,
    targetQuery,
    setTargetQuery,
    selected,
    name: targetName(selected),
    required,
    eligible,
    gaps: projectGaps(baselines, required),
    needsProject: requiresProject(selected),
    project,
    projectKey,
    /** Another project: no market override. */
    chooseProject: (key: string) => {
      setProjectKey(key);
      setMarketOverride("");
    },
    schemas: targetInputSchemas(selected),
    inputs,
    setInputs,
    deviceSerial,
    setDeviceSerial,
    operator,
    setOperator,
    marketOverride,
    setMarketOverride,
    marketPreview,
  };
}

export type RunSetup = ReturnType<typeof useRunSetup>;
