import { useState } from "react";
import { parseJsonValue, runtimeValueToJson, UNDEFINED, type RuntimeInputs } from "../../lib/runtimeValues";
import type { RuntimeValue, ValueSchema } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { entryOf } from "../../lib/keyedMap";

export function RuntimeInputsEditor(props: {
  schemas: { [key: string]: ValueSchema };
  values: RuntimeInputs;
  disabled?: boolean;
  onChange: (values: RuntimeInputs) => void;
}) {
  const entries = Object.entries(props.schemas);
  if (entries.length === 0) return null;
  const set = (key: string, value: RuntimeValue) => props.onChange({ ...props.values, [key]: value });
  return (
    <section className="context-section runtime-inputs">
      <div className="section-title">
        <h3>运行参数</h3>
        <span className="muted">本次执行</span>
      </div>
      {entries.map(([key, schema]) => (
        <RuntimeInputField
          key={key}
          schema={schema}
          value={entryOf(props.values, key) ?? schema.default ?? UNDEFINED}
          disabled={!!props.disabled}
          onChange={(v) => set(key, v)}
        />
      ))}
    </section>
  );
}

function RuntimeInputField(props: {
  schema: ValueSchema;
  value: RuntimeValue;
  disabled: boolean;
  onChange: (v: RuntimeValue) => void;
}) {
  const { schema, value } = props;
  const aria = `运行参数 ${schema.title}`;
  // A field left empty shows its default again, and the default is the value the run takes.
  const restoreDefault = () => {
    if (schema.default && value.type === "undefined") props.onChange(structuredClone(schema.default));
  };
  const [text, setText] = useState(() =>
    value.type === "list" || value.type === "object" ? JSON.stringify(runtimeValueToJson(value), null, 2) : "",
  );
  let field;
  switch (schema.value_type) {
    case "boolean":
      field = (
        <VessamondSelect
          aria-label={aria}
          disabled={props.disabled}
          value={value.type === "boolean" ? String(value.value) : ""}
          onChange={(e) => props.onChange({ type: "boolean", value: e.target.value === "true" })}
        >
          <option value="" disabled>
            请选择
          </option>
          <option value="true">是</option>
          <option value="false">否</option>
        </VessamondSelect>
      );
      break;
    case "number":
      field = (
        <input
          type="number"
          aria-label={aria}
          disabled={props.disabled}
          value={value.type === "number" ? value.value : ""}
          onChange={(e) =>
            props.onChange(e.target.value === "" ? UNDEFINED : { type: "number", value: Number(e.target.value) })
          }
          onBlur={restoreDefault}
        />
      );
      break;
    case "object":
    case "list":
      field = (
        <textarea
          rows={3}
          aria-label={aria}
          disabled={props.disabled}
          placeholder={schema.value_type === "object" ? "{}" : "[]"}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            props.onChange(parseJsonValue(e.target.value));
          }}
        />
      );
      break;
    default:
      field = (
        <input
          type={schema.secret ? "password" : "text"}
          aria-label={aria}
          disabled={props.disabled}
          value={value.type === "string" ? value.value : ""}
          onChange={(e) =>
            props.onChange(e.target.value === "" ? UNDEFINED : { type: "string", value: e.target.value })
          }
          onBlur={restoreDefault}
        />
      );
  }
  return (
    <label className="field">
      <span className="field-label">
        {schema.title}
        {schema.required &&
          schema.value_type !== "boolean" &&
          schema.value_type !== "number" &&
          schema.value_type !== "object" &&
          schema.value_type !== "list" && <em className="required-mark">必填</em>}
      </span>
      {field}
    </label>
  );
}
