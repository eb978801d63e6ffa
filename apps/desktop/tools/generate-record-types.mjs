#!/usr/bin/env node
// Writes src/lib/records.generated.ts from the C++ record descriptors: the member types come
// from the struct declarations in the headers, the keys, presence and tags from the
// json::record / json::tagged / json::unit_enum declarations in the sources. Anything it cannot
// read is an error, so a new kind of declaration cannot slip through as a wrong type.
//
// src/lib/operations.generated.ts is printed by the rows themselves (the build's
// operations-module program; its ctest fails while the module is stale).
//
// Writes src/lib/commands.generated.ts from the command rows
// (add_sync_command<Answer>(table, "name", body, arg<T>("key"), optional_arg<T>("key"), ...), and the
// same for add_worker_command and add_async_command):
// each command's argument keys in reading order with their types, and its answer type.
//
//   node tools/generate-record-types.mjs          write both modules
//   node tools/generate-record-types.mjs --check  exit 1 when a committed module is stale

import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const desktopDir = join(here, "..");
export const repoRoot = join(desktopDir, "..", "..");
export const outputPath = join(desktopDir, "src", "lib", "records.generated.ts");
export const commandMapPath = join(desktopDir, "src", "lib", "commands.generated.ts");

// Folders, and single files of libraries whose other records never reach the front end.
const SOURCE_DIRS = [
  "libs/model",
  "libs/infra/adb",
  "libs/infra/archive",
  "libs/baselines",
  "libs/transfer",
  "libs/ai/include/vessamond/ai/settings.hpp",
  "libs/ai/src/settings.cpp",
  "libs/ai/include/vessamond/ai/generation.hpp",
  "libs/ai/src/generation.cpp",
  "libs/ai/include/vessamond/ai/completion.hpp",
  "libs/ai/src/completion.cpp",
  "apps/desktop/backend",
];
const COMMAND_DIR = "apps/desktop/backend";

// Types whose codecs are written by hand: their JSON forms.
const HAND_WRITTEN = {
  Uuid: "string",
  RuntimeValue:
    '{ type: "undefined" } | { type: "null" } | { type: "boolean"; value: boolean } | { type: "number"; value: number } | { type: "string"; value: string } | { type: "list"; value: RuntimeValue[] } | { type: "object"; value: { [key: string]: RuntimeValue } }',
};
// Field codecs written by hand: the JSON form they write.
const FIELD_CODECS = {
  BoxedConditionCodec: "RuntimeCondition",
  FeaturesByVariantCodec: "{ [variant: string]: string[] }",
};
const SCALARS = new Map([
  ["string", "string"],
  ["string_view", "string"],
  ["bool", "boolean"],
  ["double", "number"],
  ["float", "number"],
  ["int", "number"],
  ["unsigned", "number"],
  ["size_t", "number"],
  ["int8_t", "number"],
  ["uint8_t", "number"],
  ["int16_t", "number"],
  ["uint16_t", "number"],
  ["int32_t", "number"],
  ["uint32_t", "number"],
  ["int64_t", "number"],
  ["uint64_t", "number"],
]);

function filesUnder(dir, exts) {
  const out = [];
  if (exts.some((e) => dir.endsWith(e))) return existsSync(dir) ? [dir] : [];
  let entries;
  try {
    entries = readdirSync(dir).sort();
  } catch {
    return out;
  }
  for (const name of entries) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      if (name !== "tests") out.push(...filesUnder(path, exts));
    } else if (exts.some((e) => name.endsWith(e))) out.push(path);
  }
  return out;
}

function stripComments(text) {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, " ")
    .replace(/"(?:\\.|[^"\\])*"|\/\/[^\n]*/g, (m) => (m.startsWith('"') ? m : " "));
}

function matchClose(text, open) {
  const pairs = { "{": "}", "(": ")", "<": ">" };
  const o = text[open];
  const c = pairs[o];
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"') {
      i++;
      while (i < text.length && text[i] !== '"') i += text[i] === "\\" ? 2 : 1;
      continue;
    }
    if (ch === o) depth++;
    else if (ch === c && --depth === 0) return i;
  }
  throw new Error(`unbalanced ${o} at ${open}`);
}

// --- headers: struct members and aliases -------------------------------------------------------

const structs = new Map(); // "Outer::Inner" -> Map(member -> C++ type)
const aliases = new Map(); // name -> C++ type

