import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { operationNode } from "../../lib/editor/caseBuilderOps";
import { builtInCatalogue, schema } from "../../lib/preview/catalogue";
import { newCaseDefinition } from "../../lib/preview/previewBackend";
import type { CaseDefinition, CaseNode, OperationSpec } from "../../lib/types";
import { CleanupEditor, newCleanupStep } from "./CleanupEditor";
import { parseStructuredValue } from "./ExpectedValueEditor";
import { NodeInspector } from "./NodeInspector";

afterEach(cleanup);

// The built-ins, with path.exists's main value of any type: a step whose outputs hold one of
// any type beside a boolean one.
const catalogue = builtInCatalogue().map((d) =>
  d.id === "path.exists" ? { ...d, outputs: { ...d.outputs, value: schema("any", "主值", false) } } : d,
);
const descriptor = (id: string) => catalogue.find((d) => d.id === id)!;

let latest: CaseNode;
function InspectorHarness(props: {
  initial: CaseNode;
  others?: CaseNode[];
  edges?: { from: string; to: string; branch: boolean | null }[];
}) {
  const [node, setNode] = useState(props.initial);
  latest = node;
  const nodes = [...(props.others ?? []), node];
  return (
    <NodeInspector
      node={node}
      catalogue={catalogue}
      projectFeatures={[]}
      nodes={nodes}
      edges={props.edges ?? []}
      readOnly={false}
      view="canvas"
      onChangeNode={setNode}
    />
  );
}

const operationOf = (node: CaseNode) => (node.kind as { operation: OperationSpec }).operation;
const constant = (node: CaseNode, key: string) => {
  const ref = operationOf(node).inputs[key];
  return ref?.source === "constant" ? ref.value : undefined;
};

function choose(name: string, option: string) {
  fireEvent.click(screen.getByRole("combobox", { name }));
  fireEvent.click(screen.getByRole("option", { name: option }));
}

describe("manual task form", () => {
  it("writes every field of the task as a constant", () => {
    render(<InspectorHarness initial={operationNode("m", descriptor("manual.task"))} />);
    choose("人工任务类型", "数据录入");
    choose("人工响应数据类型", "是 / 否");
    fireEvent.click(screen.getByLabelText("必须填写备注"));
    fireEvent.change(screen.getByLabelText("人工任务最少附件数"), { target: { value: "-3" } });
    fireEvent.click(screen.getByLabelText("允许文件"));
    fireEvent.click(screen.getByLabelText("允许截图"));
    expect(constant(latest, "taskType")).toEqual({ type: "string", value: "data_entry" });
    expect(constant(latest, "responseType")).toEqual({ type: "string", value: "boolean" });
    expect(constant(latest, "commentRequired")).toEqual({ type: "boolean", value: true });
    expect(constant(latest, "minimumAttachments")).toEqual({ type: "number", value: 0 });
    expect(constant(latest, "allowedEvidenceKinds")).toEqual({
      type: "list",
      value: [
        { type: "string", value: "file" },
        { type: "string", value: "screenshot" },
      ],
    });
    fireEvent.click(screen.getByLabelText("允许文件"));
    expect(constant(latest, "allowedEvidenceKinds")).toEqual({
      type: "list",
      value: [{ type: "string", value: "screenshot" }],
    });
    expect(screen.queryByText("执行策略")).toBeNull();
  });
});

