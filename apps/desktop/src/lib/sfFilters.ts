// Narrowing lists by their SFs: feature-path levels, and search over SF ids, names and paths.

import { perList } from "./perList";
import { describedMatcher, searchQuery, type Described } from "./textSearch";
import type { CaseSfCoverage, SfDefinition } from "./types";

export type SfScope = "all" | "linked" | "unlinked";

export const featurePathText = (path: string[]) => (path.length > 0 ? path.join(" / ") : "未配置特性层级");

export const sfIndex: (definitions: SfDefinition[]) => ReadonlyMap<string, SfDefinition> = perList(
  (definitions) => new Map(definitions.map((d) => [d.sf_id, d])),
);

/**
 * The options of each offered feature level: distinct non-empty values at that depth among the
 * candidates, in Chinese collation; a level after the first is offered only once the one above
 * it has a choice, and the candidates narrow to that choice.
 */
export function featureLevels(candidates: SfDefinition[], chosen: string[]): string[][] {
  const levels: string[][] = [];
  let pool = candidates;
  for (let depth = 0; ; depth += 1) {
    const values = [...new Set(pool.map((d) => d.feature_path[depth] ?? "").filter((v) => v !== ""))].sort((a, b) =>
      a.localeCompare(b, "zh-CN"),
    );
    if (values.length === 0) break;
    levels.push(values);
    const value = chosen[depth];
    if (value === undefined || value === "") break;
    pool = pool.filter((d) => d.feature_path[depth] === value);
  }
  return levels;
}

/** Choosing a value at a depth drops deeper choices; the empty value ("全部") drops this one too. */
export function chooseFeatureLevel(chosen: string[], depth: number, value: string): string[] {
  const kept = chosen.slice(0, depth);
  return value === "" ? kept : [...kept, value];
}

/** Some SF of the list has a feature path that agrees with every chosen level. */
export function matchesFeatureLevels(
  sfIds: string[],
  index: ReadonlyMap<string, SfDefinition>,
  chosen: string[],
): boolean {
  if (chosen.length === 0) return true;
  return sfIds.some((id) => {
    const definition = index.get(id);
    return !!definition && chosen.every((value, depth) => definition.feature_path[depth] === value);
  });
}

/**
 * An SF's id, name and feature-path levels, lower-cased, once per definition; one line each, so
 * that a query (typed in one line) cannot match across two.
 */
export const sfSearchText = perList((sf: SfDefinition) =>
  [sf.sf_id, sf.name, ...sf.feature_path].map((t) => t.toLowerCase()).join("\n"),
);

/**
 * The test of one query, made once for a whole list: the trimmed, lower-cased query is in the
 * record's name or description, or in an SF's id, name or feature path.
 */
export function sfSearchMatcher(
  query: string,
  index: ReadonlyMap<string, SfDefinition>,
): (record: Described, sfIds: string[]) => boolean {
  const described = describedMatcher(query);
  const q = searchQuery(query);
  return (record, sfIds) =>
    described(record) ||
    sfIds.some((id) => {
      const definition = index.get(id);
      return (definition ? sfSearchText(definition) : id.toLowerCase()).includes(q);
    });
}

export function matchesScope(scope: SfScope, sfIds: string[]): boolean {
  return scope === "all" || (scope === "linked" ? sfIds.length > 0 : sfIds.length === 0);
}

/** The SF definitions that some of the given id lists name. */
export function candidateDefinitions(idLists: string[][], definitions: SfDefinition[]): SfDefinition[] {
  const used = new Set(idLists.flat());
  return definitions.filter((d) => used.has(d.sf_id));
}

/**
 * The coverage for the chosen ids, in their sorted order: an id that was covered keeps its
 * entry and target, a new one expects the runtime project value.
 */
export function coverageForIds(ids: string[], current: CaseSfCoverage[]): CaseSfCoverage[] {
  return [...ids]
    .sort()
    .map((sf_id) => current.find((c) => c.sf_id === sf_id) ?? { sf_id, target: "runtime_expected" });
}
