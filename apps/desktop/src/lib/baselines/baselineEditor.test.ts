import { describe, expect, it } from "vitest";
import type { ProjectBaselineDefinition, SfState } from "../types";
import {
  addMarket,
  assignmentsFromPicked,
  copyBaseline,
  decodeUtf8Strict,
  filterAssignments,
  pageCount,
  pageRows,
  parseMatchValues,
  removeMarket,
  spdFailureText,
  type SfStatusFilter,
} from "./baselineEditor";

function baseline(states: Record<string, Record<string, SfState>>, variants = ["op", "in"]): ProjectBaselineDefinition {
  return {
    schema_version: 18,
    id: "b",
    name: "基线",
    description: "",
    version: "0.1.0",
    market_property: "ro.qz_build.sw_market",
    variants: variants.map((id) => ({ id, name: id.toUpperCase(), match_values: [id] })),
    features_by_variant: Object.fromEntries(variants.map((id) => [id, ["feature_a"]])),
    sf_assignments: Object.fromEntries(
      Object.entries(states).map(([sf_id, s]) => [sf_id, { sf_id, metadata: {}, states: s }]),
    ),
    import_history: [],
    tags: [],
  };
}

describe("baseline copy", () => {
  it("is equal to its source, key for key and in order, and shares no object with it", () => {
    const source = baseline({ "SF-1": { op: "supported" }, "SF-2": { in: "unsupported" } });
    source.sf_assignments["SF-1"]!.metadata = { 配置属性名: "persist.a" };
    source.import_history = [{ id: "i1" } as ProjectBaselineDefinition["import_history"][number]];
    const copy = copyBaseline(source);
    expect(JSON.stringify(copy)).toBe(JSON.stringify(source));
    const objects = (value: unknown, found: object[] = []): object[] => {
      if (value !== null && typeof value === "object") {
        found.push(value);
        for (const v of Object.values(value)) objects(v, found);
      }
      return found;
    };
    const shared = new Set(objects(source));
    expect(objects(copy).filter((o) => shared.has(o))).toEqual([]);
  });
});

describe("SF table filters", () => {
  const definition = baseline({
    "SF-000001-000001": { op: "supported", in: "unsupported" },
    "SF-000001-000002": { op: "supported" },
    "SF-000001-000003": {},
  });
  const ids = (market: string, status: SfStatusFilter) =>
    filterAssignments(definition, new Map(), "", market, status).map((a) => a.sf_id.slice(-1));

  it.each<[string, SfStatusFilter, string[]]>([
    ["", "all", ["1", "2", "3"]],
    ["op", "unset", ["3"]],
    ["in", "unset", ["2", "3"]],
    ["in", "unsupported", ["1"]],
    // all markets: a row passes when at least one market has the chosen state
    ["", "unset", ["2", "3"]],
    ["", "supported", ["1", "2"]],
    ["", "unsupported", ["1"]],
    ["", "not_applicable", []],
  ])("market %j and status %s list %j", (market, status, expected) => expect(ids(market, status)).toEqual(expected));

  it("searches the id, the descriptor's name and its feature path", () => {
    const sf = {
      schema_version: 2,
      sf_id: "SF-000001-000002",
      name: "双卡双待",
      feature_path: ["通信", "SIM"],
      check_metadata: {},
      created_at: "",
      updated_at: "",
    };
    const found = (q: string) =>
      filterAssignments(definition, new Map([[sf.sf_id, sf]]), q, "", "all").map((a) => a.sf_id);
    expect(found(" sim ")).toEqual(["SF-000001-000002"]);
    expect(found("双卡")).toEqual(["SF-000001-000002"]);
    expect(found("000003")).toEqual(["SF-000001-000003"]);
  });

  it("pages 250 rows into three pages, the last with 50", () => {
    const rows = Array.from({ length: 250 }, (_, i) => i);
    expect(pageCount(250)).toBe(3);
    expect(pageCount(0)).toBe(1);
    expect(pageRows(rows, 2)).toHaveLength(50);
  });
});

describe("market variants", () => {
  it("fills the first free market id and removes a market everywhere", () => {
    const definition = baseline({ "SF-000001-000001": { market_1: "supported", market_3: "unsupported" } }, [
      "market_1",
      "market_3",
    ]);
    expect(addMarket(definition).variants.at(-1)).toEqual({ id: "market_2", name: "新市场", match_values: [] });
    const removed = removeMarket(definition, "market_1");
    expect(removed.variants.map((v) => v.id)).toEqual(["market_3"]);
    expect(removed.features_by_variant).toEqual({ market_3: ["feature_a"] });
    expect(removed.sf_assignments["SF-000001-000001"]!.states).toEqual({ market_3: "unsupported" });
  });

  it("splits match values at commas, trimmed, without empty parts", () => {
    expect(parseMatchValues("a, b ,,c")).toEqual(["a", "b", "c"]);
  });

  it("keeps picked assignments, adds new ones empty and drops the rest, sorted", () => {
    const current = baseline({ B: { op: "supported" }, C: {} }).sf_assignments;
    expect(assignmentsFromPicked(current, ["D", "B"])).toEqual({
      B: { sf_id: "B", metadata: {}, states: { op: "supported" } },
      D: { sf_id: "D", metadata: {}, states: {} },
    });
  });
});

describe("SPD dialog messages", () => {
  it("prefixes the decoder's failure only", () => {
    let failure: unknown;
    try {
      decodeUtf8Strict(new Uint8Array([0x41, 0xff, 0xfe]));
    } catch (error) {
      failure = error;
    }
    const text = spdFailureText(failure, () => "unused");
    expect(text.startsWith("只接受有效的 UTF-8 CSV：")).toBe(true);
    expect(text.length).toBeGreaterThan("只接受有效的 UTF-8 CSV：".length);
    expect(spdFailureText(new Error("SPD 缺少“特性编码”列"), (f) => (f as Error).message)).toBe("SPD 缺少“特性编码”列");
    expect(decodeUtf8Strict(new TextEncoder().encode("特性编码,OP"))).toBe("特性编码,OP");
  });
});
