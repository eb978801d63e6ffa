import { describe, expect, it } from "vitest";
import type { SfDefinition } from "../types";
import { buildRelation, directoryWindow, filterSfDirectory, pruneLevels, relationHasEndpoint } from "./sfLibrary";

const sf = (id: string, path: string[], name = id): SfDefinition => ({
  schema_version: 2,
  sf_id: id,
  name,
  feature_path: path,
  check_metadata: {},
  created_at: "",
  updated_at: "",
});

describe("SF directory window", () => {
  it.each([
    [0, 26],
    [130000, 34],
    [260000 - 520, 18],
  ])("at scroll %d of 5000 rows builds %d rows and keeps the height", (top, built) => {
    const w = directoryWindow(top, 520, 5000);
    expect(w.to - w.from).toBe(built);
    expect(w.before + (w.to - w.from) * 52 + w.after).toBe(260000);
  });

  it("builds nothing for an empty list", () => {
    expect(directoryWindow(0, 520, 0)).toEqual({ from: 0, to: 0, before: 0, after: 0 });
  });
});

describe("feature level filters", () => {
  const library = [sf("A", ["通信", "SIM", "双卡"]), sf("B", ["通信", "WLAN"]), sf("C", ["影像", "前摄"])];

  it("lists the SFs under the chosen levels that match the search", () => {
    expect(filterSfDirectory(library, "", ["通信"]).map((d) => d.sf_id)).toEqual(["A", "B"]);
    expect(filterSfDirectory(library, " wlan ", []).map((d) => d.sf_id)).toEqual(["B"]);
  });

  it("drops a chosen second level that disappeared, with the levels below it", () => {
    const after = [sf("A", ["通信", "蜂窝", "双卡"]), sf("B", ["通信", "WLAN"])];
    expect(pruneLevels(after, ["通信", "SIM", "双卡"])).toEqual(["通信"]);
    expect(pruneLevels(after, ["通信", "WLAN"])).toEqual(["通信", "WLAN"]);
  });
});

describe("rule relations", () => {
  it.each([
    [{ kind: "sf", id: "S1" } as const, "sf" as const, { type: "sf_sf", left_sf_id: "S1", right_sf_id: "T" }],
    [
      { kind: "sf", id: "S1" } as const,
      "feature" as const,
      { type: "sf_project_feature", sf_id: "S1", feature_key: "T" },
    ],
    [
      { kind: "feature", id: "F1" } as const,
      "sf" as const,
      { type: "sf_project_feature", sf_id: "T", feature_key: "F1" },
    ],
    [
      { kind: "feature", id: "F1" } as const,
      "feature" as const,
      { type: "project_feature_project_feature", left_feature_key: "F1", right_feature_key: "T" },
    ],
  ])("endpoint %j with a %s target", (endpoint, kind, relation) => {
    const built = buildRelation(endpoint, kind, "T");
    expect(built).toEqual(relation);
    expect(relationHasEndpoint(built, endpoint)).toBe(true);
    expect(relationHasEndpoint(built, { kind: endpoint.kind === "sf" ? "feature" : "sf", id: endpoint.id })).toBe(
      false,
    );
  });
});
