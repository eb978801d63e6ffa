import { describe, expect, it } from "vitest";
import {
  chooseFeatureLevel,
  coverageForIds,
  featureLevels,
  matchesFeatureLevels,
  sfIndex,
  sfSearchMatcher,
} from "./sfFilters";
import { sfDefinition } from "../test/fixtures";
import { describedMatcher } from "./textSearch";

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
      expect(sfSearchMatcher(query, index)({ name, description }, ids)).toBe(expected);
    },
  );
});

describe("search over a list", () => {
  // As the list was filtered before the query's test was made once per list.
  const reference = (query: string, record: { name: string; description: string }, ids: string[]) => {
    const q = query.trim().toLowerCase();
    if (q === "") return true;
    const texts = [record.name, record.description].map((t) => t.toLowerCase());
    const sfTexts = ids.map((id) => {
      const d = index.get(id);
      return d ? [d.sf_id, d.name, ...d.feature_path].map((t) => t.toLowerCase()).join("\n") : id.toLowerCase();
    });
    return [...texts, ...sfTexts].some((t) => t.includes(q));
  };
  const records: [{ name: string; description: string }, string[]][] = [
    [{ name: "核例 0007 检查项", description: "在设备上依次执行检查步骤" }, []],
    [{ name: "核例 0070 检查项", description: "比较读取结果与项目基线" }, ["SF-1"]],
    [{ name: "Wi-Fi 开关检查", description: "打开 WLAN 后读取状态" }, ["SF-2"]],
    [{ name: "亮度", description: "ÄRGER mit Straße" }, ["SF-3", "SF-unknown"]],
    [{ name: "", description: "" }, []],
  ];
  it.each([
    "",
    "07",
    " 07 ",
    "核例",
    "检查项",
    "wlan",
    "WI-FI",
    "sf-1",
    "SF-UNKNOWN",
    "蓝牙",
    "连接\n蓝牙",
    "ärger",
    "STRASSE",
    "无",
  ])("%j keeps the records the filter kept, in their order", (query) => {
    const matches = sfSearchMatcher(query, index);
    const kept = records.filter(([record, ids]) => matches(record, ids));
    expect(kept).toEqual(records.filter(([record, ids]) => reference(query, record, ids)));
    const described = describedMatcher(query);
    expect(records.filter(([record]) => described(record))).toEqual(
      records.filter(([record]) => reference(query, record, [])),
    );
  });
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
