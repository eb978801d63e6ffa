// The parts of the AI case generator: the service settings, the prompt, the read-only preview of
// the drafted case with its flow, and the overlay while a request runs.

import { AlertTriangle, Bot, LoaderCircle } from "lucide-react";
import { ReactFlowProvider, type Edge } from "@xyflow/react";
import { useMemo } from "react";
import {
  byteText,
  DEEPSEEK_MODELS,
  elapsedText,
  GENERIC_BASE_URL,
  PROMPT_LIMIT,
  sizeReduction,
  tokenText,
} from "../../lib/aiGenerator";
import { layoutCaseGraph } from "../../lib/graph/caseGraphLayout";
import type { AiProvider, CaseDefinition, GeneratedCasePreview } from "../../lib/types";
import { InlineError } from "../baseline/DialogFrame";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { toCanvasNode, toFlowEdge, WorkflowGraphSurface } from "../graph/WorkflowGraphCanvas";
import type { AiCaseGeneratorState } from "./useAiCaseGenerator";

export function GraphPreview(props: { definition: CaseDefinition }) {
  const { graph } = props.definition;
  const layout = useMemo(() => layoutCaseGraph(graph), [graph]);
  const conditions = new Set(graph.nodes.filter((n) => n.kind.type === "condition").map((n) => n.id));
  const nodes = graph.nodes.map((n) => toCanvasNode(n, layout[n.id] ?? { x: 0, y: 0 }, false));
  const edges: Edge[] = graph.edges.map((e, i) => {
    const edge = toFlowEdge(e, i, {
      fromCondition: false,
      parallel: false,
      sharedTerminal: false,
      selected: false,
      readOnly: true,
    });
    return conditions.has(e.from) && e.branch !== null
      ? { ...edge, label: e.branch ? "条件成立" : "条件不成立" }
      : edge;
  });
  return (
    <div className="ai-graph-preview" aria-label="流程预览">
      <ReactFlowProvider>
        <WorkflowGraphSurface nodes={nodes} edges={edges} disabled fitView />
      </ReactFlowProvider>
    </div>
  );
}

export function AiSettingsForm(props: { state: AiCaseGeneratorState }) {
  const {
    stored,
    keyStored,
    form,
    setForm,
    changeProvider,
    deepSeek,
    apiKey,
    setApiKey,
    busy,
    deleteKey,
    saveSettings,
  } = props.state;
  return (
    <details className="ai-settings" open={!stored?.has_api_key || !stored?.model}>
      <summary>
        <strong>AI 服务设置</strong>
        <span className={`badge ${keyStored ? "tone-pass" : "tone-warning"}`}>
          {keyStored ? "密钥已保存到本机" : "配置尚未保存"}
        </span>
      </summary>
      <div className="ai-settings-grid">
        <label className="field">
          <span className="field-label">服务类型</span>
          <VessamondSelect
            aria-label="服务类型"
            value={form.provider}
            onChange={(e) => changeProvider(e.target.value as AiProvider)}
          >
            <option value="open_ai_compatible">OpenAI 兼容服务</option>
            <option value="deep_seek">DeepSeek（严格工具模式）</option>
          </VessamondSelect>
        </label>
        <label className="field">
          <span className="field-label">Base URL</span>
          <input
            className="mono"
            value={form.baseUrl}
            readOnly={deepSeek}
            placeholder={GENERIC_BASE_URL}
            onChange={(e) => setForm({ ...form, baseUrl: e.target.value })}
          />
        </label>
        <label className="field">
          <span className="field-label">模型 ID</span>
          {deepSeek ? (
            <VessamondSelect
              aria-label="模型 ID"
              value={form.model}
              onChange={(e) => setForm({ ...form, model: e.target.value })}
            >
              {DEEPSEEK_MODELS.map((m) => (
                <option key={m} value={m}>
                  {m}
                </option>
              ))}
            </VessamondSelect>
          ) : (
            <input
              className="mono"
              value={form.model}
              placeholder="服务支持的模型 ID"
              onChange={(e) => setForm({ ...form, model: e.target.value })}
            />
          )}
        </label>
        <label className="field">
          <span className="field-label">API Key</span>
          <input
            type="password"
            autoComplete="new-password"
            value={apiKey}
            placeholder={keyStored ? "已保存到本机；留空保持不变" : "保存到本地应用数据目录"}
            onChange={(e) => setApiKey(e.target.value)}
          />
        </label>
      </div>
      <p className="muted small">
        API Key 保存在系统的密钥服务（Secret Service）中，不写入工作区数据库、不记录日志，也不会在界面重新显示。
      </p>
      {deepSeek && (
        <p className="muted small">
          配置显示官方 OpenAI Base URL；发送严格 Function Calling 时由后端追加官方要求的 <code>/beta</code>{" "}
          路径。不会降级到普通 JSON Output。
        </p>
      )}
      <div className="ai-settings-actions">
        {keyStored && (
          <button
            type="button"
            className="button danger-ghost"
            disabled={busy !== null}
            onClick={() => void deleteKey()}
          >
            删除密钥
          </button>
        )}
        <button
          type="button"
          className="button"
          disabled={busy !== null || form.baseUrl.trim() === "" || form.model.trim() === ""}
          onClick={() => void saveSettings()}
        >
          {busy === "settings" ? "正在保存…" : "保存设置"}
        </button>
      </div>
    </details>
  );
}

