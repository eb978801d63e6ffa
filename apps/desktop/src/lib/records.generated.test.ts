import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
// @ts-expect-error: the generator is a plain Node script
import { generateRecordTypes, outputPath } from "../../tools/generate-record-types.mjs";

describe("record types module", () => {
  it("is current with the C++ record descriptors (npm run generate:records)", () => {
    expect(readFileSync(outputPath as string, "utf8")).toBe((generateRecordTypes as () => string)());
  });
});
