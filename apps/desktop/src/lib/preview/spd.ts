// The preview's own SPD CSV reading: a small CSV reader, the import preview and the merge
// of a file into a baseline draft or the SF library.

import type {
  ProjectBaselineDefinition,
  SfConflictResolution,
  SfDefinitionConflict,
  SfState,
  SpdImportIssue,
  SpdImportPreview,
  StoredSfDefinition,
  WorkspaceBootstrap,
} from "../types";
import { compatibilityFindings } from "./compatibility";
import { clone, now, previewHash } from "./rows";
import { entryOf, putEntry } from "../keyedMap";

const MARKETS = ["OP", "IN", "OPPJ", "TR"];
const SF_ID = /^SF-\d{6}-\d{6}$/;
const STATES: Record<string, SfState> = {
  支持: "supported",
  不支持: "unsupported",
  不适用: "not_applicable",
  NA: "not_applicable",
  "N/A": "not_applicable",
};

/** Records of a CSV text: commas, double quotes (doubled inside), CR, LF or CR LF; blank lines skipped. */
export function readCsv(text: string): string[][] {
  const content = text.replace(/^\uFEFF+/, "");
  const records: string[][] = [];
  let record: string[] = [];
  let field = "";
  let quoted = false;
  let touched = false;
  const endField = () => {
    record.push(field);
    field = "";
  };
  const endRecord = () => {
    endField();
    if (touched || record.length > 1 || record[0] !== "") records.push(record);
    record = [];
    touched = false;
  };
  for (let i = 0; i < content.length; i++) {
    const c = content[i]!;
    if (quoted) {
      if (c === '"' && content[i + 1] === '"') {
        field += '"';
        i++;
      } else if (c === '"') quoted = false;
      else field += c;
      continue;
    }
    if (c === '"') {
      quoted = true;
      touched = true;
    } else if (c === ",") endField();
    else if (c === "\r" || c === "\n") {
      if (c === "\r" && content[i + 1] === "\n") i++;
      endRecord();
    } else field += c;
  }
  if (field !== "" || record.length > 0 || touched) endRecord();
  return records;
}

export interface SpdRowRead {
  sf_id: string;
  name: string;
  feature_path: string[];
  check_metadata: Record<string, string>;
  states: Record<string, SfState>;
}

export interface SpdRead {
  rows: SpdRowRead[];
  issues: SpdImportIssue[];
  total: number;
  markets: string[];
  available: string[];
}

export function readSpd(content: string, requested: string[]): SpdRead {
  const [header = [], ...records] = readCsv(content);
  const names = header.map((h) => h.replace(/^\uFEFF+/, "").trim());
  const idColumn = names.lastIndexOf("特性编码");
  const available = MARKETS.filter((m) => names.includes(m));
  const markets = requested.length > 0 ? requested : available;
  const levels = names.flatMap((n, i) => (n.endsWith("级特性") ? [i] : []));
  const rows: SpdRowRead[] = [];
  const issues: SpdImportIssue[] = [];
  const seen = new Set<string>();
  records.forEach((record, index) => {
    const row = index + 2;
    const cell = (i: number) => (i >= 0 ? (record[i] ?? "").trim() : "");
    const id = cell(idColumn).toUpperCase();
    if (!SF_ID.test(id)) {
      issues.push({ row, sf_id: id, message: "无效 SF 编码" });
      return;
    }
    if (seen.has(id)) {
      issues.push({ row, sf_id: id, message: "重复 SF 编码" });
      return;
    }
    seen.add(id);
    const path = levels.map(cell).filter((v) => v !== "");
    const metadata: Record<string, string> = {};
    names.forEach((n, i) => {
      if (i !== idColumn && !levels.includes(i) && !markets.includes(n)) putEntry(metadata, n, cell(i));
    });
    const states: Record<string, SfState> = {};
    let valid = true;
    for (const market of markets) {
      const value = cell(names.lastIndexOf(market));
      if (value === "") continue;
      const state = STATES[value];
      if (state) putEntry(states, market.toLowerCase(), state);
      else {
        issues.push({ row, sf_id: id, message: `${market} 包含未知状态：${value}` });
        valid = false;
      }
    }
    if (valid)
      rows.push({ sf_id: id, name: path[path.length - 1] ?? id, feature_path: path, check_metadata: metadata, states });
  });
  return { rows, issues, total: records.length, markets, available };
}

function sameMetadata(a: Record<string, string>, b: Record<string, string>): boolean {
  return JSON.stringify(Object.entries(a).sort()) === JSON.stringify(Object.entries(b).sort());
}

/**
 * Library SFs whose name or path differ from the incoming ones, or whose metadata does: for an
 * SPD file only a library SF with metadata can differ (empty metadata takes the file's).
 */
