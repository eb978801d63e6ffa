// The expected value of a rule or of polling, edited by the type of the value it is compared with.

import { useEffect, useState } from "react";
import { expectedEmptyValue, expectedText } from "../../lib/editor/conditionRules";
import type { ValueType } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";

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
export function parseStructuredValue(
  text: string,
  type: "list" | "object",
): { ok: true; value: unknown } | { ok: false; message: string } {
  const message = `请输入有效的 ${type === "list" ? "数组格式" : "对象格式"}`;
  try {
    const parsed: unknown = JSON.parse(text);
    const fits =
      type === "list" ? Array.isArray(parsed) : typeof parsed === "object" && parsed !== null && !Array.isArray(parsed);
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
      <VessamondSelect
        aria-label={name}
        value={props.choices.some(([v]) => v === text) ? text : props.choices[0]![0]}
        disabled={ro}
        onChange={(e) => props.onChange(e.target.value)}
      >
        {props.choices.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </VessamondSelect>
    );
  } else if (type === "boolean") {
    field = (
      <VessamondSelect
        aria-label={name}
        value={value === false ? "false" : "true"}
        disabled={ro}
        onChange={(e) => props.onChange(e.target.value === "true")}
      >
        <option value="true">是</option>
        <option value="false">否</option>
      </VessamondSelect>
    );
  } else if (type === "number") {
    field = (
      <input
        type="number"
        aria-label={name}
        disabled={ro}
        value={typeof value === "number" ? value : 0}
        onChange={(e) => props.onChange(Number(e.target.value) || 0)}
      />
    );
  } else if (type === "list" || type === "object") {
    field = <StructuredValueField name={name} type={type} value={value} readOnly={ro} onChange={props.onChange} />;
  } else if (type === "null") {
    field = <span className="muted">比较值：没有值</span>;
  } else {
    field = (
      <input
        aria-label={name}
        disabled={ro}
        value={typeof value === "string" ? value : ""}
        placeholder="比较值"
        onChange={(e) => props.onChange(e.target.value)}
      />
    );
  }
  return (
    <div className="expected-value">
      {props.type === "any" && !props.choices && (
        <VessamondSelect
          aria-label={`${title} 比较值类型`}
          value={type}
          disabled={ro}
          onChange={(e) => props.onChange(expectedEmptyValue(e.target.value as ValueType))}
        >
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

function StructuredValueField(props: {
  name: string;
  type: "list" | "object";
  value: unknown;
  readOnly: boolean;
  onChange: (value: unknown) => void;
}) {
  const fitting =
    props.type === "list"
      ? Array.isArray(props.value)
        ? props.value
        : []
      : typeOfValue(props.value) === "object"
        ? props.value
        : {};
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
