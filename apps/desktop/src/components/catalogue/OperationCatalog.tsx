// The operation catalogue: built-in operations read-only, and the editor of custom operations.

import { BookOpen, Plus, Terminal, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { operationCategoryLabel } from "../../lib/displayLabels";
import { renameSchemaKey } from "../../lib/editor/caseEditorState";
import type {
  CustomOperationAsset,
  CustomOperationDefinition,
  CustomOperationOutputSource,
  CustomOperationOutputSpec,
  OperationDescriptor,
  ScriptInterpreter,
  ValueSchema,
  ValueType,
} from "../../lib/types";
import { VersionedAssetHeader } from "../editor/VersionedAssetHeader";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { WorkspacePage, WorkspaceSearch } from "../feedback/WorkspacePage";
import { ScriptEditor } from "../script/ScriptEditor";
import { useCustomOperationEditor } from "./useCustomOperationEditor";
import { useOperationCatalog } from "./useOperationCatalog";

const VALUE_TYPES: [ValueType, string][] = [
  ["string", "文本"],
  ["number", "数字"],
  ["boolean", "布尔值"],
  ["object", "对象"],
  ["list", "列表"],
  ["any", "任意"],
];

export function uniqueMapKey(map: object, base: string): string {
  if (!(base in map)) return base;
  for (let i = 1; ; i += 1) if (!(`${base}_${i}` in map)) return `${base}_${i}`;
}

const emptyValueSchema = (title: string): ValueSchema => ({
  value_type: "string",
  title,
  description: "",
  required: false,
  default: null,
  secret: false,
});

function customOutputSource(type: CustomOperationOutputSource["type"]): CustomOperationOutputSource {
  if (type === "json") return { type, stream: "stdout", path: "" };
  if (type === "regex") return { type, stream: "stdout", pattern: "(.*)", group: 1 };
  return { type } as CustomOperationOutputSource;
}

const riskBadge = (d: OperationDescriptor) => (d.risk === "high" ? "高风险" : d.read_only ? "只读" : "可执行");

/** A key field that renames on every keystroke and keeps the typed text when the rename is refused. */
function KeyField<T>(props: {
  map: { [key: string]: T };
  keyName: string;
  placeholder: string;
  disabled: boolean;
  onMap: (map: { [key: string]: T }) => void;
}) {
  const [text, setText] = useState(props.keyName);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => setText(props.keyName), [props.keyName]);
  return (
    <span className="schema-key">
      <input
        aria-label={props.placeholder}
        placeholder={props.placeholder}
        value={text}
        disabled={props.disabled}
        aria-invalid={error ? true : undefined}
        onChange={(e) => {
          const next = e.target.value;
          setText(next);
          const result = renameSchemaKey(props.map, props.keyName, next);
          if (result.ok) {
            setError(null);
            props.onMap(result.map);
          } else setError(result.message);
        }}
      />
      {error && (
        <span role="alert" className="schema-key-error">
          {error}
        </span>
      )}
    </span>
  );
}

/** The schema parts of a custom operation: the inputs a flow passes, the results it offers. */
export function CustomOperationSchemas(props: {
  definition: CustomOperationDefinition;
  disabled: boolean;
  onChange: (d: CustomOperationDefinition) => void;
}) {
  const { definition: d, disabled } = props;
  return (
    <>
      <CustomOperationInputs
        inputs={d.inputs}
        disabled={disabled}
        onChange={(inputs) => props.onChange({ ...d, inputs })}
      />
      <CustomOperationOutputs
        outputs={d.outputs}
        disabled={disabled}
        onChange={(outputs) => props.onChange({ ...d, outputs })}
      />
    </>
  );
}

const replace = <T,>(map: { [k: string]: T }, key: string, value: T) => ({ ...map, [key]: value });

