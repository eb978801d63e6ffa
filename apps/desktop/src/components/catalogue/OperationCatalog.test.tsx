import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { CustomOperationDefinition } from "../../lib/types";
import { CustomOperationSchemas, uniqueMapKey } from "./OperationCatalog";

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
function Harness() {
  const [definition, setDefinition] = useState(base);
  latest = definition;
  return <CustomOperationSchemas definition={definition} disabled={false} onChange={setDefinition} />;
}

describe("custom operation schemas", () => {
  it("names new inputs input, input_1, input_2", () => {
    expect(uniqueMapKey({}, "input")).toBe("input");
    expect(uniqueMapKey({ input: 1, input_1: 1 }, "input")).toBe("input_2");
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
});
