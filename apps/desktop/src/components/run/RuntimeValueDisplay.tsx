import { valueKeyLabel } from "../../lib/executionView";
import type { RuntimeValue } from "../../lib/types";

export function RuntimeValueDisplay({ value }: { value: RuntimeValue | null | undefined }) {
  if (!value || value.type === "undefined") return <span className="value-text muted">未记录</span>;
  switch (value.type) {
    case "null":
      return <span className="value-text muted">空值</span>;
    case "boolean":
      return <span className="value-text">{value.value ? "是" : "否"}</span>;
    case "number":
    case "string":
      return <span className="value-text">{String(value.value)}</span>;
    case "list":
      return (
        <ul className="value-list">
          {value.value.map((item, index) => (
            <li key={index}>
              <RuntimeValueDisplay value={item} />
            </li>
          ))}
        </ul>
      );
    case "object":
      return (
        <dl className="value-object">
          {Object.entries(value.value).map(([key, item]) => (
            <div key={key}>
              <dt>{valueKeyLabel(key)}</dt>
              <dd>
                <RuntimeValueDisplay value={item} />
              </dd>
            </div>
          ))}
        </dl>
      );
  }
}