export function AiPromptForm(props: { state: AiCaseGeneratorState }) {
  const { prompt, setPrompt, error } = props.state;
  return (
    <>
      <label className="field ai-prompt">
        <span className="field-label">生成要求</span>
        <textarea
          rows={5}
          maxLength={PROMPT_LIMIT}
          value={prompt}
          placeholder="例如：检查 com.demo 是否已安装；已安装则通过，否则未通过。"
          onChange={(e) => setPrompt(e.target.value)}
        />
        <span className="muted small ai-counter">{prompt.length} / 8,000 字符</span>
      </label>
      <InlineError text={error} />
    </>
  );
}

/** The prompt's action, kept in the dialog's fixed footer so that it is never cut by the scrolling body. */
export function AiGenerateActions(props: { state: AiCaseGeneratorState }) {
  const { prompt, busy, current, stored, generate } = props.state;
  return (
    <div className="ai-generate-row">
      <span className="muted small">
        仅生成预览，不会自动执行或写入流程库。生成没有应用层时间上限，等待时间仅用于展示。
      </span>
      <button
        type="button"
        className="button primary"
        disabled={busy !== null || prompt.trim() === "" || !current || !stored?.has_api_key}
        onClick={() => void generate()}
      >
        <Bot size={16} aria-hidden="true" />
        {busy === "generate" ? "正在生成并校验…" : "生成预览"}
      </button>
    </div>
  );
}

export function AiCasePreview(props: { state: AiCaseGeneratorState; preview: GeneratedCasePreview }) {
  const { preview } = props;
  const { error } = props.state;
  const d = preview.definition;
  const operationSteps = d.graph.nodes.flatMap((n) =>
    n.kind.type === "operation" ? [{ id: n.id, title: n.title, operation: n.kind.operation }] : [],
  );
  return (
    <div className="ai-preview">
      <header>
        <span className="eyebrow">只读预览</span>
        <h3>{d.name}</h3>
        <p className="muted">{d.description || "暂无说明"}</p>
        <span className="pill">
          {d.graph.nodes.length} 个节点 · {d.graph.edges.length} 条连线 · {d.cleanup.length} 个清理步骤
        </span>
      </header>
      <dl className="ai-docs">
        {(
          [
            ["核例作用", d.documentation.purpose],
            ["测试准备", d.documentation.preparation],
            ["测试方法", d.documentation.method],
            ["常见问题", d.documentation.common_issues],
          ] as const
        ).map(([label, text]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{text}</dd>
          </div>
        ))}
      </dl>
      {preview.high_risk_nodes.length > 0 && (
        <div className="warning-box" role="note">
          <AlertTriangle size={16} aria-hidden="true" />
          <span>
            <strong>包含高风险脚本或系统命令</strong>
            风险节点：{preview.high_risk_nodes.join("、")}。当前只会保存为草稿，不会自动执行；发布仍需确认内容哈希。
          </span>
        </div>
      )}
      <GraphPreview definition={d} />
      <details className="ai-params">
        <summary>查看生成参数、重试与清理内容</summary>
        <pre>{JSON.stringify({ steps: operationSteps, cleanup: d.cleanup }, null, 2)}</pre>
      </details>
      <dl className="ai-figures">
        {(
          [
            ["模型", preview.model],
            ["生成模式", preview.used_chat_fallback ? "聊天 JSON + 本地严格校验" : "供应商严格输出"],
            ["输入 Token", tokenText(preview.usage?.prompt_tokens)],
            ["输出 Token", tokenText(preview.usage?.completion_tokens)],
            ["总 Token", tokenText(preview.usage?.total_tokens)],
            ["紧凑 / 展开", `${byteText(preview.compact_bytes)} / ${byteText(preview.expanded_bytes)}`],
            ["体积下降", `${sizeReduction(preview.compact_bytes, preview.expanded_bytes)}%`],
          ] as const
        ).map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      <InlineError text={error} />
    </div>
  );
}

export function AiPreviewActions(props: { state: AiCaseGeneratorState; onCancel: () => void }) {
  const { busy, setPreview, setError, save } = props.state;
  return (
    <div className="ai-preview-actions">
      <button
        type="button"
        className="button"
        disabled={busy !== null}
        onClick={() => {
          setPreview(null);
          setError(null);
        }}
      >
        返回修改
      </button>
      <button type="button" className="button" disabled={busy !== null} onClick={props.onCancel}>
        取消，不保存
      </button>
      <button type="button" className="button primary" disabled={busy !== null} onClick={() => void save()}>
        {busy === "save" ? "正在保存…" : "确认保存草稿并编辑"}
      </button>
    </div>
  );
}

export function AiWaitOverlay(props: { running: NonNullable<AiCaseGeneratorState["running"]>; onAbort: () => void }) {
  const { running } = props;
  return (
    <div className="ai-overlay" role="status">
      <LoaderCircle size={28} className="spin" aria-hidden="true" />
      <strong>{running.abortRequested ? "正在中止 AI 生成…" : "正在生成并校验 Case"}</strong>
      <span className="muted">
        {running.abortRequested
          ? "正在停止网络请求，请稍候…"
          : `已等待 ${elapsedText(running.elapsed)}；生成没有应用层时间上限。`}
      </span>
      <button type="button" className="button" disabled={running.abortRequested} onClick={props.onAbort}>
        {running.abortRequested ? "正在中止…" : "手动中止"}
      </button>
    </div>
  );
}
