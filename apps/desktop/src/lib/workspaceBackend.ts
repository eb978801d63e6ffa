import { COMMAND_ARG_KEYS, type CommandArgs, type CommandName, type CommandResult } from "./commands.generated";
import { invoke, isDesktopShell, listen, type InvokeArgs, type Unlisten } from "./ipc";
import { ipcPerfLabel, perfMeasure } from "./perf";
import { previewCommand } from "./preview/previewBackend";
import type { ExecutionProgressDelta } from "./types";

export { requireArchiveSetupForTest, resetWorkspaceBackendMock } from "./preview/previewBackend";

export const EXECUTION_PROGRESS_EVENT = "execution-progress";
export const ARCHIVE_ROOT_DIALOG_TITLE = "选择 Vessamond 证据目录";
export const BROWSER_PREVIEW_ARCHIVE_ROOT = "/tmp/Vessamond Evidence";

const MEASURED = new Set<CommandName>([
  "bootstrap_workspace",
  "get_execution",
  "get_execution_progress",
  "get_test_session",
  "list_session_events",
  "submit_manual_task",
]);

type NullableKeys<A> = { [K in keyof A]-?: null extends A[K] ? K : never }[keyof A];
/** What a caller passes: optional values (and those with a default) may be left out. */
export type MethodArgs<A, D extends keyof A = never> = Omit<A, NullableKeys<A> | D> & {
  [K in NullableKeys<A> | D]?: A[K] | undefined;
};

function send<C extends CommandName>(command: C, args: InvokeArgs | undefined): Promise<CommandResult<C>> {
  if (!isDesktopShell()) return previewCommand(command, (args ?? {}) as CommandArgs<C>);
  const call = () => invoke<CommandResult<C>>(command, args);
  return MEASURED.has(command) ? perfMeasure(ipcPerfLabel(command), call) : call();
}

/** The value a caller may leave out of a command's arguments, made anew for each call. */
const DEFAULTS = {
  generate_case_with_ai: () => ({ requestId: crypto.randomUUID() }),
  publish_project_baseline: () => ({ acknowledgeCompatibility: false }),
  preview_spd_import: () => ({ replace: false }),
  import_transfer_package: () => ({ sfConflictResolutions: {}, compatibilityRuleResolutions: {} }),
  preview_scenario_run: () => ({ manualFeatureValues: {} }),
  preview_case_run: () => ({ manualFeatureValues: {}, caseInputBindings: {} }),
  execute_scenario: () => ({ scenarioInputs: {}, acknowledgeCompatibility: false }),
  execute_case: () => ({ caseInputs: {}, caseInputBindings: {}, acknowledgeCompatibility: false }),
  preview_retest_plan: () => ({ selectedCaseInstanceIds: [] }),
} satisfies { [C in CommandName]?: () => Partial<CommandArgs<C>> };

/** Values sent whatever the caller asked; the method takes no such key. */
const FIXED = {
  // A custom operation's risk is confirmed by publishing it.
  publish_custom_operation: { confirmHighRisk: true },
} satisfies { [C in CommandName]?: Partial<CommandArgs<C>> };

type KeysOf<T, C> = C extends keyof T ? keyof T[C] : never;
type Defaulted<C extends CommandName> = C extends keyof typeof DEFAULTS
  ? keyof ReturnType<(typeof DEFAULTS)[C]>
  : never;
type Method<C extends CommandName> = string extends keyof CommandArgs<C>
  ? () => Promise<CommandResult<C>>
  : (
      args: Omit<MethodArgs<CommandArgs<C>, Defaulted<C> & keyof CommandArgs<C>>, KeysOf<typeof FIXED, C>>,
    ) => Promise<CommandResult<C>>;
type CamelCase<S extends string> = S extends `${infer Head}_${infer Tail}`
  ? `${Head}${Capitalize<CamelCase<Tail>>}`
  : S;
/** One method per command of the map, named in camel case (`get_execution` is `getExecution`). */
type CommandMethods = { [C in CommandName as CamelCase<C>]: Method<C> };

/**
 * One client method: the argument object is built in the order the command map gives, a value
 * the caller left out takes its default, else null (never left out); a command without
 * arguments is sent bare.
 */
function method(command: CommandName): (args?: Record<string, unknown>) => Promise<unknown> {
  const keys: readonly string[] = COMMAND_ARG_KEYS[command];
  if (keys.length === 0) return () => send(command, undefined);
  const defaults = (DEFAULTS as Record<string, (() => Record<string, unknown>) | undefined>)[command];
  const fixed = (FIXED as Record<string, Record<string, unknown> | undefined>)[command] ?? {};
  return (given = {}) => {
    const fallback = defaults?.() ?? {};
    const built: InvokeArgs = {};
    for (const key of keys) built[key] = fixed[key] ?? given[key] ?? fallback[key] ?? null;
    return send(command, built);
  };
}

function commandMethods(): CommandMethods {
  const camel = (command: string) => command.replace(/_([a-z])/g, (_, letter: string) => letter.toUpperCase());
  const commands = Object.keys(COMMAND_ARG_KEYS) as CommandName[];
  return Object.fromEntries(commands.map((command) => [camel(command), method(command)])) as unknown as CommandMethods;
}

/** The front end's one gateway to the back end: one method per command, and the shell's own calls. */
export const workspaceBackend = {
  ...commandMethods(),

  /** Delivers only the progress of the given execution; browser preview delivers nothing. */
  subscribeExecutionProgress(executionId: string, handler: (delta: ExecutionProgressDelta) => void): Unlisten {
    if (!isDesktopShell()) return () => {};
    return listen<ExecutionProgressDelta>(EXECUTION_PROGRESS_EVENT, (delta) => {
      if (delta.execution_id === executionId) handler(delta);
    });
  },

  canOpenExportDirectory(): boolean {
    return isDesktopShell();
  },

  /** The folder chosen in the native dialog, or null when the dialog was cancelled. */
  async chooseArchiveRoot(): Promise<string | null> {
    if (!isDesktopShell()) return BROWSER_PREVIEW_ARCHIVE_ROOT;
    const chosen = await invoke<unknown>("plugin:dialog|open", {
      directory: true,
      multiple: false,
      title: ARCHIVE_ROOT_DIALOG_TITLE,
    });
    return typeof chosen === "string" ? chosen : null;
  },
};

export type WorkspaceBackend = typeof workspaceBackend;

/** Reads a chosen file whole for `add_manual_evidence`. */
export async function evidenceFileArgs(file: File): Promise<{ fileName: string; mediaType: string; bytes: number[] }> {
  const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
  return { fileName: file.name, mediaType: file.type || "application/octet-stream", bytes };
}