describe("retry and polling", () => {
  it("stores the retry limits and polls one output of this step", () => {
    render(<InspectorHarness initial={operationNode("op", descriptor("path.exists"))} />);
    fireEvent.click(screen.getByLabelText("启用受控重试"));
    fireEvent.change(screen.getByLabelText("最多尝试次数"), { target: { value: "1" } });
    fireEvent.change(screen.getByLabelText("重试退避倍数"), { target: { value: "0.5" } });
    expect(operationOf(latest).retry).toMatchObject({
      max_attempts: 2,
      backoff_multiplier: 1,
      interval_ms: 1000,
      until: null,
    });

    fireEvent.click(screen.getByLabelText("同时轮询输出条件"));
    expect(operationOf(latest).retry!.until).toEqual({
      type: "equals",
      left: { source: "operation_output", node_id: "op", key: "exists" },
      right: { source: "constant", value: { type: "boolean", value: true } },
    });
    choose("轮询输出字段", "技术执行成功");
    expect(operationOf(latest).retry!.until).toEqual({
      type: "equals",
      left: { source: "operation_output", node_id: "op", key: "success" },
      right: { source: "constant", value: { type: "boolean", value: true } },
    });
    choose("轮询条件 比较值", "否");
    expect(operationOf(latest).retry!.until).toMatchObject({ right: { value: { type: "boolean", value: false } } });
    fireEvent.click(screen.getByLabelText("同时轮询输出条件"));
    expect(operationOf(latest).retry!.until).toBeNull();
  });

  it("shows the type choice for an output of any type and reads structured values on blur", () => {
    render(<InspectorHarness initial={operationNode("op", descriptor("path.exists"))} />);
    fireEvent.click(screen.getByLabelText("启用受控重试"));
    fireEvent.click(screen.getByLabelText("同时轮询输出条件"));
    choose("轮询输出字段", "主值");
    expect(operationOf(latest).retry!.until).toMatchObject({ right: { value: { type: "string", value: "" } } });
    choose("轮询条件 比较值类型", "列表");
    const field = screen.getByLabelText("轮询条件 比较值") as HTMLTextAreaElement;
    expect(field.value).toBe("[]");
    fireEvent.change(field, { target: { value: '["a", ' } });
    fireEvent.blur(field);
    expect(screen.getByRole("alert").textContent).toBe("请输入有效的 数组格式");
    expect(field.value).toBe('["a", ');
    expect(operationOf(latest).retry!.until).toMatchObject({ right: { value: { type: "list", value: [] } } });
    fireEvent.change(field, { target: { value: '["a", null]' } });
    fireEvent.blur(field);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(operationOf(latest).retry!.until).toMatchObject({
      right: { value: { type: "list", value: [{ type: "string", value: "a" }, { type: "null" }] } },
    });
  });

  it.each([
    ["[1]", "list", true],
    ["{}", "list", false],
    ['{"a":1}', "object", true],
    ["null", "object", false],
    ["[]", "object", false],
    ["{", "object", false],
  ] as const)("%s as %s is %s", (text, type, ok) => {
    expect(parseStructuredValue(text, type).ok).toBe(ok);
  });
});

describe("condition rules", () => {
  it("rewrites a manual-task outcome rule to a valid outcome as soon as it is shown", () => {
    const manual = operationNode("m", descriptor("manual.task"));
    const condition: CaseNode = {
      id: "c",
      title: "判断",
      kind: {
        type: "condition",
        expression: {
          type: "equals",
          left: { source: "operation_output", node_id: "m", key: "outcome" },
          right: { source: "constant", value: { type: "string", value: "maybe" } },
        },
      },
    };
    const start: CaseNode = { id: "start", title: "开始", kind: { type: "start" } };
    render(
      <InspectorHarness
        initial={condition}
        others={[start, manual]}
        edges={[
          { from: "start", to: "m", branch: null },
          { from: "m", to: "c", branch: null },
        ]}
      />,
    );
    expect(latest.kind).toMatchObject({ expression: { right: { value: { type: "string", value: "PASS" } } } });
  });
});

describe("cleanup editor", () => {
  function CleanupHarness() {
    const [definition, setDefinition] = useState<CaseDefinition>(newCaseDefinition("c", ""));
    latestDefinition = definition;
    return (
      <CleanupEditor
        definition={definition}
        catalogue={catalogue}
        projectFeatures={[]}
        readOnly={false}
        compact
        onChange={setDefinition}
      />
    );
  }
  let latestDefinition: CaseDefinition;

  it("adds steps of the first execute capability, moves and removes them", () => {
    render(<CleanupHarness />);
    expect(screen.queryByText("添加清理步骤")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /收尾清理/ }));
    expect(screen.getByText("没有清理步骤。适合无需恢复环境的只读检查。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "添加清理步骤" }));
    fireEvent.click(screen.getByRole("button", { name: "添加清理步骤" }));
    const [first, second] = latestDefinition!.cleanup;
    expect(first).toMatchObject({
      id: "cleanup_1",
      title: "清理：执行脚本",
      operation: { operation_id: "script.execute" },
    });
    expect(first!.operation.inputs.target).toEqual({ source: "constant", value: { type: "string", value: "host" } });
    fireEvent.change(screen.getByLabelText("清理步骤 2 标题"), { target: { value: "恢复网络" } });
    fireEvent.click(screen.getByRole("button", { name: "上移清理步骤 2" }));
    expect(latestDefinition!.cleanup.map((s) => s.id)).toEqual(["cleanup_2", "cleanup_1"]);
    expect((screen.getByRole("button", { name: "上移清理步骤 1" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getAllByLabelText("启用受控重试")[0]!);
    expect(latestDefinition!.cleanup[0]!.operation.retry).not.toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "删除清理步骤 1" }));
    expect(latestDefinition!.cleanup.map((s) => s.id)).toEqual([
      second!.id === "cleanup_2" ? "cleanup_1" : "cleanup_2",
    ]);
    expect(newCleanupStep([{ id: "cleanup_1", title: "", operation: first!.operation }], catalogue)!.id).toBe(
      "cleanup_2",
    );
  });
});
