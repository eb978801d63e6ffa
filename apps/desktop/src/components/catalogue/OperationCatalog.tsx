// The operation catalogue: built-in operations read-only, and the editor of custom operations.

import { BookOpen, Plus, Terminal, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { operationCategoryLabel } from "../../lib/displayLabels";
import { keyRefusal, nextRowIds, noRows, sameKeys, type RowIds } from "../../lib/editor/fieldKeys";
import { hasKey, renamedEntry, uniqueKey, withEntry, withoutEntry, type KeyedMap } from "../../lib/keyedMap";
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

/** The map of a section, changed through updates of the newest map. */
type MapUpdate<T> = (update: (map: KeyedMap<T>) => KeyedMap<T>) => void;

/** Reports, per row, a typed key that is not stored yet (null once it is). */
export type PendingKeyReport = (row: string, sentence: string | null) => void;

/**
 * A key field that renames on every keystroke that gives a valid, free key. Any other text stays
 * the field's own, is reported as pending, and becomes the key as soon as it is free.
 */
function KeyField(props: {
  row: string;
  map: KeyedMap<unknown>;
  keyName: string;
  reserved: readonly string[];
  placeholder: string;
  disabled: boolean;
  onRename: (from: string, to: string) => void;
  onPendingKey: PendingKeyReport;
}) {
  const { row, keyName, onRename, onPendingKey } = props;
  const onPending = useCallback((sentence: string | null) => onPendingKey(row, sentence), [row, onPendingKey]);
  const [text, setText] = useState(keyName);
  const [shownKey, setShownKey] = useState(keyName);
  if (shownKey !== keyName) {
    setShownKey(keyName);
    setText(keyName);
  }
  const refusal = keyRefusal(text, keyName, props.map, props.reserved);
  const becameFree = text !== keyName && refusal === null;
  useEffect(() => {
    if (becameFree) onRename(keyName, text);
  }, [becameFree, keyName, text, onRename]);
  const sentence = refusal?.sentence ?? null;
  useEffect(() => {
    onPending(sentence);
  }, [sentence, onPending]);
  useEffect(() => () => onPending(null), [onPending]);
  return (
    <span className="schema-key">
      <input
        aria-label={props.placeholder}
        placeholder={props.placeholder}
        value={text}
        disabled={props.disabled}
        aria-invalid={refusal ? true : undefined}
        title={refusal ? undefined : text}
        onChange={(e) => {
          const next = e.target.value;
          setText(next);
          if (!keyRefusal(next, keyName, props.map, props.reserved)) onRename(keyName, next);
        }}
      />
      {refusal && (
        <span role="alert" className="schema-key-error">
          {refusal.field}
        </span>
      )}
    </span>
  );
}

/** The schema parts of a custom operation: the inputs a flow passes, the results it offers. */
export function CustomOperationSchemas(props: {
  definition: CustomOperationDefinition;
  disabled: boolean;
  onChange: (update: (d: CustomOperationDefinition) => CustomOperationDefinition) => void;
  onPendingKey?: PendingKeyReport;
}) {
  const { definition: d, disabled, onChange } = props;
  const onInputs = useCallback<MapUpdate<ValueSchema>>(
    (update) => onChange((now) => ({ ...now, inputs: update(now.inputs) })),
    [onChange],
  );
  const onOutputs = useCallback<MapUpdate<CustomOperationOutputSpec>>(
    (update) => onChange((now) => ({ ...now, outputs: update(now.outputs) })),
    [onChange],
  );
  const report = props.onPendingKey ?? ignorePending;
  return (
    <>
      <CustomOperationInputs inputs={d.inputs} disabled={disabled} onChange={onInputs} onPendingKey={report} />
      <CustomOperationOutputs outputs={d.outputs} disabled={disabled} onChange={onOutputs} onPendingKey={report} />
    </>
  );
}

const ignorePending: PendingKeyReport = () => {};

/** The texts of a schema map's section; `noun` names one entry (参数, 结果). */
interface SchemaMapTexts {
  title: string;
  hint: string;
  note: string;
  noun: string;
  keyPlaceholder: string;
  titlePlaceholder: string;
  /** The start of a new entry's key. */
  keyBase: string;
  /** Keys the system provides itself. */
  reserved: readonly string[];
}

/** Stable ids of the rows, so a row's typed key stays with it when another row goes. */
function useRowIds(keys: readonly string[]): readonly number[] {
  const [rows, setRows] = useState<RowIds>(() => nextRowIds(noRows, keys));
  if (sameKeys(rows.keys, keys)) return rows.ids;
  const next = nextRowIds(rows, keys);
  setRows(next);
  return next.ids;
}

/** A map of named entries that each carry a value schema: a row per entry, its key renamed in place. */
function SchemaMapSection<T>(props: {
  map: KeyedMap<T>;
  disabled: boolean;
  texts: SchemaMapTexts;
  schemaOf: (entry: T) => ValueSchema;
  withSchema: (entry: T, schema: ValueSchema) => T;
  fresh: () => T;
  /** The fields after the title and type; `set` changes the newest entry. */
  extra: (entry: T, set: (update: (entry: T) => T) => void) => ReactNode;
  onChange: MapUpdate<T>;
  onPendingKey: PendingKeyReport;
}) {
  const { map, disabled, texts, onChange: update, onPendingKey } = props;
  const keys = Object.keys(map);
  const ids = useRowIds(keys);
  const rename = useCallback(
    (from: string, to: string) =>
      update((now) => (hasKey(now, from) && !hasKey(now, to) ? renamedEntry(now, from, to) : now)),
    [update],
  );
  return (
    <details className="schema-section" open={keys.length > 0 || disabled}>
      <summary>
        <strong>{texts.title}</strong>
        <span className="muted">{texts.hint}</span>
        <span className="pill">{keys.length} 项</span>
      </summary>
      <p className="muted small">{texts.note}</p>
      {Object.entries(map).map(([key, entry], index) => {
        const set = (change: (entry: T) => T) =>
          update((now) => (hasKey(now, key) ? withEntry(now, key, change(now[key]!)) : now));
        const schema = props.schemaOf(entry);
        const row = `${texts.keyBase}:${ids[index]}`;
        return (
          <div className="schema-row" key={row}>
            <KeyField
              row={row}
              map={map}
              keyName={key}
              reserved={texts.reserved}
              placeholder={texts.keyPlaceholder}
              disabled={disabled}
              onRename={rename}
              onPendingKey={onPendingKey}
            />
            <input
              placeholder={texts.titlePlaceholder}
              aria-label={texts.titlePlaceholder}
              value={schema.title}
              disabled={disabled}
              onChange={(e) => {
                const title = e.target.value;
                set((now) => props.withSchema(now, { ...props.schemaOf(now), title }));
              }}
            />
            <VessamondSelect
              aria-label={`${texts.noun}类型`}
              value={schema.value_type}
              disabled={disabled}
              onChange={(e) => {
                const value_type = e.target.value as ValueType;
                set((now) => props.withSchema(now, { ...props.schemaOf(now), value_type }));
              }}
            >
              {VALUE_TYPES.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
            </VessamondSelect>
            {props.extra(entry, set)}
            {!disabled && (
              <button
                type="button"
                className="icon-button"
                aria-label={`删除${texts.noun} ${key}`}
                onClick={() => update((now) => withoutEntry(now, key))}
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
          onClick={() => update((now) => withEntry(now, uniqueKey(now, texts.keyBase), props.fresh()))}
        >
          <Plus size={14} aria-hidden="true" />
          添加{texts.noun}
        </button>
      )}
    </details>
  );
}

const INPUT_TEXTS: SchemaMapTexts = {
  title: "流程传入的参数（可选）",
  hint: "脚本需要接口地址、包名或阈值等外部值时才添加。",
  note: "在核例中使用该能力时填写；脚本从 VESSAMOND_INPUTS_JSON 读取。",
  noun: "参数",
  keyPlaceholder: "脚本标识，如 url",
  titlePlaceholder: "显示名称，如接口地址",
  keyBase: "input",
  reserved: [],
};

function CustomOperationInputs(props: {
  inputs: CustomOperationDefinition["inputs"];
  disabled: boolean;
  onChange: MapUpdate<ValueSchema>;
  onPendingKey: PendingKeyReport;
}) {
  const { disabled } = props;
  return (
    <SchemaMapSection
      map={props.inputs}
      disabled={disabled}
      texts={INPUT_TEXTS}
      schemaOf={(schema) => schema}
      withSchema={(_, schema) => schema}
      fresh={() => emptyValueSchema("输入参数")}
      extra={(schema, set) => (
        <>
          <label className="check">
            <input
              type="checkbox"
              checked={schema.required}
              disabled={disabled}
              onChange={(e) => {
                const required = e.target.checked;
                set((now) => ({ ...now, required }));
              }}
            />
            必填
          </label>
          <label className="check">
            <input
              type="checkbox"
              checked={schema.secret}
              disabled={disabled}
              onChange={(e) => {
                const secret = e.target.checked;
                set((now) => ({ ...now, secret }));
              }}
            />
            敏感值
          </label>
        </>
      )}
      onChange={props.onChange}
      onPendingKey={props.onPendingKey}
    />
  );
}

const OUTPUT_TEXTS: SchemaMapTexts = {
  title: "提供给后续判断的结果（可选）",
  hint: "只有判断节点需要读取具体数值时才添加。",
  note: "只判断脚本是否成功时无需配置；系统已经提供 success、stdout、stderr 和 exitCode。",
  noun: "结果",
  keyPlaceholder: "结果标识",
  titlePlaceholder: "显示名称",
  keyBase: "output",
  reserved: ["success", "stdout", "stderr", "exitCode"],
};

function CustomOperationOutputs(props: {
  outputs: CustomOperationDefinition["outputs"];
  disabled: boolean;
  onChange: MapUpdate<CustomOperationOutputSpec>;
  onPendingKey: PendingKeyReport;
}) {
  const { disabled } = props;
  return (
    <SchemaMapSection<CustomOperationOutputSpec>
      map={props.outputs}
      disabled={disabled}
      texts={OUTPUT_TEXTS}
      schemaOf={(output) => output.schema}
      withSchema={(output, schema) => ({ ...output, schema })}
      fresh={() => ({ schema: emptyValueSchema("输出字段"), source: { type: "stdout" } })}
      extra={(output, set) => <OutputSourceFields output={output} disabled={disabled} onChange={set} />}
      onChange={props.onChange}
      onPendingKey={props.onPendingKey}
    />
  );
}

/** Where a custom operation's result is read from: a stream, the exit, a JSON path or a pattern. */
function OutputSourceFields(props: {
  output: CustomOperationOutputSpec;
  disabled: boolean;
  onChange: (update: (output: CustomOperationOutputSpec) => CustomOperationOutputSpec) => void;
}) {
  const { output, disabled, onChange: set } = props;
  const source = output.source;
  return (
    <>
      <VessamondSelect
        aria-label="结果来源"
        value={source.type}
        disabled={disabled}
        onChange={(e) => {
          const type = e.target.value as CustomOperationOutputSource["type"];
          set((now) => ({ ...now, source: customOutputSource(type) }));
        }}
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
          onChange={(e) => {
            const path = e.target.value;
            set((now) => (now.source.type === "json" ? { ...now, source: { ...now.source, path } } : now));
          }}
        />
      )}
      {source.type === "regex" && (
        <input
          aria-label="正则表达式"
          value={source.pattern}
          disabled={disabled}
          onChange={(e) => {
            const pattern = e.target.value;
            set((now) => (now.source.type === "regex" ? { ...now, source: { ...now.source, pattern } } : now));
          }}
        />
      )}
    </>
  );
}

function CustomOperationEditor(props: {
  asset: CustomOperationAsset;
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
  onDeleted: () => void;
}) {
  const { asset } = props;
  const { definition, setDefinition, draft, safety, publish, newDraft, menuItems, reportPendingKey } =
    useCustomOperationEditor(asset, props);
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
      <CustomOperationSchemas
        definition={definition}
        disabled={!draft}
        onChange={setDefinition}
        onPendingKey={reportPendingKey}
      />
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
