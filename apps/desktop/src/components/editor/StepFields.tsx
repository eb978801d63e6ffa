// The form fields of a step's operation, shared by operation nodes and cleanup steps.

import type { OperationDescriptor, OperationSpec, ProjectFeatureSpec, ValueSchema } from "../../lib/types";
import { VALUE_TYPE_LABELS } from "../../lib/editor/conditionRules";
import { VessamondSelect } from "../feedback/VessamondSelect";
import { ScriptEditorLauncher } from "../script/ScriptEditorLauncher";
import { ExecutionPolicy } from "./ExecutionPolicy";
import { Section } from "./InspectorSection";
import { ManualTaskForm } from "./ManualTaskForm";
import { constantOf, FIXED_CHOICES, inputText, parseInput, scriptInterpreter } from "./stepInputs";
import { entryOf, withEntry } from "../../lib/keyedMap";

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
  const setInput = (key: string, value: unknown) =>
    props.onOperation({ ...operation, inputs: withEntry(operation.inputs, key, constantOf(value)) });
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
              onChange={(e) =>
                props.onOperation({
                  ...operation,
                  inputs: { ...operation.inputs, value: { source: "project_feature", key: e.target.value } },
                })
              }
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
              <InputField
                key={key}
                inputKey={key}
                schema={schema}
                descriptor={descriptor}
                operation={operation}
                title={props.title}
                readOnly={ro}
                setInput={setInput}
              />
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
        <ExecutionPolicy
          operation={operation}
          descriptor={descriptor}
          stepRef={props.stepRef}
          readOnly={ro}
          onOperation={props.onOperation}
        />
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
  const text = inputText(entryOf(operation.inputs, key));
  if (choices) {
    return (
      <label className="field">
        <span className="field-label">{label}</span>
        <VessamondSelect
          aria-label={label}
          value={choices.some(([v]) => v === text) ? text : choices[0]![0]}
          disabled={ro}
          onChange={(e) => setInput(key, e.target.value)}
        >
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
        <ScriptEditorLauncher
          content={text}
          interpreter={scriptInterpreter(operation)}
          readOnly={ro}
          title={props.title}
          onChange={(content) => setInput(key, content)}
        />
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
