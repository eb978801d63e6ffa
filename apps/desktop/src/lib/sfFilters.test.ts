import { describe, expect, it } from "vitest";
import {
  chooseFeatureLevel,
  coverageForIds,
  featureLevels,
  matchesFeatureLevels,
  matchesSfSearch,
  sfIndex,
} from "./sfFilters";
import { sfDefinition } from "../test/fixtures";

const sf = sfDefinition;

const library = [
  sf("SF-1", "蓝牙开关", ["连接", "蓝牙", "开关"]),
  sf("SF-2", "Wi-Fi 开关", ["连接", "无线局域网"]),
  sf("SF-3", "亮度", ["显示"]),
  sf("SF-4", "无层级", []),
];
const index = sfIndex(library);

describe("feature levels", () => {
  it("offers a deeper level only after the one above has a choice, values in Chinese collation", () => {
    expect(featureLevels(library, [])).toEqual([["连接", "显示"].sort((a, b) => a.localeCompare(b, "zh-CN"))]);
    expect(featureLevels(library, ["连接"])).toHaveLength(2);
    expect(featureLevels(library, ["连接"])[1]).toEqual(
      ["蓝牙", "无线局域网"].sort((a, b) => a.localeCompare(b, "zh-CN")),
    );
    expect(featureLevels(library, ["连接", "蓝牙"])).toEqual([expect.any(Array), expect.any(Array), ["开关"]]);
    expect(featureLevels(library, ["显示"])).toHaveLength(1);
  });

  it("drops deeper choices, and this one for 全部", () => {
    expect(chooseFeatureLevel(["a", "b", "c"], 1, "x")).toEqual(["a", "x"]);
    expect(chooseFeatureLevel(["a", "b", "c"], 1, "")).toEqual(["a"]);
    expect(chooseFeatureLevel([], 0, "a")).toEqual(["a"]);
  });

  it("matches when some SF agrees with every chosen level", () => {
    expect(matchesFeatureLevels(["SF-3", "SF-1"], index, ["连接", "蓝牙"])).toBe(true);
    expect(matchesFeatureLevels(["SF-2"], index, ["连接", "蓝牙"])).toBe(false);
    expect(matchesFeatureLevels(["SF-unknown"], index, ["连接"])).toBe(false);
    expect(matchesFeatureLevels([], index, [])).toBe(true);
  });
});

describe("SF search", () => {
  it.each([
    ["蓝牙", "", "", ["SF-1"], true],
    ["sf-2", "", "", ["SF-2"], true],
    ["无线局域网", "", "", ["SF-2"], true],
    ["亮度", "", "", ["SF-1"], false],
    ["  检查 ", "连接检查", "", [], true],
    ["wifi", "", "检查 WiFi 开关", [], true],
    ["", "", "", [], true],
  ] as [string, string, string, string[], boolean][])(
    "%s in %j, %j / %j is %s",
    (query, name, description, ids, expected) => {
      expect(matchesSfSearch(query, { name, description }, ids, index)).toBe(expected);
    },
  );
});

describe("coverage for chosen SF ids", () => {
  it("keeps covered entries and targets, sorts, and expects the runtime value for new ids", () => {
    const current = [{ sf_id: "SF-3", target: "unsupported" as const }];
    expect(coverageForIds(["SF-3", "SF-1"], current)).toEqual([
      { sf_id: "SF-1", target: "runtime_expected" },
      { sf_id: "SF-3", target: "unsupported" },
    ]);
    expect(coverageForIds([], current)).toEqual([]);
  });
});