export function sfConflicts(
  rows: SpdRowRead[],
  library: StoredSfDefinition[],
  anyMetadata = false,
): SfDefinitionConflict[] {
  return rows.flatMap((row) => {
    const existing = library.find((s) => s.sf_id === row.sf_id);
    if (!existing) return [];
    const compared = anyMetadata || Object.keys(existing.check_metadata).length > 0;
    const metadataDiffers = compared && !sameMetadata(existing.check_metadata, row.check_metadata);
    if (
      existing.name === row.name &&
      existing.feature_path.join("/") === row.feature_path.join("/") &&
      !metadataDiffers
    )
      return [];
    return [
      {
        sf_id: row.sf_id,
        existing_name: existing.name,
        existing_feature_path: [...existing.feature_path],
        existing_check_metadata: { ...existing.check_metadata },
        incoming_name: row.name,
        incoming_feature_path: [...row.feature_path],
        incoming_check_metadata: { ...row.check_metadata },
      },
    ];
  });
}

/** Writes the file's SF definitions into the library (new ones at the end). */
export function mergeLibrary(
  workspace: WorkspaceBootstrap,
  rows: SpdRowRead[],
  resolutions: { [id: string]: SfConflictResolution },
): void {
  const conflicts = new Set(sfConflicts(rows, workspace.sf_definitions).map((c) => c.sf_id));
  const at = now();
  for (const row of rows) {
    const existing = workspace.sf_definitions.find((s) => s.sf_id === row.sf_id);
    if (!existing) {
      workspace.sf_definitions.push({
        schema_version: 2,
        sf_id: row.sf_id,
        name: row.name,
        feature_path: [...row.feature_path],
        check_metadata: { ...row.check_metadata },
        created_at: at,
        updated_at: at,
      });
      continue;
    }
    if (conflicts.has(row.sf_id) && resolutions[row.sf_id] === "use_incoming") {
      Object.assign(existing, {
        name: row.name,
        feature_path: [...row.feature_path],
        check_metadata: { ...row.check_metadata },
        updated_at: at,
      });
    } else if (Object.keys(existing.check_metadata).length === 0 && Object.keys(row.check_metadata).length > 0) {
      Object.assign(existing, { check_metadata: { ...row.check_metadata }, updated_at: at });
    }
  }
}

/** The draft with the file applied: variants made, states merged or replaced. */
export function applySpd(draft: ProjectBaselineDefinition, read: SpdRead, replace: boolean): ProjectBaselineDefinition {
  const next = clone(draft);
  for (const market of read.markets) {
    const id = market.toLowerCase();
    if (!next.variants.some((v) => v.id === id)) next.variants.push({ id, name: market, match_values: [id] });
  }
  const named = new Set(read.rows.map((r) => r.sf_id));
  if (replace) {
    for (const id of Object.keys(next.sf_assignments)) if (!named.has(id)) delete next.sf_assignments[id];
  }
  for (const row of read.rows) {
    const assignment = entryOf(next.sf_assignments, row.sf_id) ?? { sf_id: row.sf_id, metadata: {}, states: {} };
    if (replace) for (const market of read.markets) delete assignment.states[market.toLowerCase()];
    Object.assign(assignment.states, row.states);
    putEntry(next.sf_assignments, row.sf_id, assignment);
  }
  return next;
}

export function spdPreview(
  workspace: WorkspaceBootstrap,
  draft: ProjectBaselineDefinition,
  content: string,
  read: SpdRead,
  replace: boolean,
): SpdImportPreview {
  const assigned = new Set(Object.keys(draft.sf_assignments));
  const ids = new Set(read.rows.map((r) => r.sf_id));
  const applied = applySpd(draft, read, replace);
  const library = clone(workspace.sf_definitions);
  for (const row of read.rows) {
    if (!library.some((s) => s.sf_id === row.sf_id))
      library.push({ schema_version: 2, ...clone(row), created_at: "", updated_at: "" });
  }
  return {
    sha256: previewHash(content),
    total_rows: read.total,
    valid_rows: ids.size,
    market_columns: [...read.markets],
    available_market_columns: [...read.available],
    added: [...ids].filter((id) => !assigned.has(id)).length,
    updated: [...ids].filter((id) => assigned.has(id)).length,
    unchanged: 0,
    issues: clone(read.issues),
    sf_conflicts: sfConflicts(read.rows, workspace.sf_definitions),
    compatibility_findings: compatibilityFindings(applied, { ...workspace, sf_definitions: library }),
  };
}

/** The catalogue preview: counted against the library (added, updated = conflicts, unchanged). */
export function catalogPreview(workspace: WorkspaceBootstrap, content: string, read: SpdRead): SpdImportPreview {
  const conflicts = sfConflicts(read.rows, workspace.sf_definitions);
  const known = new Set(workspace.sf_definitions.map((s) => s.sf_id));
  const ids = [...new Set(read.rows.map((r) => r.sf_id))];
  const added = ids.filter((id) => !known.has(id)).length;
  return {
    sha256: previewHash(content),
    total_rows: read.total,
    valid_rows: ids.length,
    market_columns: [...read.markets],
    available_market_columns: [...read.available],
    added,
    updated: conflicts.length,
    unchanged: ids.length - added - conflicts.length,
    issues: clone(read.issues),
    sf_conflicts: conflicts,
    compatibility_findings: [],
  };
}
