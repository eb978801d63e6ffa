import { describe, expect, it } from "vitest";
import { parseInSlices, SLICED_PARSE_CHARS } from "./sliceParse";

// A reply long enough to be sliced: a long list of cases, then `members` in the same value.
export function longReply(members: string): string {
  const record = (i: number) => JSON.stringify({ id: `case-${i}`, name: `核例 ${i}`, text: "说明".repeat(40) });
  const count = Math.ceil(SLICED_PARSE_CHARS / record(0).length) + 10;
  const cases = Array.from({ length: count }, (_, i) => record(i)).join(",");
  return `{"ok":true,"value":{"cases":[${cases}]${members ? `,${members}` : ""}}}`;
}

async function sliced(text: string) {
  let pauses = 0;
  const value = await parseInSlices(
    text,
    async () => {
      pauses++;
    },
    0,
  );
  return { value, pauses };
}

describe("parseInSlices", () => {
  it.each([
    ["nothing more", ""],
    ["an empty array and object", `"a":[],"b":{}`],
    ["escaped quotes and backslashes in keys and texts", String.raw`"k\"ey":"a\\","x\\":["\\\"]",{"\\":"}"}]`],
    ["a member named __proto__", `"__proto__":{"polluted":true},"n":1`],
    ["white space around every token", ` "a" : [ 1 , 2 , { "b" : [ ] } ] , "c" : "d" `],
    ["numbers, literals and a deep array", `"n":[1,-2.5e3,true,false,null,[[["x"]]]],"t":true,"z":-0.5`],
    ["a later key of the same name", `"a":1,"b":2,"a":3`],
    ["members whose keys look like indices", `"b":1,"2":2,"1":3`],
  ])("gives the value JSON.parse gives: %s", async (_, members) => {
    const text = longReply(members);
    const { value, pauses } = await sliced(text);
    const expected: unknown = JSON.parse(text);
    expect(value).toStrictEqual(expected);
    const keys = (v: unknown) => Object.keys((v as { value: object }).value);
    expect(keys(value)).toEqual(keys(expected));
    expect(pauses).toBeGreaterThan(1);
  });

  // A run of an array of records ends where the next record seems to begin; these records make
  // that guess wrong, which must cost time only.
  it.each([
    [
      "records that hold records of their own keys",
      (i: number) => ({
        id: `c${i}`,
        text: "说明".repeat(60),
        children: [
          { id: `n${i}`, text: "子", children: [] },
          { id: `m${i}`, text: "子", children: [] },
        ],
      }),
      "",
    ],
    [
      "records whose texts hold an escaped record",
      (i: number) => ({ id: `c${i}`, text: `,{"id":"x${i}","text":"y"}`.repeat(8) }),
      "",
    ],
    [
      "an array of records followed by another of the same keys",
      (i: number) => ({ id: `c${i}`, text: "说明".repeat(60) }),
      `,"more":[${JSON.stringify({ id: "m", text: "t" })},${JSON.stringify({ id: "n", text: "u" })}]`,
    ],
  ])("gives the value JSON.parse gives: %s", async (_, record, after) => {
    const count = Math.ceil((3 * SLICED_PARSE_CHARS) / JSON.stringify(record(0)).length);
    const list = Array.from({ length: count }, (_, i) => JSON.stringify(record(i))).join(",");
    const text = `{"ok":true,"value":{"cases":[${list}]${after}}}`;
    expect((await sliced(text)).value).toStrictEqual(JSON.parse(text));
  });

  it("keeps every element of a long array, the last one too", async () => {
    const text = longReply("");
    const { value } = await sliced(text);
    const parsed = JSON.parse(text) as { value: { cases: { id: string }[] } };
    const cases = (value as typeof parsed).value.cases;
    expect(cases).toHaveLength(parsed.value.cases.length);
    expect(cases.at(-1)).toStrictEqual(parsed.value.cases.at(-1));
  });

  it.each([
    ["a missing bracket", longReply(`"a":[1,2`).slice(0, -2)],
    ["a trailing comma", longReply(`"a":[1,2,]`)],
    ["two values with no comma", longReply(`"a":[1 2]`)],
    ["a member with no colon", longReply(`"a" 1`)],
    ["text after the value", `${longReply("")}x`],
    ["an open string", longReply(`"a":"abc`).slice(0, -2)],
  ])("fails as JSON.parse fails on %s", async (_, text) => {
    let expected: unknown;
    try {
      JSON.parse(text);
    } catch (error) {
      expected = error;
    }
    expect(expected).toBeInstanceOf(SyntaxError);
    await expect(sliced(text)).rejects.toThrow((expected as Error).message);
  });

  it("parses a short text at once", async () => {
    const { value, pauses } = await sliced(`{"a":[1,2]}`);
    expect(value).toStrictEqual({ a: [1, 2] });
    expect(pauses).toBe(0);
  });
});