function parseStructBody(name, body, params = []) {
  const members = new Map();
  members.params = params;
  let flat = "";
  for (let i = 0; i < body.length; i++) {
    if (body[i] !== "{") {
      flat += body[i];
      continue;
    }
    const close = matchClose(body, i);
    const before = flat.trimEnd();
    const nested = /(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^;{]*)?$/.exec(before);
    if (nested) {
      parseStructBody(`${name}::${nested[1]}`, body.slice(i + 1, close));
      flat += ";";
    } else if (/(\)|\bconst|\bnoexcept|\boverride)$/.test(before) || !/[\w=>]$/.test(before)) {
      flat += ";"; // a function body
    } // else a member initializer: the declaration goes on to its ';'

    i = close;
  }
  for (let statement of flat.split(";")) {
    statement = statement.replace(/^\s*(?:public|private|protected)\s*:/, "").trim();
    if (
      !statement ||
      /^(using|static|friend|template|enum|typedef|return|explicit|virtual|inline|constexpr)\b/.test(statement)
    ) {
      const alias = /^using\s+(\w+)\s*=\s*([\s\S]+)$/.exec(statement);
      if (alias) aliases.set(`${name}::${alias[1]}`, alias[2].trim());
      continue;
    }
    const eq = statement.indexOf("=");
    const paren = statement.indexOf("(");
    if (paren >= 0 && (eq < 0 || paren < eq)) continue;
    const decl = (eq >= 0 ? statement.slice(0, eq) : statement).trim();
    const m = /^([\s\S]*?[\w>*&])\s+(\w+)$/.exec(decl);
    if (m) members.set(m[2], m[1].replace(/\s+/g, " ").trim());
  }
  structs.set(name, members);
}

// Class -> its bases named by a plain identifier: their nested types are the class's too.
const bases = new Map();

function inheritNestedTypes() {
  for (const [derived, names] of bases) {
    for (const base of names) {
      for (const [key, members] of [...structs]) {
        if (key.startsWith(`${base}::`)) structs.set(`${derived}${key.slice(base.length)}`, members);
      }
      for (const [key, type] of [...aliases]) {
        if (key.startsWith(`${base}::`)) aliases.set(`${derived}${key.slice(base.length)}`, type);
      }
    }
  }
}

