import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { CustomOperationDefinition } from "../../lib/types";
import { uniqueKey } from "../../lib/keyedMap";
import { CustomOperationSchemas } from "./OperationCatalog";

afterEach(cleanup);

const base: CustomOperationDefinition = {
  schema_version: 18,
  id: "op",
  operation_id: "custom.op",
  name: "探测",
  description: "",
  version: 1,
  inputs: {},
  outputs: {},
  target: "host",
  interpreter: "shell",
  script: "",
  default_timeout_ms: 60000,
};

let latest: CustomOperationDefinition = base;
// The key texts not stored yet, by row, as the editor would refuse a save for them.
let pending = new Map<string, string>();
function Harness() {
  const [definition, setDefinition] = useState(base);
  latest = definition;
  return (
    <CustomOperationSchemas
      definition={definition}
      disabled={false}
      onChange={setDefinition}
      onPendingKey={(row, sentence) => {
        if (sentence === null) pending.delete(row);
        else pending.set(row, sentence);
      }}
    />
  );
}

const keyFields = () => screen.getAllByLabelText("脚本标识，如 url") as HTMLInputElement[];

/** Selects all of the field's text and types `text` over it, a key at a time. */
function typeOver(field: HTMLInputElement, text: string) {
  for (let i = 1; i <= text.length; i += 1) fireEvent.change(field, { target: { value: text.slice(0, i) } });
}

describe("custom operation schemas", () => {
  it("names new inputs input, input_1, input_2", () => {
    expect(uniqueKey({}, "input")).toBe("input");
    expect(uniqueKey({ input: 1, input_1: 1 }, "input")).toBe("input_2");
  });

  it("refuses a rename onto an existing key, keeps the typed text and both entries", () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "添加参数" }));
    fireEvent.click(screen.getByRole("button", { name: "添加参数" }));
    expect(Object.keys(latest.inputs)).toEqual(["input", "input_1"]);
    const keys = screen.getAllByLabelText("脚本标识，如 url") as HTMLInputElement[];
    fireEvent.change(keys[1]!, { target: { value: "input" } });
    expect(screen.getByRole("alert").textContent).toBe("字段标识已存在");
    expect(keys[1]!.value).toBe("input");
    expect(Object.keys(latest.inputs)).toEqual(["input", "input_1"]);
    fireEvent.change(keys[1]!, { target: { value: "url" } });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(Object.keys(latest.inputs)).toEqual(["input", "url"]);
  });

  it("keeps a refused key as the field's own, pending, until it is free", () => {
    pending = new Map();
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "添加参数" }));
    fireEvent.click(screen.getByRole("button", { name: "添加参数" }));
    typeOver(keyFields()[0]!, "input_1");
    expect(keyFields()[0]!.value).toBe("input_1");
    expect(screen.getByRole("alert").textContent).toBe("字段标识已存在");
    expect([...pending.values()]).toEqual(["字段标识“input_1”已存在"]);
    fireEvent.click(screen.getByRole("button", { name: "删除参数 input_1" }));
    expect(keyFields().map((f) => f.value)).toEqual(["input_1"]);
    expect(Object.keys(latest.inputs)).toEqual(["input_1"]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(pending.size).toBe(0);
  });

  it.each([
    ["", "请填写字段标识", "有字段标识未填写"],
    ["1a", "不能以数字开头", "字段标识“1a”无效"],
    ["a.b", "仅限字母、数字和 _", "字段标识“a.b”无效"],
    ["a".repeat(65), "最多 64 个字符", `字段标识“${"a".repeat(65)}”无效`],
  ])("holds %j pending and stores nothing else", (text, field, sentence) => {
    pending = new Map();
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "添加参数" }));
    fireEvent.change(keyFields()[0]!, { target: { value: text } });
    expect(screen.getByRole("alert").textContent).toBe(field);
    expect([...pending.values()]).toEqual([sentence]);
    expect(Object.keys(latest.inputs)).toEqual(["input"]);
  });

  it("renames onto __proto__ like any key: the row and its entry stay", () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole("button", { name: "添加参数" }));
    typeOver(keyFields()[0]!, "__proto__");
    expect(Object.keys(latest.inputs)).toEqual(["__proto__"]);
    expect(Object.getOwnPropertyDescriptor(latest.inputs, "__proto__")?.value).toMatchObject({ title: "输入参数" });
    expect(keyFields().map((f) => f.value)).toEqual(["__proto__"]);
    expect(screen.getByDisplayValue("输入参数")).toBeTruthy();
    expect(screen.getByText("1 项")).toBeTruthy();
  });
});
