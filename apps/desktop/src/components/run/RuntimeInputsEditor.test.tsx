import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { initialRuntimeInputs, type RuntimeInputs } from "../../lib/runtimeValues";
import type { ValueSchema } from "../../lib/types";
import { RuntimeInputsEditor } from "./RuntimeInputsEditor";

afterEach(cleanup);

const schema = (
  title: string,
  value_type: ValueSchema["value_type"],
  fallback: ValueSchema["default"],
): ValueSchema => ({
  value_type,
  title,
  description: "",
  required: false,
  default: fallback,
  secret: false,
});
const schemas = {
  retries: schema("重试次数", "number", { type: "number", value: 3 }),
  ssid: schema("热点名称", "string", { type: "string", value: "lab" }),
  limit: schema("上限", "number", null),
};

let latest: RuntimeInputs = {};
function Harness() {
  const [values, setValues] = useState(() => initialRuntimeInputs(schemas));
  latest = values;
  return <RuntimeInputsEditor schemas={schemas} values={values} onChange={setValues} />;
}

describe("runtime inputs editor", () => {
  it.each([
    ["运行参数 重试次数", "retries", "3", { type: "number", value: 3 }],
    ["运行参数 热点名称", "ssid", "lab", { type: "string", value: "lab" }],
  ])("a cleared %s shows and keeps its default once left", (label, key, shown, kept) => {
    render(<Harness />);
    const field = screen.getByLabelText(label) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "" } });
    expect(field.value).toBe("");
    fireEvent.blur(field);
    expect(field.value).toBe(shown);
    expect(latest[key]).toEqual(kept);
  });

  it("leaves a cleared field without a default empty", () => {
    render(<Harness />);
    const field = screen.getByLabelText("运行参数 上限") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "7" } });
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    expect(field.value).toBe("");
    expect(latest.limit).toEqual({ type: "undefined" });
  });
});