function parseHeader(text) {
  const re = /(?:^|[;{}\s])(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::([^;{]*))?\{/g;
  let m;
  while ((m = re.exec(text))) {
    if (m[2]) {
      const names = m[2].split(",").map((b) => b.replace(/^\s*(?:public|protected|private)\s+/, "").trim());
      bases.set(
        m[1],
        names.filter((b) => /^\w+$/.test(b)),
      );
    }
    const open = text.indexOf("{", m.index + m[0].length - 1);
    const close = matchClose(text, open);
    const template = /template\s*<([^<>]*)>\s*$/.exec(text.slice(Math.max(0, m.index - 200), m.index + 1));
    const params = template ? template[1].split(",").map((p) => p.trim().split(/\s+/).pop()) : [];
    parseStructBody(m[1], text.slice(open + 1, close), params);
    re.lastIndex = close;
  }
  for (const a of text.matchAll(/(?<=^|[;{}])\s*using\s+(\w+)\s*=\s*([^;]+);/g)) {
    if (!aliases.has(a[1])) aliases.set(a[1], a[2].trim());
  }
}

// --- sources: descriptor expressions -------------------------------------------------------------

function tokenize(text) {
  const tokens = [];
  const re =
    /\s+|("(?:\\.|[^"\\])*")|([A-Za-z_][\w]*(?:::[A-Za-z_]\w*)*)|(::)|(-?\d+(?:\.\d+)?[uUlLfF]*)|([(){}<>,&.=;\[\]*+\-!|:?])/y;
  let m;
  while (re.lastIndex < text.length) {
    const at = re.lastIndex;
    m = re.exec(text);
    if (!m) throw new Error(`cannot read descriptor text near: ${text.slice(at, at + 40)}`);
    if (m[1]) tokens.push({ kind: "string", value: JSON.parse(m[1]) });
    else if (m[2]) tokens.push({ kind: "ident", value: m[2] });
    else if (m[4]) tokens.push({ kind: "number", value: m[4] });
    else if (m[5] || m[3]) tokens.push({ kind: "punct", value: m[5] ?? m[3] });
  }
  return tokens;
}

// expr := ('&' ident) | ident targs? ('(' args ')')? ('.' ident '(' args ')')* | string | number | '{' ... '}'
function parseExpr(tokens, pos) {
  const t = tokens[pos];
  if (!t) throw new Error("descriptor ends early");
  if (t.kind === "punct" && t.value === "&") return [{ kind: "member", path: tokens[pos + 1].value }, pos + 2];
  if (t.kind === "string" || t.kind === "number") return [{ kind: t.kind, value: t.value }, pos + 1];
  if (t.kind === "punct" && t.value === "{") {
    let depth = 0;
    let i = pos;
    for (; i < tokens.length; i++) {
      if (tokens[i].value === "{") depth++;
      if (tokens[i].value === "}" && --depth === 0) break;
    }
    return [{ kind: "braced" }, i + 1];
  }
  if (t.kind !== "ident") throw new Error(`unexpected ${t.value} in a descriptor`);
  let node = { kind: "call", name: t.value, targs: [], args: null };
  pos++;
  if (tokens[pos]?.value === "<") {
    let depth = 0;
    const start = pos + 1;
    for (; pos < tokens.length; pos++) {
      if (tokens[pos].value === "<") depth++;
      if (tokens[pos].value === ">" && --depth === 0) break;
    }
    node.targs = [
      tokens
        .slice(start, pos)
        .map((x) => x.value)
        .join(""),
    ];
    pos++;
  }
  if (tokens[pos]?.value === "(") {
    [node.args, pos] = parseArgs(tokens, pos);
  }
  while (tokens[pos]?.value === "." && tokens[pos + 1]?.kind === "ident") {
    const method = tokens[pos + 1].value;
    pos += 2;
    let args = [];
    if (tokens[pos]?.value === "(") [args, pos] = parseArgs(tokens, pos);
    node = { kind: "method", target: node, name: method, args };
  }
  return [node, pos];
}

function parseArgs(tokens, pos) {
  const args = [];
  pos++;
  while (tokens[pos]?.value !== ")") {
    const start = pos;
    let arg;
    try {
      [arg, pos] = parseExpr(tokens, pos);
    } catch {
      pos = start;
    }
    if (tokens[pos]?.value !== "," && tokens[pos]?.value !== ")") {
      // A value this generator has no use for (a default, a lambda): skip it whole.
      let depth = 0;
      for (pos = start; pos < tokens.length; pos++) {
        const v = tokens[pos].value;
        if ("([{".includes(v) && tokens[pos].kind === "punct") depth++;
        if (")]}".includes(v) && tokens[pos].kind === "punct") {
          if (depth === 0) break;
          depth--;
        }
        if (v === "," && depth === 0) break;
      }
      arg = { kind: "opaque" };
    }
    args.push(arg);
    if (tokens[pos]?.value === ",") pos++;
  }
  return [args, pos + 1];
}

// Template helpers that return a descriptor piece: template <class V> auto f(a, b) { return EXPR; }
function parseHelpers(text, helpers) {
  const re = /template\s*<\s*class\s+(\w+)\s*>\s*(?:constexpr\s+)?auto\s+(\w+)\s*\(([^)]*)\)\s*\{\s*return\b/g;
  let m;
  while ((m = re.exec(text))) {
    const open = text.lastIndexOf("{", m.index + m[0].length);
    const close = matchClose(text, open);
    const body = text.slice(m.index + m[0].length, close).replace(/;\s*$/, "");
    const params = m[3]
      .split(",")
      .map((p) => p.trim().split(/\s+/).pop())
      .filter(Boolean);
    helpers.set(m[2], { typeParam: m[1], params, body });
  }
}

// Name tables (constexpr arrays of string literals) that unit enums may index.
const nameTables = new Map();
function parseNameTables(text) {
  for (const m of text.matchAll(/constexpr\s+std::array<[^;{]*>\s+(\w+)\s*=\s*\{([^{}]*)\}/g)) {
    const names = [...m[2].matchAll(/"((?:\\.|[^"\\])*)"/g)].map((x) => JSON.stringify(JSON.parse(`"${x[1]}"`)));
    nameTables.set(m[1], names);
  }
}
// A table's entry (kNames[1]) becomes its literal, a whole table given to json::unit_enum its
// literals in order.
function inlineNameTables(text) {
  return text
    .replace(/(json::unit_enum\s*<[^<>]*>\s*\()\s*(\w+)\s*\)/g, (all, call, name) =>
      nameTables.has(name) ? `${call}${nameTables.get(name).join(", ")})` : all,
    )
    .replace(/\b(\w+)\[(\d+)\]/g, (all, name, index) => nameTables.get(name)?.[Number(index)] ?? all);
}

function expandHelpers(text, helpers) {
  for (let round = 0; round < 4; round++) {
    let changed = false;
    for (const [name, h] of helpers) {
      const re = new RegExp(`(?<![\\w:])${name}\\s*<`, "g");
      let m;
      while ((m = re.exec(text))) {
        const lt = m.index + m[0].length - 1;
        const gt = matchClose(text, lt);
        const lp = text.indexOf("(", gt);
        if (lp < 0 || text.slice(gt + 1, lp).trim()) continue;
        const rp = matchClose(text, lp);
        const targ = text.slice(lt + 1, gt).trim();
        if (targ === h.typeParam) continue; // inside another helper
        const args = splitTop(text.slice(lp + 1, rp));
        let body = h.body.replace(new RegExp(`(?<![\\w:])${h.typeParam}(?![\\w])`, "g"), targ);
        h.params.forEach((p, i) => {
          body = body.replace(new RegExp(`(?<![\\w:"])${p}(?![\\w"])`, "g"), args[i] ?? p);
        });
        text = text.slice(0, m.index) + body + text.slice(rp + 1);
        changed = true;
        re.lastIndex = m.index + body.length;
      }
    }
    if (!changed) break;
  }
  return text;
}

function splitTop(text) {
  const out = [];
  let depth = 0;
  let cur = "";
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === '"') {
      let j = i + 1;
      while (text[j] !== '"') j += text[j] === "\\" ? 2 : 1;
      cur += text.slice(i, j + 1);
      i = j;
      continue;
    }
    if ("(<{".includes(ch)) depth++;
    if (")>}".includes(ch)) depth--;
    if (ch === "," && depth === 0) {
      out.push(cur.trim());
      cur = "";
    } else cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

// --- C++ types to TypeScript ---------------------------------------------------------------------

function splitTemplate(type) {
  const lt = type.indexOf("<");
  if (lt < 0) return [type, []];
  return [type.slice(0, lt), splitTop(type.slice(lt + 1, type.lastIndexOf(">")))];
}

function bareName(name) {
  return name
    .replace(
      /^(?:const\s+)?(?:::)?(?:(?:std|vessamond|model|adb|json|desktop|base|archive|ai|baselines|transfer)::)+/,
      "",
    )
    .trim();
}

function tsType(cppType, scope, ctx) {
  const type = cppType.replace(/\bconst\b/g, "").trim();
  const [head, args] = splitTemplate(type);
  const name = bareName(head);
  if (args.length) {
    if (name === "optional") return `${tsType(args[0], scope, ctx)} | null`;
    if (["vector", "set", "list", "deque", "span", "array"].includes(name))
      return `${wrap(tsType(args[0], scope, ctx))}[]`;
    if (["map", "unordered_map"].includes(name)) return `{ [key: string]: ${tsType(args[1], scope, ctx)} }`;
    if (name === "Box") return tsType(args[0], scope, ctx);
    throw new Error(`no TypeScript form for ${cppType}`);
  }
  if (SCALARS.has(name)) return SCALARS.get(name);
  if (HAND_WRITTEN[name]) return name === "Uuid" ? "string" : name;
  if (ctx.declared.has(name)) return name;
  for (const key of [scope && `${scope}::${name}`, name]) {
    if (key && aliases.has(key)) return tsType(aliases.get(key), scope, ctx);
  }
  throw new Error(`no TypeScript form for ${cppType}`);
}

function wrap(ts) {
  return /[|&]/.test(ts) ? `(${ts})` : ts;
}

function resolveStruct(path, localAliases) {
  const parts = path.split("::");
  const head = localAliases.get(parts[0]) ?? aliases.get(parts[0]) ?? parts[0];
  const full = [bareName(head), ...parts.slice(1)];
  const member = full.pop();
  return { struct: full.join("::"), member };
}

function fieldLine(arg, localAliases, ctx) {
  if (arg.kind !== "call" || !["json::required", "json::optional", "json::defaulted"].includes(arg.name)) {
    throw new Error(`unexpected field declaration ${arg.name ?? arg.kind}`);
  }
  const key = arg.args[0].value;
  const { struct, member } = resolveStruct(arg.args[1].path, localAliases);
  const codec = arg.args.find((a) => a.kind === "call" && a.name === "json::with_codec");
  let ts;
  if (codec) {
    ts = FIELD_CODECS[codec.targs[0]];
    if (!ts) throw new Error(`unknown field codec ${codec.targs[0]}`);
  } else {
    const [base, targs] = splitTemplate(struct);
    const members = structs.get(base);
    let cpp = members?.get(member);
    if (!cpp) throw new Error(`member ${struct}::${member} not found`);
    members.params.forEach((p, i) => {
      cpp = cpp.replace(new RegExp(`(?<![\\w:])${p}(?!\\w)`, "g"), targs[i]);
    });
    ts = tsType(cpp, struct, ctx);
    if (arg.name === "json::optional" && !ts.endsWith("| null")) ts += " | null";
  }
  return `${/^\w+$/.test(key) ? key : JSON.stringify(key)}: ${ts};`;
}

// The fields of a record or alternative: a run of shared fields (json::fields, most often from
// an expanded helper) stands for its fields; a member marked json::kept_out is not sent.
function keyedFields(args) {
  return args
    .flatMap((a) => (a.kind === "call" && a.name === "json::fields" ? a.args : [a]))
    .filter((a) => !(a.kind === "call" && a.name === "json::kept_out"));
}

function describe(node, localAliases, ctx) {
  if (node.kind === "method") return describe(node.target, localAliases, ctx);
  const type = bareName(node.targs[0] ?? "");
  const resolved = ctx.declared.has(type) ? type : bareName(localAliases.get(type) ?? type);
  if (node.name === "json::record") {
    const fields = keyedFields(node.args.slice(1)).map((f) => `  ${fieldLine(f, localAliases, ctx)}`);
    return { name: resolved, text: `export interface ${resolved} {\n${fields.join("\n")}\n}` };
  }
  if (node.name === "json::unit_enum") {
    if (node.args.some((a) => a.kind !== "string")) throw new Error("a unit enum name is not a literal");
    return {
      name: resolved,
      text: `export type ${resolved} = ${node.args.map((a) => JSON.stringify(a.value)).join(" | ")};`,
    };
  }
  if (node.name === "json::tagged") {
    const tagKey = node.args[1].value;
    const alts = node.args.slice(3).map((alt) => {
      const tag = `${tagKey}: ${JSON.stringify(alt.args[0].value)};`;
      if (alt.name === "json::unit_alt") return `  | { ${tag} }`;
      if (alt.name !== "json::alt") throw new Error(`unexpected alternative ${alt.name}`);
      const fields = keyedFields(alt.args.slice(2)).map((f) => fieldLine(f, localAliases, ctx));
      return `  | { ${[tag, ...fields].join(" ")} }`;
    });
    return { name: resolved, text: `export type ${resolved} =\n${alts.join("\n")};` };
  }
  throw new Error(`unexpected descriptor ${node.name}`);
}

// --- the module ----------------------------------------------------------------------------------

export function generateRecordTypes(root = repoRoot) {
  structs.clear();
  aliases.clear();
  bases.clear();
  nameTables.clear();
  const headers = [];
  const sources = [];
  for (const dir of SOURCE_DIRS) {
    headers.push(...filesUnder(join(root, dir), [".hpp"]));
    sources.push(...filesUnder(join(root, dir), [".cpp"]));
  }
  const declared = new Set();
  for (const path of headers) {
    const text = stripComments(readFileSync(path, "utf8"));
    parseHeader(text);
    for (const m of text.matchAll(/VESSAMOND_JSON_DECLARE\((\w+)\)/g)) declared.add(m[1]);
  }
  inheritNestedTypes();
  const helpers = new Map();
  const texts = [...headers, ...sources].map((path) => ({ path, text: stripComments(readFileSync(path, "utf8")) }));
  for (const { text } of texts) {
    parseHelpers(text, helpers);
    parseNameTables(text);
  }
  for (const { path, text } of texts.filter((t) => t.path.endsWith(".cpp"))) {
    for (const a of text.matchAll(/(?<=^|[;{}])\s*using\s+(\w+)\s*=\s*([^;]+);/g)) {
      if (!aliases.has(a[1])) aliases.set(a[1], a[2].trim());
    }
    void path;
  }
  const ctx = { declared };
  const blocks = new Map();
  for (const { path, text } of texts.filter((t) => t.path.endsWith(".cpp"))) {
    const expanded = inlineNameTables(expandHelpers(text, helpers));
    const re = /json::(record|tagged|unit_enum)\s*</g;
    let m;
    while ((m = re.exec(expanded))) {
      const lt = m.index + m[0].length - 1;
      const gt = matchClose(expanded, lt);
      const type = expanded.slice(lt + 1, gt).trim();
      const bodyStart = expanded.lastIndexOf("{", m.index);
      const localAliases = new Map();
      for (const a of expanded
        .slice(Math.max(0, bodyStart - 2000), m.index)
        .matchAll(/using\s+(\w+)\s*=\s*([^;]+);/g)) {
        localAliases.set(a[1], a[2].trim());
      }
      const target = bareName(localAliases.get(type) ?? aliases.get(type) ?? type);
      if (!localAliases.has(type) && aliases.has(type)) localAliases.set(type, aliases.get(type));
      if (!structs.has(splitTemplate(target)[0]) && !declared.has(target) && !declared.has(type)) continue; // a helper's own template parameter
      const lp = expanded.indexOf("(", gt);
      const rp = matchClose(expanded, lp);
      const [node] = parseExpr(tokenize(expanded.slice(m.index, rp + 1)), 0);
      let described;
      try {
        described = describe(node, localAliases, ctx);
      } catch (error) {
        throw new Error(`${relative(root, path)}: ${type}: ${error.message}`);
      }
      if (!blocks.has(described.name)) blocks.set(described.name, described.text);
      re.lastIndex = rp;
    }
  }
  for (const [name, form] of Object.entries(HAND_WRITTEN)) {
    if (name !== "Uuid" && !blocks.has(name))
      blocks.set(name, `export type ${name} =\n  | ${form.split(" | ").join("\n  | ")};`);
  }
  const missing = [...declared].filter((name) => !blocks.has(name) && name !== "Uuid");
  if (missing.length) throw new Error(`no descriptor read for: ${missing.join(", ")}`);
  const header =
    "// Generated by tools/generate-record-types.mjs from the C++ record descriptors; do not edit.\n" +
    "// Regenerate with `npm run generate:records`.\n";
  return `${header}\n${[...blocks.values()].join("\n\n")}\n`;
}

// --- the command map -----------------------------------------------------------------------------

// The order in which the client sends the arguments of the commands whose row reads them in
// another order (a row binds them to the body's parameters by position). Every key of such a
// row must be listed here; a listed key the row no longer reads is left out.
const SENT_ORDER = {
  preview_case_run: [
    "definition",
    "deviceSerial",
    "baselineId",
    "baselineVersion",
    "marketOverride",
    "manualFeatureValues",
    "caseInputBindings",
  ],
  execute_case: [
    "definition",
    "deviceSerial",
    "baselineId",
    "baselineVersion",
    "marketOverride",
    "confirmHighRisk",
    "caseInputs",
    "caseInputBindings",
    "manualFeatureValues",
    "requestId",
    "expectedPlanHash",
    "acknowledgeCompatibility",
    "operator",
  ],
  execute_scenario: [
    "scenarioId",
    "version",
    "deviceSerial",
    "baselineId",
    "baselineVersion",
    "marketOverride",
    "scenarioInputs",
    "manualFeatureValues",
    "requestId",
    "expectedPlanHash",
    "acknowledgeCompatibility",
    "operator",
  ],
};

function sentOrder(row) {
  const order = SENT_ORDER[row.name];
  if (!order) return row.args;
  const missing = row.args.filter((a) => !order.includes(a.key));
  if (missing.length)
    throw new Error(`${row.where}: ${row.name}: ${missing.map((a) => a.key).join(", ")} missing from SENT_ORDER`);
  return [...row.args].sort((a, b) => order.indexOf(a.key) - order.indexOf(b.key));
}

// Every command row: its name, its answer type and its arguments (app_state and shell_handle
// are not sent), in the order of the sources.
function readCommandRows(root) {
  const rows = [];
  for (const path of filesUnder(join(root, COMMAND_DIR), [".cpp"])) {
    const text = stripComments(readFileSync(path, "utf8"));
    const where = relative(root, path);
    const re = /(?<![\w:])add_(?:sync|async|worker)_command\b\s*(<?)/g;
    let m;
    while ((m = re.exec(text))) {
      if (!m[1]) throw new Error(`${where}: a command row without its answer type (add_sync_command<Answer>)`);
      const lt = m.index + m[0].length - 1;
      const gt = matchClose(text, lt);
      const lp = gt + 1 + (text.slice(gt + 1).length - text.slice(gt + 1).trimStart().length);
      if (text[lp] !== "(")
        throw new Error(`${where}: cannot read the command row near ${text.slice(m.index, lp + 20)}`);
      const rp = matchClose(text, lp);
      const call = text.slice(lp + 1, rp);
      const head = /^\s*table\s*,\s*"(\w+)"\s*,/.exec(call);
      if (!head) throw new Error(`${where}: a command row whose name is not a literal: ${call.slice(0, 60)}`);
      const args = [];
      for (const a of call.matchAll(/(?<![\w:])(arg|optional_arg)\s*</g)) {
        const open = a.index + a[0].length - 1;
        const close = matchClose(call, open);
        const key = /^\s*\(\s*"(\w+)"\s*\)/.exec(call.slice(close + 1));
        if (!key) throw new Error(`${where}: ${head[1]}: an argument key that is not a literal`);
        args.push({ key: key[1], type: call.slice(open + 1, close).trim(), optional: a[1] === "optional_arg" });
      }
      rows.push({ name: head[1], answer: text.slice(lt + 1, gt).trim(), args, where });
      re.lastIndex = rp;
    }
  }
  return rows;
}

export function generateCommandMap(root = repoRoot) {
  const records = generateRecordTypes(root);
  const exported = new Set([...records.matchAll(/^export (?:interface|type) (\w+)/gm)].map((m) => m[1]));
  const ctx = { declared: exported };
  const seen = new Set();
  const entries = [];
  const keys = [];
  for (const row of readCommandRows(root)) {
    if (seen.has(row.name)) throw new Error(`${row.where}: ${row.name} is declared twice`);
    seen.add(row.name);
    const ts = (cpp) => {
      try {
        return tsType(cpp, "", ctx);
      } catch (error) {
        throw new Error(`${row.where}: ${row.name}: ${error.message}`);
      }
    };
    const result = row.answer === "void" ? "null" : ts(row.answer);
    const fields = row.args.map(({ key, type, optional }) => {
      const t = ts(type);
      return `      ${key}: ${optional && !t.endsWith("| null") ? `${wrap(t)} | null` : t};`;
    });
    const args = fields.length ? `{\n${fields.join("\n")}\n    }` : "Record<string, never>";
    entries.push(`  ${row.name}: {\n    args: ${args};\n    result: ${result};\n  };`);
    keys.push(
      `  ${row.name}: [${sentOrder(row)
        .map((a) => JSON.stringify(a.key))
        .join(", ")}],`,
    );
  }
  const body = entries.join("\n");
  const used = [...exported].filter((name) => new RegExp(`(?<![\\w"])${name}(?![\\w"])`).test(body)).sort();
  return [
    "// Generated by tools/generate-record-types.mjs from the C++ command rows; do not edit.",
    "// Regenerate with `npm run generate:records`.",
    "",
    `import type {\n${used.map((name) => `  ${name},`).join("\n")}\n} from "./records.generated";`,
    "",
    "/** Every command: its arguments (an optional one is null when not given) and its answer (null for none). */",
    `export interface CommandMap {\n${body}\n}`,
    "",
    "export type CommandName = keyof CommandMap;",
    'export type CommandArgs<C extends CommandName> = CommandMap[C]["args"];',
    'export type CommandResult<C extends CommandName> = CommandMap[C]["result"];',
    "",
    "/** Each command's argument keys, in the order the client sends them. */",
    `export const COMMAND_ARG_KEYS = {\n${keys.join("\n")}\n} as const satisfies { readonly [C in CommandName]: readonly (keyof CommandArgs<C>)[] };`,
    "",
  ].join("\n");
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const modules = [
    [outputPath, generateRecordTypes()],
    [commandMapPath, generateCommandMap()],
  ];
  let stale = false;
  for (const [path, text] of modules) {
    if (!process.argv.includes("--check")) writeFileSync(path, text);
    else if (readFileSync(path, "utf8") !== text) {
      console.error(`${relative(desktopDir, path)} is stale: run npm run generate:records`);
      stale = true;
    }
  }
  if (stale) process.exit(1);
}
