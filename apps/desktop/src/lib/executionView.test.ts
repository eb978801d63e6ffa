import { describe, expect, it } from "vitest";
import { operationCapabilityLabel } from "./executionView";
import { builtInCatalogue } from "./preview/catalogue";

describe("operationCapabilityLabel", () => {
  it.each(builtInCatalogue().map((d) => d.id))("names the built-in %s", (id) => {
    expect(operationCapabilityLabel(id)).not.toBe("自定义检查能力");
  });

  it("names a step of an unknown operation as a custom one", () => {
    expect(operationCapabilityLabel("custom.unknown")).toBe("自定义检查能力");
    expect(operationCapabilityLabel("project.feature.read")).toBe("获取项目特性");
  });
});
