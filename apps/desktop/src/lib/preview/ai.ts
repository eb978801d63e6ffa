// Preview rows of the AI case generator: settings, keys by base address and a fixed draft.

import { GENERIC_BASE_URL } from "../aiGenerator";
import { runtimeValueFromJson } from "../runtimeValues";
import type { AiSettingsView, CaseDefinition, CaseGraph, GeneratedCasePreview, WorkspaceBootstrap } from "../types";
import { clone, draftAsset, refuse, type Rows } from "./rows";

const GENERATION_DELAY_MS = 120;

let settings: AiSettingsView = startSettings();
const keyedAddresses = new Set<string>();

function startSettings(): AiSettingsView {
  return { provider: "open_ai_compatible", base_url: GENERIC_BASE_URL, model: "", has_api_key: false };
}

export function resetAiPreview(): void {
  settings = startSettings();
  keyedAddresses.clear();
}

function draftCase(prompt: string): { definition: CaseDefinition; script: boolean } {
  const script = /脚本|shell|命令/i.test(prompt);
  const step = script
    ? {
        id: "run_script",
        title: "执行脚本",
        kind: {
          type: "operation" as const,
          operation: {
            operation_id: "script.execute",
            version: 1,
            inputs: {
              target: { source: "constant" as const, value: runtimeValueFromJson("device") },
              content: { source: "constant" as const, value: runtimeValueFromJson("echo ok") },
            },
            timeout_ms: null,
            on_failure: "continue" as const,
            retry: null,
          },
        },
      }
    : { id: "wait_100", title: "等待 100 毫秒", kind: { type: "wait" as const, duration_ms: 100 } };
  const graph: CaseGraph = {
    nodes: [
      { id: "start", title: "开始", kind: { type: "start" } },
      step,
      {
        id: "conclusion",
        title: "检查完成",
        kind: {
          type: "conclusion",
          conclusion: { status: "PASS", summary: "检查完成", details: "", actual: null, expected: null },
        },
      },
    ],
    edges: [
      { from: "start", to: step.id, branch: null },
      { from: step.id, to: "conclusion", branch: null },
    ],
    layout: {},
  };
  return {
    script,
    definition: {
      schema_version: 18,
      id: crypto.randomUUID(),
      name: script ? "AI 脚本检查" : "AI 生成核例",
      description: prompt.slice(0, 120),
      documentation: {
        purpose: script ? "验证脚本执行结果是否符合生成要求。" : "验证等待后的目标状态是否符合生成要求。",
        preparation: "连接目标设备，并确认生成要求中涉及的运行环境已经准备完成。",
        method: script ? "在目标设备执行脚本并检查输出，随后形成检查结论。" : "等待指定时间后确认流程可以正常完成。",
        common_issues: "异常时检查设备连接、输入参数、执行权限和证据输出。",
      },
      version: "0.1.0",
      inputs: {},
      sf_coverage: [],
      variables: {},
      outputs: {},
      graph,
      cleanup: [],
      total_timeout_ms: null,
      tags: [],
    },
  };
}

type AsyncRows = {
  generate_case_with_ai: (args: { prompt: string; requestId: string }) => Promise<GeneratedCasePreview>;
};

export function aiRows(ws: () => WorkspaceBootstrap): Omit<Rows, "generate_case_with_ai"> & AsyncRows {
  return {
    get_ai_settings: () => clone(settings),
    save_ai_settings: ({ provider, baseUrl, model, apiKey }) => {
      const address = baseUrl.trim().replace(/\/$/, "");
      if (apiKey) keyedAddresses.add(address);
      settings = { provider, base_url: address, model: model.trim(), has_api_key: keyedAddresses.has(address) };
      return clone(settings);
    },
    delete_ai_api_key: () => {
      keyedAddresses.delete(settings.base_url);
      settings = { ...settings, has_api_key: false };
      return clone(settings);
    },
    generate_case_with_ai: async ({ prompt }) => {
      if (!settings.has_api_key || settings.model === "") refuse("请先配置模型 ID 和 API Key");
      await new Promise((resolve) => setTimeout(resolve, GENERATION_DELAY_MS));
      const { definition, script } = draftCase(prompt);
      return {
        definition,
        model: settings.model,
        usage: { prompt_tokens: 240, completion_tokens: 96, total_tokens: 336 },
        compact_bytes: script ? 224 : 142,
        expanded_bytes: 812,
        high_risk_nodes: [],
        used_chat_fallback: false,
      };
    },
    save_generated_case: ({ definition }) => {
      const w = ws();
      for (const coverage of definition.sf_coverage) {
        if (!w.sf_definitions.some((s) => s.sf_id === coverage.sf_id)) refuse(`公共 SF 库中不存在 ${coverage.sf_id}`);
      }
      if (w.cases.some((a) => a.id === definition.id)) refuse("AI 生成的核例 ID 已存在，已拒绝覆盖");
      w.cases.unshift(draftAsset(definition));
      return clone(definition);
    },
  };
}
