import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
// prettier-ignore
// @ts-expect-error: the generator is a plain Node script
import { commandMapPath, generateCommandMap, generateRecordTypes, outputPath } from "../../tools/generate-record-types.mjs";

const commandMap = generateCommandMap as (root?: string) => string;

describe("generated modules (npm run generate:records)", () => {
  it("record types are current with the C++ record descriptors", () => {
    expect(readFileSync(outputPath as string, "utf8")).toBe((generateRecordTypes as () => string)());
  });

  it("the command map is current with the C++ command rows", () => {
    expect(readFileSync(commandMapPath as string, "utf8")).toBe(commandMap());
  });
});

describe("command map from rows", () => {
  let root = "";
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  function rows(text: string): string {
    root = mkdtempSync(join(tmpdir(), "command-rows-"));
    const dir = join(root, "apps/desktop/backend/things");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "commands.cpp"), text);
    return commandMap(root);
  }

  it("reads answer, keys in row order, optional and nested types; state and shell are not sent", () => {
    const map = rows(`
      void add_things_commands(CommandTable& table) {
        add_async_command<std::vector<std::string>>(
            table, "list_things", [](const Uuid& id, std::optional<std::string> owner, AppState& state) {
              return list_things(state, id, owner);  // arg<int>("not_a_row_key") in a comment
            },
            arg<Uuid>("thingId"), optional_arg<std::string>("owner"), app_state, shell_handle);
        add_sync_command<void>(table, "drop_things", &drop_things, arg<std::map<std::string, std::vector<std::uint8_t>>>("bytes"),
                               app_state);
      }`);
    expect(map).toContain(
      "  list_things: {\n    args: {\n      thingId: string;\n      owner: string | null;\n    };\n    result: string[];\n  };",
    );
    expect(map).toContain(
      "  drop_things: {\n    args: {\n      bytes: { [key: string]: number[] };\n    };\n    result: null;\n  };",
    );
    expect(map).toContain('  list_things: ["thingId", "owner"],\n  drop_things: ["bytes"],');
    expect(map).not.toContain("not_a_row_key");
  });

  it.each([
    ['add_sync_command(table, "a", &a, app_state);', "without its answer type"],
    ["add_sync_command<void>(table, name, &a, app_state);", "name is not a literal"],
    ['add_sync_command<void>(table, "a", &a, arg<std::string>(key), app_state);', "key that is not a literal"],
    ['add_sync_command<void>(table, "a", &a); add_sync_command<void>(table, "a", &b);', "a is declared twice"],
    ['add_sync_command<Unknown>(table, "a", &a);', "no TypeScript form for Unknown"],
  ])("refuses a row it cannot read: %s", (row, message) => {
    expect(() => rows(`void add(CommandTable& table) { ${row} }`)).toThrow(message);
  });
});

describe("record types from descriptors", () => {
  let root = "";
  afterEach(() => rmSync(root, { recursive: true, force: true }));

  function records(header: string, source: string): string {
    root = mkdtempSync(join(tmpdir(), "record-rows-"));
    mkdirSync(join(root, "libs/model/include"), { recursive: true });
    mkdirSync(join(root, "libs/model/src"), { recursive: true });
    writeFileSync(join(root, "libs/model/include/thing.hpp"), header);
    writeFileSync(join(root, "libs/model/src/thing.cpp"), source);
    return (generateRecordTypes as (root: string) => string)(root);
  }

  it("leaves out a member marked kept out", () => {
    const types = records(
      "struct Thing {\n  std::string name;\n  std::uint32_t cache = 0;\n};\nVESSAMOND_JSON_DECLARE(Thing);\n",
      'constexpr auto json_descriptor(json::tag<Thing>) {\n  return json::record<Thing>("Thing", json::required("name", &Thing::name), json::kept_out(&Thing::cache));\n}\n',
    );
    expect(types).toContain("export interface Thing {\n  name: string;\n}");
  });

  it("reads a shared run of fields from its helper, in place", () => {
    const types = records(
      "struct Thing {\n  std::string name;\n  std::optional<std::string> owner;\n  std::uint32_t size = 0;\n};\n" +
        "VESSAMOND_JSON_DECLARE(Thing);\n",
      "template <class Rec>\nconstexpr auto head() {\n" +
        '  return json::fields(json::required("name", &Rec::name), json::optional("owner", &Rec::owner));\n}\n' +
        "constexpr auto json_descriptor(json::tag<Thing>) {\n  using R = Thing;\n" +
        '  return json::record<R>("Thing", json::required("size", &R::size), head<R>());\n}\n',
    );
    expect(types).toContain("export interface Thing {\n  size: number;\n  name: string;\n  owner: string | null;\n}");
  });
});