function CustomOperationInputs(props: {
  inputs: CustomOperationDefinition["inputs"];
  disabled: boolean;
  onChange: (inputs: CustomOperationDefinition["inputs"]) => void;
}) {
  const { inputs, disabled, onChange: setInputs } = props;
  return (
    <details className="schema-section" open={Object.keys(inputs).length > 0 || disabled}>
      <summary>
        <strong>流程传入的参数（可选）</strong>
        <span className="muted">脚本需要接口地址、包名或阈值等外部值时才添加。</span>
        <span className="pill">{Object.keys(inputs).length} 项</span>
      </summary>
      <p className="muted small">在核例中使用该能力时填写；脚本从 VESSAMOND_INPUTS_JSON 读取。</p>
      {Object.entries(inputs).map(([key, schema], index) => (
        <div className="schema-row" key={index}>
          <KeyField map={inputs} keyName={key} placeholder="脚本标识，如 url" disabled={disabled} onMap={setInputs} />
          <input
            placeholder="显示名称，如接口地址"
            aria-label="显示名称，如接口地址"
            value={schema.title}
            disabled={disabled}
            onChange={(e) => setInputs(replace(inputs, key, { ...schema, title: e.target.value }))}
          />
          <VessamondSelect
            aria-label="参数类型"
            value={schema.value_type}
            disabled={disabled}
            onChange={(e) => setInputs(replace(inputs, key, { ...schema, value_type: e.target.value as ValueType }))}
          >
            {VALUE_TYPES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </VessamondSelect>
          <label className="check">
            <input
              type="checkbox"
              checked={schema.required}
              disabled={disabled}
              onChange={(e) => setInputs(replace(inputs, key, { ...schema, required: e.target.checked }))}
            />
            必填
          </label>
          <label className="check">
            <input
              type="checkbox"
              checked={schema.secret}
              disabled={disabled}
              onChange={(e) => setInputs(replace(inputs, key, { ...schema, secret: e.target.checked }))}
            />
            敏感值
          </label>
          {!disabled && (
            <button
              type="button"
              className="icon-button"
              aria-label={`删除参数 ${key}`}
              onClick={() => setInputs(Object.fromEntries(Object.entries(inputs).filter(([k]) => k !== key)))}
            >
              <Trash2 size={14} />
            </button>
          )}
        </div>
      ))}
      {!disabled && (
        <button
          type="button"
          className="button ghost compact"
          onClick={() => setInputs({ ...inputs, [uniqueMapKey(inputs, "input")]: emptyValueSchema("输入参数") })}
        >
          <Plus size={14} aria-hidden="true" />
          添加参数
        </button>
      )}
    </details>
  );
}

function CustomOperationOutputs(props: {
  outputs: CustomOperationDefinition["outputs"];
  disabled: boolean;
  onChange: (outputs: CustomOperationDefinition["outputs"]) => void;
}) {
  const { outputs, disabled, onChange: setOutputs } = props;
  return (
    <details className="schema-section" open={Object.keys(outputs).length > 0 || disabled}>
      <summary>
        <strong>提供给后续判断的结果（可选）</strong>
        <span className="muted">只有判断节点需要读取具体数值时才添加。</span>
        <span className="pill">{Object.keys(outputs).length} 项</span>
      </summary>
      <p className="muted small">只判断脚本是否成功时无需配置；系统已经提供 success、stdout、stderr 和 exitCode。</p>
      {Object.entries(outputs).map(([key, output], index) => {
        const set = (next: CustomOperationOutputSpec) => setOutputs(replace(outputs, key, next));
        const source = output.source;
        return (
          <div className="schema-row" key={index}>
            <KeyField map={outputs} keyName={key} placeholder="结果标识" disabled={disabled} onMap={setOutputs} />
            <input
              placeholder="显示名称"
              aria-label="显示名称"
              value={output.schema.title}
              disabled={disabled}
              onChange={(e) => set({ ...output, schema: { ...output.schema, title: e.target.value } })}
            />
            <VessamondSelect
              aria-label="结果类型"
              value={output.schema.value_type}
              disabled={disabled}
              onChange={(e) =>
                set({ ...output, schema: { ...output.schema, value_type: e.target.value as ValueType } })
              }
            >
              {VALUE_TYPES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </VessamondSelect>
            <VessamondSelect
              aria-label="结果来源"
              value={source.type}
              disabled={disabled}
              onChange={(e) =>
                set({ ...output, source: customOutputSource(e.target.value as CustomOperationOutputSource["type"]) })
              }
            >
              <option value="stdout">标准输出</option>
              <option value="stderr">标准错误</option>
              <option value="exit_code">退出码</option>
              <option value="success">退出成功</option>
              <option value="json">JSON 路径</option>
              <option value="regex">正则提取</option>
            </VessamondSelect>
            {source.type === "json" && (
              <input
                placeholder="data.value"
                aria-label="JSON 路径"
                value={source.path}
                disabled={disabled}
                onChange={(e) => set({ ...output, source: { ...source, path: e.target.value } })}
              />
            )}
            {source.type === "regex" && (
              <input
                aria-label="正则表达式"
                value={source.pattern}
                disabled={disabled}
                onChange={(e) => set({ ...output, source: { ...source, pattern: e.target.value } })}
              />
            )}
            {!disabled && (
              <button
                type="button"
                className="icon-button"
                aria-label={`删除结果 ${key}`}
                onClick={() => setOutputs(Object.fromEntries(Object.entries(outputs).filter(([k]) => k !== key)))}
              >
                <Trash2 size={14} />
              </button>
            )}
          </div>
        );
      })}
      {!disabled && (
        <button
          type="button"
          className="button ghost compact"
          onClick={() =>
            setOutputs({
              ...outputs,
              [uniqueMapKey(outputs, "output")]: { schema: emptyValueSchema("输出字段"), source: { type: "stdout" } },
            })
          }
        >
          <Plus size={14} aria-hidden="true" />
          添加结果
        </button>
      )}
    </details>
  );
}

function CustomOperationEditor(props: {
  asset: CustomOperationAsset;
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
  onDeleted: () => void;
}) {
  const { asset } = props;
  const { definition, setDefinition, draft, safety, publish, newDraft, menuItems } = useCustomOperationEditor(
    asset,
    props,
  );
  const set = (patch: Partial<CustomOperationDefinition>) => setDefinition((d) => ({ ...d, ...patch }));
  return (
    <div className="operation-detail card">
      <VersionedAssetHeader
        safety={safety}
        editable={draft}
        title={
          <div className="operation-detail-title">
            <span className="eyebrow">{draft ? "自定义能力草稿" : "已发布自定义能力"}</span>
            <h2>{definition.name}</h2>
            <div className="library-pills">
              <span className="pill">自定义</span>
              <span className="pill mono">
                {definition.operation_id}@{definition.version}
              </span>
              <span className="pill tone-error">高风险</span>
            </div>
          </div>
        }
        onPublish={() => void publish()}
        onEdit={() => void newDraft()}
        menuItems={menuItems}
      />
      <div className="operation-form">
        <label className="field">
          <span className="field-label">能力名称</span>
          <input value={definition.name} disabled={!draft} onChange={(e) => set({ name: e.target.value })} />
        </label>
        <label className="field">
          <span className="field-label">能力说明</span>
          <input
            value={definition.description}
            disabled={!draft}
            onChange={(e) => set({ description: e.target.value })}
          />
        </label>
        <label className="field">
          <span className="field-label">执行位置</span>
          <VessamondSelect
            aria-label="执行位置"
            value={definition.target}
            disabled={!draft}
            onChange={(e) => set({ target: e.target.value as "host" | "device" })}
          >
            <option value="host">本机</option>
            <option value="device">Android 设备</option>
          </VessamondSelect>
        </label>
        <label className="field">
          <span className="field-label">脚本解释器</span>
          <VessamondSelect
            aria-label="脚本解释器"
            value={definition.interpreter}
            disabled={!draft}
            onChange={(e) => set({ interpreter: e.target.value as ScriptInterpreter })}
          >
            <option value="shell">Shell</option>
            <option value="bash">Bash</option>
            <option value="python3">Python 3</option>
            <option value="node">Node.js</option>
          </VessamondSelect>
        </label>
        <label className="field">
          <span className="field-label">默认超时（秒）</span>
          <input
            type="number"
            min={1}
            max={600}
            value={definition.default_timeout_ms / 1000}
            disabled={!draft}
            onChange={(e) => set({ default_timeout_ms: Number(e.target.value) * 1000 })}
          />
        </label>
        <label className="field">
          <span className="field-label">系统能力标识</span>
          <input className="mono" value={definition.operation_id} readOnly />
        </label>
      </div>
      <CustomOperationSchemas definition={definition} disabled={!draft} onChange={setDefinition} />
      <ScriptEditor
        value={definition.script}
        interpreter={definition.interpreter}
        disabled={!draft}
        onChange={(script) => set({ script })}
        onInterpreterChange={(interpreter) => set({ interpreter })}
        onError={props.onError}
      />
      <div className="operation-contract">
        <strong>安全与执行契约</strong>
        <span>风险固定为高风险，不能手动降低；发布后脚本和字段定义不可修改。</span>
        <span>
          全部输入以 JSON 放入 <code>VESSAMOND_INPUTS_JSON</code>，退出码、标准输出和标准错误会自动成为输出。
        </span>
      </div>
    </div>
  );
}

export function OperationCatalog() {
  const { state, actions } = useOperationCatalog();
  const { workspace, search, selectedId, shown, builtIn, custom, asset, descriptor } = state;
  const { refresh, reportError, setSearch, setSelectedId, select, create } = actions;
  const item = (d: OperationDescriptor) => (
    <li key={d.id}>
      <button
        type="button"
        className={`operation-item ${d.id === selectedId ? "active" : ""}`}
        onClick={() => select(d.id)}
      >
        {d.id.startsWith("custom.") ? (
          <Terminal size={15} aria-hidden="true" />
        ) : (
          <BookOpen size={15} aria-hidden="true" />
        )}
        <span className="operation-item-text">
          <strong className="clamp">{d.title}</strong>
          <span className="muted mono clamp">{d.id.startsWith("custom.") ? `自定义 · v${d.version}` : d.id}</span>
        </span>
        <span className={`pill ${d.risk === "high" ? "tone-error" : ""}`}>{riskBadge(d)}</span>
      </button>
    </li>
  );
  return (
    <WorkspacePage
      eyebrow="构建资料库"
      title="检查能力"
      actions={
        <button type="button" className="button primary" onClick={create}>
          <Plus size={16} aria-hidden="true" />
          新建检查能力
        </button>
      }
    >
      <div className="library-layout">
        <section className="library-list card">
          <WorkspaceSearch
            label="搜索检查能力"
            placeholder="搜索名称、标识或分类"
            value={search}
            onChange={setSearch}
            count={`${shown.length}/${workspace.operations.length}`}
          />
          <h3 className="operation-group-title">
            基础能力 <span className="muted">{builtIn.length} 项</span>
          </h3>
          <ul className="operation-list">{builtIn.map(item)}</ul>
          <h3 className="operation-group-title">
            自定义能力 <span className="muted">{custom.length} 项</span>
          </h3>
          {custom.length === 0 ? (
            <p className="muted small">
              {workspace.custom_operations.length > 0 ? "没有匹配的自定义能力" : "还没有自定义检查能力"}
            </p>
          ) : (
            <ul className="operation-list">{custom.map(item)}</ul>
          )}
        </section>
        <section className="library-detail-column">
          {asset && (asset.draft || asset.versions[0]) ? (
            <CustomOperationEditor
              key={asset.id}
              asset={asset}
              onChanged={refresh}
              onError={reportError}
              onDeleted={() => setSelectedId(workspace.operations.find((d) => !d.id.startsWith("custom."))?.id ?? null)}
            />
          ) : (
            descriptor && (
              <div className="operation-detail card">
                <span className="eyebrow">基础检查能力</span>
                <h2>{descriptor.title}</h2>
                <p className="muted">{descriptor.description || "暂无能力说明"}</p>
                <div className="library-pills">
                  <span className="pill">{operationCategoryLabel(descriptor.category)}</span>
                  <span className="pill mono">
                    {descriptor.id}@{descriptor.version}
                  </span>
                  <span className="pill">{riskBadge(descriptor)}</span>
                </div>
                <h3 className="operation-group-title">
                  输入 <span className="muted">{Object.keys(descriptor.inputs).length} 项</span>
                </h3>
                <ul className="operation-fields">
                  {Object.entries(descriptor.inputs).map(([key, s]) => (
                    <li key={key}>
                      <code>{key}</code>
                      <span>{s.title}</span>
                      <span className="muted">
                        {s.value_type} · {s.required ? "必填" : "可选"}
                      </span>
                    </li>
                  ))}
                </ul>
                <h3 className="operation-group-title">
                  输出 <span className="muted">{Object.keys(descriptor.outputs).length} 项</span>
                </h3>
                <ul className="operation-fields">
                  {Object.entries(descriptor.outputs).map(([key, s]) => (
                    <li key={key}>
                      <code>{key}</code>
                      <span>{s.title}</span>
                      <span className="muted">{s.value_type}</span>
                    </li>
                  ))}
                </ul>
                <h3 className="operation-group-title">执行设置</h3>
                <p className="small">
                  默认超时 {descriptor.default_timeout_ms / 1000} 秒 ·{" "}
                  {descriptor.parallel_safe ? "允许安全并行" : "必须串行执行"}
                </p>
              </div>
            )
          )}
        </section>
      </div>
    </WorkspacePage>
  );
}
