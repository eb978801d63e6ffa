// The manual task form of a "manual.task" step: task type, response, instructions and evidence rules.

import type { OperationSpec } from "../../lib/types";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { Section } from "./InspectorSection";
import { constantJson } from "./stepInputs";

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

export function ManualTaskForm(props: {
  operation: OperationSpec;
  readOnly: boolean;
  setInput: (key: string, value: unknown) => void;
}) {
  const { operation, readOnly: ro, setInput } = props;
  const read = (key: string) => constantJson(operation.inputs[key]);
  const textOr = (key: string, fallback: string) => {
    const v = read(key);
    return typeof v === "string" ? v : fallback;
  };
  const kinds = Array.isArray(read("allowedEvidenceKinds"))
    ? (read("allowedEvidenceKinds") as unknown[]).filter((k): k is string => typeof k === "string")
    : [];
  const minimum = read("minimumAttachments");
  const toggleKind = (kind: string, on: boolean) =>
    setInput("allowedEvidenceKinds", on ? [...kinds.filter((k) => k !== kind), kind] : kinds.filter((k) => k !== kind));
  return (
    <Section title="人工任务" note="执行将在这里暂停，提交结果后继续">
      <div className="inspector-grid two">
        <label className="field">
          <span className="field-label">任务类型</span>
          <VessamondSelect
            aria-label="人工任务类型"
            value={textOr("taskType", "confirmation")}
            disabled={ro}
            onChange={(e) => setInput("taskType", e.target.value)}
          >
            {TASK_TYPES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </VessamondSelect>
        </label>
        <label className="field">
          <span className="field-label">响应数据</span>
          <VessamondSelect
            aria-label="人工响应数据类型"
            value={textOr("responseType", "none")}
            disabled={ro}
            onChange={(e) => setInput("responseType", e.target.value)}
          >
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
        <textarea
          aria-label="人工任务操作说明"
          rows={4}
          disabled={ro}
          value={textOr("instructions", "")}
          onChange={(e) => setInput("instructions", e.target.value)}
        />
      </label>
      <label className="field">
        <span className="field-label">预期标准</span>
        <textarea
          aria-label="人工任务预期标准"
          rows={3}
          disabled={ro}
          value={textOr("criteria", "")}
          onChange={(e) => setInput("criteria", e.target.value)}
        />
      </label>
      <fieldset className="inspector-evidence">
        <legend className="field-label">证据要求</legend>
        <label className="check">
          <input
            type="checkbox"
            disabled={ro}
            checked={read("commentRequired") === true}
            onChange={(e) => setInput("commentRequired", e.target.checked)}
          />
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
            <input
              type="checkbox"
              disabled={ro}
              checked={kinds.includes("screenshot")}
              onChange={(e) => toggleKind("screenshot", e.target.checked)}
            />
            允许截图
          </label>
          <label className="check">
            <input
              type="checkbox"
              disabled={ro}
              checked={kinds.includes("file")}
              onChange={(e) => toggleKind("file", e.target.checked)}
            />
            允许文件
          </label>
        </div>
      </fieldset>
    </Section>
  );
}
