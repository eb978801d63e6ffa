// The column beside the case builder's list or canvas in which the selected node is configured.

import { ChevronDown, ChevronRight, Plus, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { conclusionStatusLabel } from "../../lib/displayLabels";
import { nodePresentation, operationNode, valueText } from "../../lib/editor/caseBuilderOps";
import {
  availableOperations,
  expectedEmptyValue,
  expectedText,
  OPERATORS_BY_TYPE,
  operationOutputSchemas,
  operatorLabel,
  OUTCOME_CHOICES,
  readRules,
  UNARY,
  VALUE_TYPE_LABELS,
  writeRule,
  writeRules,
  type Rule,
} from "../../lib/editor/conditionRules";
import { runtimeValueFromJson, runtimeValueToJson } from "../../lib/runtimeValues";
import type {
  CaseDefinition,
  CaseNode,
  CleanupStep,
  ConclusionStatus,
  OperationDescriptor,
  OperationSpec,
  ProjectFeatureSpec,
  RetryPolicy,
  RuntimeCondition,
  RuntimeValueRef,
  ScriptInterpreter,
  ValueSchema,
  ValueType,
  WorkflowEdge,
} from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { ScriptEditorLauncher } from "../script/ScriptEditorLauncher";

const STATUSES: ConclusionStatus[] = ["PASS", "FAIL", "BLOCKED", "NOT_APPLICABLE", "ERROR", "WARNING"];
const FIXED_CHOICES: Record<string, Record<string, [string, string][]>> = {
  "script.execute": {
    interpreter: [
      ["shell", "Shell（Android 默认）"],
      ["bash", "Bash"],
      ["python3", "Python 3"],
      ["node", "Node.js"],
    ],
    target: [
      ["host", "本机"],
      ["device", "Android 设备"],
    ],
  },
};
for (const id of ["file.read", "path.exists", "shell.execute"]) FIXED_CHOICES[id] = { target: FIXED_CHOICES["script.execute"]!.target! };

export type BuilderView = "structured" | "canvas";

export interface NodeInspectorProps {
  node: CaseNode | null;
  catalogue: readonly OperationDescriptor[];
  projectFeatures: readonly ProjectFeatureSpec[];
  nodes: readonly CaseNode[];
  edges: readonly WorkflowEdge[];
  readOnly: boolean;
  view: BuilderView;
  onChangeNode: (node: CaseNode) => void;
  onDeleteNode?: (() => void) | undefined;
  deleteReason?: string | undefined;
  onSetBranch?: (index: number, branch: boolean | null) => void;
  onDeleteEdge?: (index: number) => void;
}

function Section(props: { title: string; note: string; children: React.ReactNode }) {
  return (
    <section className="inspector-section">
      <header>
        <h4>{props.title}</h4>
        <span className="muted">{props.note}</span>
      </header>
      {props.children}
    </section>
  );
}

export function NodeInspector(props: NodeInspectorProps) {
  const [tab, setTab] = useState<"content" | "links">("content");
  const nodeId = props.node?.id;
  useEffect(() => setTab("content"), [nodeId]);
  const node = props.node;
  if (!node) {
    return (
      <aside className="node-inspector empty">
        <strong>选择一个节点</strong>
        <p className="muted">节点配置、连接关系和技术信息会显示在这里。</p>
      </aside>
    );
  }
  const presentation = nodePresentation(node, props.catalogue);
  const ro = props.readOnly;
  return (
    <aside className="node-inspector" aria-label="节点检查器">
      <header className="inspector-head">
        <span className={`inspector-kind kind-${node.kind.type}`}>{presentation.kindLabel}</span>
        <h3 className="clamp">{node.title || node.id}</h3>
        <p className="muted">{ro ? "当前为已发布只读版本；以下内容用于查看，不会修改版本快照。" : presentation.description}</p>
      </header>
      <div className="inspector-tabs" role="tablist" aria-label={ro ? "节点查看区域" : "节点编辑区域"}>
        <button type="button" role="tab" aria-selected={tab === "content"} className={tab === "content" ? "active" : ""} onClick={() => setTab("content")}>
          {ro ? "内容" : "配置"}
        </button>
        <button type="button" role="tab" aria-selected={tab === "links"} className={tab === "links" ? "active" : ""} onClick={() => setTab("links")}>
          连接与信息
        </button>
      </div>
      <div className="inspector-body">{tab === "content" ? <ContentTab {...props} node={node} /> : <LinksTab {...props} node={node} />}</div>
      <footer className="inspector-foot">
        {props.onDeleteNode && !ro ? (
          <button type="button" className="button danger-ghost compact" onClick={props.onDeleteNode}>
            <Trash2 size={14} aria-hidden="true" />
            删除节点
          </button>
        ) : (
          <span className="muted">
            {ro ? "当前版本为只读" : node.kind.type === "start" ? "开始节点不可删除" : props.deleteReason ?? (props.view === "structured" ? "当前拓扑调整请使用画布" : "此节点不可删除")}
          </span>
        )}
        <small className="muted">{ro ? "点击顶部“编辑”后即可修改节点。" : "修改进入当前草稿，使用顶部“保存”统一保存。"}</small>
      </footer>
    </aside>
  );
}

function ContentTab(props: NodeInspectorProps & { node: CaseNode }) {
  const { node, readOnly: ro } = props;
  if (node.kind.type === "start") return <p className="muted">开始节点是固定流程入口，不包含可编辑配置。</p>;
  const kind = node.kind;
  return (
    <>
      <Section title="基本信息" note="两种视图使用同一个节点标题">
        <label className="field">
          <span className="field-label">节点标题</span>
          <input value={node.title} disabled={ro} onChange={(e) => props.onChangeNode({ ...node, title: e.target.value })} />
        </label>
      </Section>
      {kind.type === "operation" && <OperationForm {...props} node={node} operation={kind.operation} />}
      {kind.type === "condition" && <ConditionForm {...props} node={node} />}
      {kind.type === "wait" && (
        <Section title="等待设置" note="等待完成后继续后续步骤">
          <label className="field">
            <span className="field-label">等待时间（毫秒）</span>
            <input
              type="number"
              min={0}
              value={kind.duration_ms}
              disabled={ro}
              onChange={(e) => props.onChangeNode({ ...node, kind: { type: "wait", duration_ms: Math.max(0, Number(e.target.value) || 0) } })}
            />
          </label>
        </Section>
      )}
      {kind.type === "conclusion" && (
        <Section title="检查结果" note="只有结论节点会产生通过、未通过等最终结果">
          <label className="field">
            <span className="field-label">检查结果</span>
            <VessamondSelect
              aria-label="检查结果"
              value={kind.conclusion.status}
              disabled={ro}
              onChange={(e) => props.onChangeNode({ ...node, kind: { ...kind, conclusion: { ...kind.conclusion, status: e.target.value as ConclusionStatus } } })}
            >
              {STATUSES.map((s) => (
                <option key={s} value={s}>
                  {conclusionStatusLabel(s)}
                </option>
              ))}
            </VessamondSelect>
          </label>
          <label className="field">
            <span className="field-label">结论摘要</span>
            <input
              value={kind.conclusion.summary}
              disabled={ro}
              onChange={(e) => props.onChangeNode({ ...node, kind: { ...kind, conclusion: { ...kind.conclusion, summary: e.target.value } } })}
            />
          </label>
          <label className="field">
            <span className="field-label">详细说明</span>
            <textarea
              rows={3}
              value={kind.conclusion.details}
              disabled={ro}
              onChange={(e) => props.onChangeNode({ ...node, kind: { ...kind, conclusion: { ...kind.conclusion, details: e.target.value } } })}
            />
          </label>
        </Section>
      )}
      {kind.type === "unresolved" && (
        <div className="inspector-warning" role="alert">
          <strong>未解决的转换步骤</strong>
          <span>来源：{kind.source_kind}</span>
          <pre>{kind.details}</pre>
          <span>请在画布中删除此节点，并用受支持的原子检查能力重建；解决前不能发布或运行。</span>
        </div>
      )}
    </>
  );
}

function inputText(ref: RuntimeValueRef | undefined): string {
  if (!ref || ref.source !== "constant") return "";
  const v = ref.value;
  if (v.type === "list") return v.value.map((item) => valueText(item)).join("\n");
  if (v.type === "object") return JSON.stringify(JSON.parse(JSON.stringify(v.value ? Object.fromEntries(Object.entries(v.value).map(([k, x]) => [k, valueText(x)])) : {})), null, 2);
  return valueText(v);
}

function parseInput(schema: ValueSchema, text: string): unknown {
  switch (schema.value_type) {
    case "number": {
      const n = Number(text);
      return Number.isFinite(n) && text.trim() !== "" ? n : 0;
    }
    case "boolean":
      return text === "true";
    case "list":
      return text.split(/\r?\n/).filter((line) => line !== "");
    case "object":
      try {
        const parsed: unknown = JSON.parse(text);
        return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
      } catch {
        return {};
      }
    default:
      return text;
  }
}

const constantOf = (value: unknown): RuntimeValueRef => ({ source: "constant", value: runtimeValueFromJson(value) });

function constantJson(ref: RuntimeValueRef | undefined): unknown {
  return ref?.source === "constant" ? runtimeValueToJson(ref.value) : undefined;
}

function scriptInterpreter(operation: OperationSpec): ScriptInterpreter {
  const ref = operation.inputs.interpreter;
  const value = operation.operation_id === "script.execute" ? constantJson(ref) : undefined;
  return typeof value === "string" && ["shell", "bash", "python3", "node"].includes(value) ? (value as ScriptInterpreter) : "shell";
}

/** The form fields of one step's operation: inputs (or the manual task form) and, but for manual tasks, the execution policy. */
export function StepFields(props: {
  operation: OperationSpec;
  descriptor: OperationDescriptor | undefined;
  stepRef: string;
  title: string;
  readOnly: boolean;
  projectFeatures: readonly ProjectFeatureSpec[];
  withOutputs?: boolean;
  onOperation: (operation: OperationSpec) => void;
}) {
  const { operation, descriptor, readOnly: ro } = props;
  const setInput = (key: string, value: unknown) => props.onOperation({ ...operation, inputs: { ...operation.inputs, [key]: constantOf(value) } });
  return (
    <>
      {descriptor?.id === "project.feature.read" ? (
        <Section title="项目特性" note="运行预检会从项目市场或本次人工确认中解析">
          <label className="field">
            <span className="field-label">读取特性</span>
            <VessamondSelect
              aria-label="读取项目特性"
              value={operation.inputs.value?.source === "project_feature" ? operation.inputs.value.key : ""}
              disabled={ro}
              onChange={(e) => props.onOperation({ ...operation, inputs: { ...operation.inputs, value: { source: "project_feature", key: e.target.value } } })}
            >
              <option value="">请选择公共项目特性</option>
              {props.projectFeatures.map((f) => (
                <option key={f.key} value={f.key}>
                  {f.name}
                </option>
              ))}
            </VessamondSelect>
          </label>
        </Section>
      ) : descriptor?.id === "manual.task" ? (
        <ManualTaskForm operation={operation} readOnly={ro} setInput={setInput} />
      ) : (
        descriptor && (
          <Section title="输入参数" note="运行这个能力需要的参数">
            {Object.entries(descriptor.inputs).map(([key, schema]) => (
              <InputField key={key} inputKey={key} schema={schema} descriptor={descriptor} operation={operation} title={props.title} readOnly={ro} setInput={setInput} />
            ))}
          </Section>
        )
      )}
      {props.withOutputs && descriptor && (
        <Section title="输出预览" note="后续判断可引用这些结构化字段">
          <ul className="inspector-outputs">
            {Object.entries(descriptor.outputs).map(([key, schema]) => (
              <li key={key}>
                <code>{key}</code>
                <span>{schema.title || key}</span>
                <span className="muted">{VALUE_TYPE_LABELS[schema.value_type]}</span>
              </li>
            ))}
          </ul>
        </Section>
      )}
      {descriptor?.id !== "manual.task" && (
        <ExecutionPolicy operation={operation} descriptor={descriptor} stepRef={props.stepRef} readOnly={ro} onOperation={props.onOperation} />
      )}
    </>
  );
}

function InputField(props: {
  inputKey: string;
  schema: ValueSchema;
  descriptor: OperationDescriptor;
  operation: OperationSpec;
  title: string;
  readOnly: boolean;
  setInput: (key: string, value: unknown) => void;
}) {
  const { inputKey: key, schema, descriptor, operation, readOnly: ro, setInput } = props;
  const label = schema.title || key;
  const choices = FIXED_CHOICES[descriptor.id]?.[key];
  const text = inputText(operation.inputs[key]);
  if (choices) {
    return (
      <label className="field">
        <span className="field-label">{label}</span>
        <VessamondSelect aria-label={label} value={choices.some(([v]) => v === text) ? text : choices[0]![0]} disabled={ro} onChange={(e) => setInput(key, e.target.value)}>
          {choices.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </VessamondSelect>
      </label>
    );
  }
  if (schema.value_type === "string" && /脚本|content/i.test(label)) {
    return (
      <div className="field">
        <span className="field-label">{label}</span>
        <ScriptEditorLauncher content={text} interpreter={scriptInterpreter(operation)} readOnly={ro} title={props.title} onChange={(content) => setInput(key, content)} />
      </div>
    );
  }
  const tall = schema.value_type === "string" && /命令|脚本|command|content/i.test(label);
  return (
    <label className="field">
      <span className="field-label">{label}</span>
      <textarea
        aria-label={label}
        rows={tall ? 5 : 1}
        disabled={ro}
        value={text}
        className={tall ? "mono" : ""}
        placeholder={schema.value_type === "list" ? "每行一个值" : undefined}
        onChange={(e) => setInput(key, parseInput(schema, e.target.value))}
      />
    </label>
  );
}

const TASK_TYPES: [string, string][] = [
  ["action", "人工操作"],
  ["confirmation", "人工确认"],
  ["data_entry", "数据录入"],
];
const RESPONSE_TYPES: [string, string][] = [
  ["none", "无需额外数据"],
  ["string", "文本"],
  ["number", "数字"],
  ["boolean", "是 / 否"],
  ["object", "结构化对象"],
  ["list", "列表"],
];

function ManualTaskForm(props: { operation: OperationSpec; readOnly: boolean; setInput: (key: string, value: unknown) => void }) {
  const { operation, readOnly: ro, setInput } = props;
  const read = (key: string) => constantJson(operation.inputs[key]);
  const textOr = (key: string, fallback: string) => {
    const v = read(key);
    return typeof v === "string" ? v : fallback;
  };
  const kinds = Array.isArray(read("allowedEvidenceKinds")) ? (read("allowedEvidenceKinds") as unknown[]).filter((k): k is string => typeof k === "string") : [];
  const minimum = read("minimumAttachments");
  const toggleKind = (kind: string, on: boolean) => setInput("allowedEvidenceKinds", on ? [...kinds.filter((k) => k !== kind), kind] : kinds.filter((k) => k !== kind));
  return (
    <Section title="人工任务" note="执行将在这里暂停，提交结果后继续">
      <div className="inspector-grid two">
        <label className="field">
          <span className="field-label">任务类型</span>
          <VessamondSelect aria-label="人工任务类型" value={textOr("taskType", "confirmation")} disabled={ro} onChange={(e) => setInput("taskType", e.target.value)}>
            {TASK_TYPES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </VessamondSelect>
        </label>
        <label className="field">
          <span className="field-label">响应数据</span>
          <VessamondSelect aria-label="人工响应数据类型" value={textOr("responseType", "none")} disabled={ro} onChange={(e) => setInput("responseType", e.target.value)}>
            {RESPONSE_TYPES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </VessamondSelect>
        </label>
      </div>
      <label className="field">
        <span className="field-label">操作说明</span>
        <textarea aria-label="人工任务操作说明" rows={4} disabled={ro} value={textOr("instructions", "")} onChange={(e) => setInput("instructions", e.target.value)} />
      </label>
      <label className="field">
        <span className="field-label">预期标准</span>
        <textarea aria-label="人工任务预期标准" rows={3} disabled={ro} value={textOr("criteria", "")} onChange={(e) => setInput("criteria", e.target.value)} />
      </label>
      <fieldset className="inspector-evidence">
        <legend className="field-label">证据要求</legend>
        <label className="check">
          <input type="checkbox" disabled={ro} checked={read("commentRequired") === true} onChange={(e) => setInput("commentRequired", e.target.checked)} />
          必须填写备注
        </label>
        <label className="field">
          <span className="field-label">最少附件数</span>
          <input
            type="number"
            min={0}
            aria-label="人工任务最少附件数"
            disabled={ro}
            value={typeof minimum === "number" ? minimum : 0}
            onChange={(e) => setInput("minimumAttachments", Math.max(0, Number(e.target.value) || 0))}
          />
        </label>
        <div className="inspector-checks">
          <label className="check">
            <input type="checkbox" disabled={ro} checked={kinds.includes("screenshot")} onChange={(e) => toggleKind("screenshot", e.target.checked)} />
            允许截图
          </label>
          <label className="check">
            <input type="checkbox" disabled={ro} checked={kinds.includes("file")} onChange={(e) => toggleKind("file", e.target.checked)} />
            允许文件
          </label>
        </div>
      </fieldset>
    </Section>
  );
}

/** The polling rule of a retry, when it has the form's shape: equals on one output of this step against a constant. */
function pollingRule(until: RuntimeCondition | null): { key: string; expected: unknown } | null {
  if (!until || until.type !== "equals") return null;
  if (until.left.source !== "operation_output" || until.right.source !== "constant") return null;
  return { key: until.left.key, expected: runtimeValueToJson(until.right.value) };
}

function pollingCondition(stepRef: string, key: string, expected: unknown): RuntimeCondition {
  return { type: "equals", left: { source: "operation_output", node_id: stepRef, key }, right: constantOf(expected) };
}

function ExecutionPolicy(props: {
  operation: OperationSpec;
  descriptor: OperationDescriptor | undefined;
  stepRef: string;
  readOnly: boolean;
  onOperation: (operation: OperationSpec) => void;
}) {
  const { operation, readOnly: ro } = props;
  const retry = operation.retry;
  const setRetry = (patch: Partial<RetryPolicy>) => props.onOperation({ ...operation, retry: { ...retry!, ...patch } });
  const outputs = Object.entries(props.descriptor?.outputs ?? {});
  const rule = retry ? pollingRule(retry.until) : null;
  const ruleOutput = rule ? (outputs.find(([k]) => k === rule.key) ?? outputs[0]) : undefined;
  return (
    <Section title="执行策略" note="超时、重试、轮询和技术失败处理">
      <label className="field">
        <span className="field-label">步骤超时（毫秒）</span>
        <input
          value={operation.timeout_ms ?? ""}
          placeholder="使用能力默认值"
          disabled={ro}
          onChange={(e) => {
            const text = e.target.value.trim();
            const n = Number(text);
            props.onOperation({ ...operation, timeout_ms: text === "" || !Number.isFinite(n) ? null : n });
          }}
        />
      </label>
      <label className="field">
        <span className="field-label">执行失败后</span>
        <VessamondSelect
          aria-label="执行失败后"
          value={operation.on_failure}
          disabled={ro}
          onChange={(e) => props.onOperation({ ...operation, on_failure: e.target.value as OperationSpec["on_failure"] })}
        >
          <option value="continue">保存结果并继续</option>
          <option value="stop_with_error">以“执行异常”结论停止</option>
        </VessamondSelect>
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={retry !== null}
          disabled={ro}
          onChange={(e) => props.onOperation({ ...operation, retry: e.target.checked ? { max_attempts: 3, interval_ms: 1000, backoff_multiplier: 1, until: null } : null })}
        />
        启用受控重试
      </label>
      {retry && (
        <div className="inspector-grid">
          <label className="field">
            <span className="field-label">最多尝试次数</span>
            <input type="number" min={2} disabled={ro} value={retry.max_attempts} onChange={(e) => setRetry({ max_attempts: Math.max(2, Number(e.target.value) || 0) })} />
          </label>
          <label className="field">
            <span className="field-label">重试间隔（毫秒）</span>
            <input type="number" min={0} disabled={ro} value={retry.interval_ms} onChange={(e) => setRetry({ interval_ms: Math.max(0, Number(e.target.value) || 0) })} />
          </label>
          <label className="field">
            <span className="field-label">退避倍数</span>
            <input
              type="number"
              min={1}
              step={0.1}
              aria-label="重试退避倍数"
              disabled={ro}
              value={retry.backoff_multiplier}
              onChange={(e) => setRetry({ backoff_multiplier: Math.max(1, Number(e.target.value) || 0) })}
            />
          </label>
        </div>
      )}
      {retry && outputs.length > 0 && (
        <label className="check">
          <input
            type="checkbox"
            checked={retry.until !== null}
            disabled={ro}
            onChange={(e) => {
              const [key, schema] = outputs.find(([k]) => k === rule?.key) ?? outputs[0]!;
              setRetry({ until: e.target.checked ? pollingCondition(props.stepRef, key, expectedEmptyValue(schema.value_type)) : null });
            }}
          />
          同时轮询输出条件
        </label>
      )}
      {retry && rule && ruleOutput && (
        <div className="inspector-polling">
          <label className="field">
            <span className="field-label">输出字段</span>
            <VessamondSelect
              aria-label="轮询输出字段"
              value={ruleOutput[0]}
              disabled={ro}
              onChange={(e) => {
                const [key, schema] = outputs.find(([k]) => k === e.target.value)!;
                setRetry({ until: pollingCondition(props.stepRef, key, expectedEmptyValue(schema.value_type)) });
              }}
            >
              {outputs.map(([key, schema]) => (
                <option key={key} value={key}>
                  {schema.title || key}
                </option>
              ))}
            </VessamondSelect>
          </label>
          <span className="field-label">轮询条件</span>
          <ExpectedValueEditor
            title="轮询条件"
            type={ruleOutput[1].value_type}
            value={rule.expected}
            readOnly={ro}
            onChange={(expected) => setRetry({ until: pollingCondition(props.stepRef, ruleOutput[0], expected) })}
          />
        </div>
      )}
    </Section>
  );
}

const ANY_VALUE_TYPES: [ValueType, string][] = [
  ["string", "文本"],
  ["number", "数字"],
  ["boolean", "是或否"],
  ["list", "列表"],
  ["object", "对象"],
  ["null", "没有值"],
];

function typeOfValue(value: unknown): ValueType {
  if (value === null) return "null";
  if (Array.isArray(value)) return "list";
  if (typeof value === "object") return "object";
  if (typeof value === "number") return "number";
  if (typeof value === "boolean") return "boolean";
  return "string";
}

/** What a structured expected value is, or the message for text that is not one. */
export function parseStructuredValue(text: string, type: "list" | "object"): { ok: true; value: unknown } | { ok: false; message: string } {
  const message = `请输入有效的 ${type === "list" ? "数组格式" : "对象格式"}`;
  try {
    const parsed: unknown = JSON.parse(text);
    const fits = type === "list" ? Array.isArray(parsed) : typeof parsed === "object" && parsed !== null && !Array.isArray(parsed);
    return fits ? { ok: true, value: parsed } : { ok: false, message };
  } catch {
    return { ok: false, message };
  }
}

/** The expected value of a rule or of polling, edited by the type of the output it is compared with. */
export function ExpectedValueEditor(props: {
  title: string;
  type: ValueType;
  value: unknown;
  choices?: [string, string][] | undefined;
  readOnly: boolean;
  onChange: (value: unknown) => void;
}) {
  const { title, value, readOnly: ro } = props;
  const type = props.type === "any" ? typeOfValue(value) : props.type;
  const name = `${title} 比较值`;
  let field;
  if (props.choices) {
    const text = expectedText(value);
    field = (
      <VessamondSelect aria-label={name} value={props.choices.some(([v]) => v === text) ? text : props.choices[0]![0]} disabled={ro} onChange={(e) => props.onChange(e.target.value)}>
        {props.choices.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </VessamondSelect>
    );
  } else if (type === "boolean") {
    field = (
      <VessamondSelect aria-label={name} value={value === false ? "false" : "true"} disabled={ro} onChange={(e) => props.onChange(e.target.value === "true")}>
        <option value="true">是</option>
        <option value="false">否</option>
      </VessamondSelect>
    );
  } else if (type === "number") {
    field = <input type="number" aria-label={name} disabled={ro} value={typeof value === "number" ? value : 0} onChange={(e) => props.onChange(Number(e.target.value) || 0)} />;
  } else if (type === "list" || type === "object") {
    field = <StructuredValueField name={name} type={type} value={value} readOnly={ro} onChange={props.onChange} />;
  } else if (type === "null") {
    field = <span className="muted">比较值：没有值</span>;
  } else {
    field = <input aria-label={name} disabled={ro} value={typeof value === "string" ? value : ""} placeholder="比较值" onChange={(e) => props.onChange(e.target.value)} />;
  }
  return (
    <div className="expected-value">
      {props.type === "any" && !props.choices && (
        <VessamondSelect aria-label={`${title} 比较值类型`} value={type} disabled={ro} onChange={(e) => props.onChange(expectedEmptyValue(e.target.value as ValueType))}>
          {ANY_VALUE_TYPES.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </VessamondSelect>
      )}
      {field}
    </div>
  );
}

function StructuredValueField(props: { name: string; type: "list" | "object"; value: unknown; readOnly: boolean; onChange: (value: unknown) => void }) {
  const fitting = props.type === "list" ? (Array.isArray(props.value) ? props.value : []) : typeOfValue(props.value) === "object" ? props.value : {};
  const stored = JSON.stringify(fitting, null, 2);
  const [text, setText] = useState(stored);
  const [invalid, setInvalid] = useState<string | null>(null);
  useEffect(() => {
    setText(stored);
    setInvalid(null);
  }, [stored]);
  return (
    <label className="field">
      <span className="field-label">比较值（结构化数据）</span>
      <textarea
        rows={3}
        className="mono"
        aria-label={props.name}
        aria-invalid={invalid !== null}
        disabled={props.readOnly}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => {
          const parsed = parseStructuredValue(text, props.type);
          if (!parsed.ok) return setInvalid(parsed.message);
          setInvalid(null);
          props.onChange(parsed.value);
        }}
      />
      {invalid && (
        <span className="field-error" role="alert">
          {invalid}
        </span>
      )}
    </label>
  );
}

function OperationForm(props: NodeInspectorProps & { node: CaseNode; operation: OperationSpec }) {
  const { node, operation, catalogue, readOnly: ro } = props;
  const descriptor = catalogue.find((d) => d.id === operation.operation_id) ?? catalogue[0];
  return (
    <>
      <Section title="检查能力" note="这个节点实际执行的原子能力">
        <VessamondSelect
          aria-label="检查能力"
          value={operation.operation_id}
          disabled={ro}
          onChange={(e) => {
            const next = catalogue.find((d) => d.id === e.target.value);
            if (!next) return;
            const old = catalogue.find((d) => d.id === operation.operation_id);
            const fresh = operationNode(node.id, next);
            props.onChangeNode({ ...fresh, title: old && node.title === old.title ? next.title : node.title });
          }}
        >
          {catalogue.map((d) => (
            <option key={d.id} value={d.id}>
              {d.title} · {d.id}
            </option>
          ))}
        </VessamondSelect>
      </Section>
      <StepFields
        operation={operation}
        descriptor={descriptor}
        stepRef={node.id}
        title={node.title}
        readOnly={ro}
        projectFeatures={props.projectFeatures}
        withOutputs
        onOperation={(next) => props.onChangeNode({ ...node, kind: { type: "operation", operation: next } })}
      />
    </>
  );
}

/** The expression with every shown fixed-choice rule written as shown, or null when that changes nothing. */
function normaliseFixedRules(
  expression: RuntimeCondition,
  shown: { fixed: boolean; operator: string; step: CaseNode; output: [string, ValueSchema]; expected: unknown }[],
  storedCount: number,
): RuntimeCondition | null {
  if (storedCount === 0 || !shown.some((s) => s.fixed)) return null;
  const write = (condition: RuntimeCondition, i: number) => {
    const s = shown[i]!;
    return s.fixed ? writeRule({ operator: s.operator, nodeId: s.step.id, key: s.output[0], expected: s.expected }, s.step.id) : condition;
  };
  const next: RuntimeCondition =
    expression.type === "all" || expression.type === "any"
      ? { type: expression.type, conditions: expression.conditions.map(write) }
      : write(expression, 0);
  return JSON.stringify(next) === JSON.stringify(expression) ? null : next;
}

function ConditionForm(props: NodeInspectorProps & { node: CaseNode }) {
  const { node } = props;
  if (node.kind.type !== "condition") return null;
  const steps = availableOperations(node.id, props.nodes, props.edges);
  if (steps.length === 0) {
    return (
      <Section title="判断规则" note="组合前序检查能力输出，表达关联或互斥规则">
        <div className="inspector-empty-box">没有可用的检查结果。请先在此判断前添加检查能力。</div>
      </Section>
    );
  }
  return <ConditionRules {...props} expression={node.kind.expression} steps={steps} />;
}

function ConditionRules(props: NodeInspectorProps & { node: CaseNode; expression: RuntimeCondition; steps: CaseNode[] }) {
  const { node, readOnly: ro, catalogue, steps } = props;
  const { mode, rules: stored } = readRules(props.expression);
  const defaultRule = (): Rule => {
    const [key, schema] = operationOutputSchemas(steps[0]!, catalogue)[0]!;
    return { operator: OPERATORS_BY_TYPE[schema.value_type][0]!, nodeId: steps[0]!.id, key, expected: expectedEmptyValue(schema.value_type) };
  };
  const rules = stored.length > 0 ? stored : [defaultRule()];
  const shown = rules.map((rule) => {
    const step = steps.find((s) => s.id === rule.nodeId) ?? steps[0]!;
    const outputs = operationOutputSchemas(step, catalogue);
    const output = outputs.find(([k]) => k === rule.key) ?? outputs[0]!;
    const type = output[1].value_type;
    const operators = OPERATORS_BY_TYPE[type];
    const operator = operators.includes(rule.operator) ? rule.operator : operators[0]!;
    const manual = step.kind.type === "operation" && step.kind.operation.operation_id === "manual.task";
    const forbidden = manual && rule.nodeId === step.id && rule.key !== "outcome" ? rule.key : null;
    const fixed = manual && output[0] === "outcome" && forbidden === null;
    let expected = rule.expected;
    if (fixed && !OUTCOME_CHOICES.some(([v]) => v === expectedText(expected))) expected = "PASS";
    return { step, outputs, output, type, operators, operator, expected, fixed, forbidden };
  });
  const write = (nextRules: Rule[], nextMode = mode) =>
    props.onChangeNode({
      ...node,
      kind: { type: "condition", expression: writeRules(nextMode, nextRules.map((r) => writeRule(r, r.nodeId ?? steps[0]!.id))) },
    });
  const asRules = (): Rule[] => shown.map((s) => ({ operator: s.operator, nodeId: s.step.id, key: s.output[0], expected: s.expected }));
  // Rules on a fixed-choice output are stored as shown: a manual task's outcome always expects one of its four values.
  const normalised = normaliseFixedRules(props.expression, shown, stored.length);
  useEffect(() => {
    if (!ro && normalised) props.onChangeNode({ ...node, kind: { type: "condition", expression: normalised } });
  }, [normalised ? JSON.stringify(normalised) : ""]); // eslint-disable-line react-hooks/exhaustive-deps -- written back once per normalised content
  const update = (index: number, patch: Partial<Rule>) => write(asRules().map((r, i) => (i === index ? { ...r, ...patch } : r)));
  return (
    <Section title="判断规则" note="组合前序检查能力输出，表达关联或互斥规则">
      {shown.length > 1 && (
        <VessamondSelect aria-label="多项判断方式" value={mode} disabled={ro} onChange={(e) => write(asRules(), e.target.value as "all" | "any")}>
          <option value="all">全部满足时条件成立</option>
          <option value="any">任一满足时条件成立</option>
        </VessamondSelect>
      )}
      {shown.map((s, index) => {
        const n = index + 1;
        const outputTitle = s.output[1].title || s.output[0];
        return (
          <div className="inspector-rule" key={index}>
            <div className="inspector-rule-head">
              <strong>判断 {n}</strong>
              {!ro && shown.length > 1 && (
                <button type="button" className="icon-button" aria-label={`删除判断项 ${n}`} onClick={() => write(asRules().filter((_, i) => i !== index))}>
                  <Trash2 size={14} />
                </button>
              )}
            </div>
            <VessamondSelect
              aria-label={`判断项 ${n} 执行步骤`}
              value={s.step.id}
              disabled={ro}
              onChange={(e) => {
                const step = steps.find((x) => x.id === e.target.value)!;
                const outputs = operationOutputSchemas(step, catalogue);
                const out = outputs.find(([k]) => k === s.output[0]) ?? outputs[0]!;
                update(index, { nodeId: step.id, key: outputs[0]![0], expected: expectedEmptyValue(out[1].value_type) });
              }}
            >
              {steps.map((step) => (
                <option key={step.id} value={step.id}>
                  {step.title || step.id}
                </option>
              ))}
            </VessamondSelect>
            <VessamondSelect
              aria-label={`${s.step.title} 输出字段`}
              value={s.forbidden ?? s.output[0]}
              disabled={ro}
              onChange={(e) => {
                const out = s.outputs.find(([k]) => k === e.target.value)!;
                update(index, { key: out[0], operator: OPERATORS_BY_TYPE[out[1].value_type][0]!, expected: expectedEmptyValue(out[1].value_type) });
              }}
            >
              {s.forbidden !== null && (
                <option value={s.forbidden} disabled>
                  已禁止引用：{s.forbidden}
                </option>
              )}
              {s.outputs.map(([key, schema]) => (
                <option key={key} value={key}>
                  {schema.title || key} · {key} · {VALUE_TYPE_LABELS[schema.value_type]}
                </option>
              ))}
            </VessamondSelect>
            <VessamondSelect aria-label={`${s.step.title} 判断方式`} value={s.operator} disabled={ro} onChange={(e) => update(index, { operator: e.target.value })}>
              {s.operators.map((op) => (
                <option key={op} value={op}>
                  {operatorLabel(op, s.type)}
                </option>
              ))}
            </VessamondSelect>
            {!UNARY.has(s.operator) && (
              <ExpectedValueEditor
                title={s.step.title}
                type={s.type}
                value={s.expected}
                choices={s.fixed ? OUTCOME_CHOICES : undefined}
                readOnly={ro}
                onChange={(expected) => update(index, { expected })}
              />
            )}
            <p className="inspector-rule-sentence">
              “{s.step.title}”的“{outputTitle}”{operatorLabel(s.operator)}
              {UNARY.has(s.operator) ? "" : ` ${expectedText(s.expected) || "空值"}`} 时满足此项。
            </p>
            {s.forbidden !== null && (
              <p className="inspector-rule-warning" role="alert">
                人工任务条件只能引用人工任务结果；当前条件引用了旧的人工提交值，请改为 outcome。
              </p>
            )}
          </div>
        );
      })}
      {!ro && (
        <button type="button" className="button ghost compact" onClick={() => write([...asRules(), defaultRule()])}>
          添加判断项
        </button>
      )}
    </Section>
  );
}

function LinksTab(props: NodeInspectorProps & { node: CaseNode }) {
  const { node, edges, nodes, view, readOnly: ro } = props;
  const title = (id: string) => nodes.find((n) => n.id === id)?.title || id;
  const outCount = (id: string) => edges.filter((e) => e.from === id).length;
  const touching = edges.map((e, i) => [e, i] as const).filter(([e]) => e.from === node.id || e.to === node.id);
  return (
    <div className="inspector-links">
      <dl className="inspector-facts">
        <dt>节点 ID</dt>
        <dd className="mono">{node.id}</dd>
        <dt>入边</dt>
        <dd>{edges.filter((e) => e.to === node.id).length}</dd>
        <dt>出边</dt>
        <dd>{outCount(node.id)}</dd>
      </dl>
      {touching.length === 0 ? (
        <p className="muted">这个节点目前没有连接。</p>
      ) : (
        <ul className="inspector-edge-list">
          {touching.map(([e, i]) => {
            const outgoing = e.from === node.id;
            const kind = e.branch === true ? "条件成立" : e.branch === false ? "条件不成立" : outCount(e.from) > 1 ? "并行连接" : "顺序连接";
            return (
              <li key={i}>
                <span>
                  {outgoing ? "连接到" : "来自"} <strong>{title(outgoing ? e.to : e.from)}</strong> <code>{outgoing ? e.to : e.from}</code>
                </span>
                <span className="muted">{kind}</span>
                {view === "canvas" && outgoing && node.kind.type === "condition" && (
                  <VessamondSelect
                    aria-label={`连接到 ${title(e.to)} 的分支`}
                    value={e.branch === null ? "" : String(e.branch)}
                    disabled={ro}
                    onChange={(ev) => props.onSetBranch?.(i, ev.target.value === "" ? null : ev.target.value === "true")}
                  >
                    <option value="">未设置</option>
                    <option value="true">条件成立</option>
                    <option value="false">条件不成立</option>
                  </VessamondSelect>
                )}
                {view === "canvas" && !ro && (
                  <button type="button" className="button ghost compact" aria-label={`删除连线 ${e.from} 到 ${e.to}`} onClick={() => props.onDeleteEdge?.(i)}>
                    删除连线
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <p className="muted small">
        {view === "canvas" ? "拖动连线端点可以重新连接；选中节点或连线后可按 Delete 或 Backspace 删除。" : "结构化视图只显示连接语义；需要改变拓扑时请切换到画布。"}
      </p>
    </div>
  );
}

/** A new cleanup step: the first "execute" capability (else the first), under the smallest free id. */
export function newCleanupStep(cleanup: readonly CleanupStep[], catalogue: readonly OperationDescriptor[]): CleanupStep | null {
  const descriptor = catalogue.find((d) => d.category === "execute") ?? catalogue[0];
  if (!descriptor) return null;
  const taken = new Set(cleanup.map((c) => c.id));
  let n = 1;
  while (taken.has(`cleanup_${n}`)) n += 1;
  const id = `cleanup_${n}`;
  const node = operationNode(id, descriptor);
  return { id, title: `清理：${descriptor.title}`, operation: (node.kind as { operation: OperationSpec }).operation };
}

export function CleanupEditor(props: {
  definition: CaseDefinition;
  catalogue: readonly OperationDescriptor[];
  projectFeatures: readonly ProjectFeatureSpec[];
  readOnly: boolean;
  compact: boolean;
  onChange: (definition: CaseDefinition) => void;
}) {
  const { definition, catalogue, readOnly: ro } = props;
  const steps = definition.cleanup;
  const [open, setOpen] = useState(() => !props.compact && steps.length > 0);
  const setSteps = (cleanup: CleanupStep[]) => props.onChange({ ...definition, cleanup });
  const change = (index: number, step: CleanupStep) => setSteps(steps.map((s, i) => (i === index ? step : s)));
  const move = (index: number, by: -1 | 1) => {
    const next = [...steps];
    [next[index], next[index + by]] = [next[index + by]!, next[index]!];
    setSteps(next);
  };
  return (
    <section className={`cleanup-editor ${props.compact ? "compact" : ""} ${open ? "open" : ""}`}>
      <button type="button" className="editor-panel-bar" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        <strong>收尾清理</strong>
        <span className="muted">正常结束、失败或取消后按顺序执行</span>
        <span className="muted editor-panel-count">{steps.length} 步</span>
      </button>
      {open && (
        <div className="cleanup-body">
          {steps.length === 0 && <p className="muted">没有清理步骤。适合无需恢复环境的只读检查。</p>}
          {steps.map((step, index) => {
            const n = index + 1;
            const descriptor = catalogue.find((d) => d.id === step.operation.operation_id) ?? catalogue[0];
            return (
              <div className="cleanup-step" key={step.id}>
                <div className="cleanup-step-head">
                  <span className="cleanup-step-number">{String(n).padStart(2, "0")}</span>
                  <input aria-label={`清理步骤 ${n} 标题`} value={step.title} disabled={ro} onChange={(e) => change(index, { ...step, title: e.target.value })} />
                  {!ro && (
                    <span className="cleanup-step-tools">
                      <button type="button" className="icon-button" aria-label={`上移清理步骤 ${n}`} disabled={index === 0} onClick={() => move(index, -1)}>
                        ↑
                      </button>
                      <button type="button" className="icon-button" aria-label={`下移清理步骤 ${n}`} disabled={index === steps.length - 1} onClick={() => move(index, 1)}>
                        ↓
                      </button>
                      <button type="button" className="icon-button" aria-label={`删除清理步骤 ${n}`} onClick={() => setSteps(steps.filter((_, i) => i !== index))}>
                        <Trash2 size={14} />
                      </button>
                    </span>
                  )}
                </div>
                <label className="field">
                  <span className="field-label">检查能力</span>
                  <VessamondSelect
                    aria-label={`清理步骤 ${n} 检查能力`}
                    value={step.operation.operation_id}
                    disabled={ro}
                    onChange={(e) => {
                      const next = catalogue.find((d) => d.id === e.target.value);
                      if (next) change(index, { ...step, operation: (operationNode(step.id, next).kind as { operation: OperationSpec }).operation });
                    }}
                  >
                    {catalogue.map((d) => (
                      <option key={d.id} value={d.id}>
                        {d.title}
                      </option>
                    ))}
                  </VessamondSelect>
                </label>
                <StepFields
                  operation={step.operation}
                  descriptor={descriptor}
                  stepRef={`cleanup::${step.id}`}
                  title={step.title}
                  readOnly={ro}
                  projectFeatures={props.projectFeatures}
                  onOperation={(operation) => change(index, { ...step, operation })}
                />
              </div>
            );
          })}
          {!ro && (
            <button
              type="button"
              className="button ghost compact"
              disabled={catalogue.length === 0}
              onClick={() => {
                const step = newCleanupStep(steps, catalogue);
                if (step) setSteps([...steps, step]);
              }}
            >
              <Plus size={15} aria-hidden="true" />
              添加清理步骤
            </button>
          )}
        </div>
      )}
    </section>
  );
}
