// The page side of the desktop shell's bridge: commands go out as one JSON message
// {cmd, args} to the "vessamond" script message handler, whose reply is an envelope
// holding either the value or the failure; events come in through `__vessamondIpc.emit`,
// which the shell evaluates in every web view.

import { parseInSlices, SLICED_PARSE_CHARS } from "./sliceParse";

export const IPC_HANDLER_NAME = "vessamond";
export const EVENT_RECEIVER_NAME = "__vessamondIpc";

export type InvokeArgs = Record<string, unknown>;

export type InvokeEnvelope =
  { readonly ok: true; readonly value: unknown } | { readonly ok: false; readonly error: unknown };

interface ReplyingMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

interface ShellGlobal {
  webkit?: { messageHandlers?: Record<string, ReplyingMessageHandler | undefined> };
  [EVENT_RECEIVER_NAME]?: EventReceiver;
}

export interface EventReceiver {
  emit(event: string, payload: unknown): void;
}

export type EventHandler<T> = (payload: T) => void;
export type Unlisten = () => void;

function shellGlobal(): ShellGlobal {
  return globalThis as unknown as ShellGlobal;
}

function messageHandler(): ReplyingMessageHandler | undefined {
  return shellGlobal().webkit?.messageHandlers?.[IPC_HANDLER_NAME];
}

/** True when the page runs inside the desktop shell; tested again on every call. */
export function isDesktopShell(): boolean {
  return messageHandler() !== undefined;
}

export class ShellUnavailableError extends Error {
  constructor() {
    super("desktop shell is not available");
    this.name = "ShellUnavailableError";
  }
}

/** Reads the shell's reply: a JSON text of the envelope. */
export function parseEnvelope(reply: unknown): InvokeEnvelope {
  return envelopeOf(typeof reply === "string" ? JSON.parse(reply) : reply, reply);
}

/** As parseEnvelope; a long reply (a workspace's whole library) is parsed in slices between which the page runs. */
export async function parseEnvelopeInSlices(reply: unknown): Promise<InvokeEnvelope> {
  return envelopeOf(typeof reply === "string" ? await parseInSlices(reply) : reply, reply);
}

function envelopeOf(parsed: unknown, reply: unknown): InvokeEnvelope {
  if (typeof parsed === "object" && parsed !== null && "ok" in parsed) {
    const envelope = parsed as { ok: unknown; value?: unknown; error?: unknown };
    if (envelope.ok === true) return { ok: true, value: envelope.value ?? null };
    if (envelope.ok === false) return { ok: false, error: envelope.error ?? null };
  }
  throw new Error(`malformed IPC reply: ${String(reply)}`);
}

/** An argument left empty goes out as null: JSON text would drop an undefined member. */
function withNulls(args: InvokeArgs): InvokeArgs {
  return Object.fromEntries(Object.entries(args).map(([key, value]) => [key, value === undefined ? null : value]));
}

/**
 * Calls a command of the back end. Resolves with the command's JSON result; rejects
 * with the failure exactly as it arrived (a `CommandError` object or a text).
 */
export async function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw new ShellUnavailableError();
  const message = args === undefined ? { cmd } : { cmd, args: withNulls(args) };
  const reply = await handler.postMessage(JSON.stringify(message));
  const envelope =
    typeof reply === "string" && reply.length >= SLICED_PARSE_CHARS
      ? await parseEnvelopeInSlices(reply)
      : parseEnvelope(reply);
  if (!envelope.ok) throw envelope.error;
  return envelope.value as T;
}

const listeners = new Map<string, Set<EventHandler<unknown>>>();

function installReceiver(): void {
  const global = shellGlobal();
  if (global[EVENT_RECEIVER_NAME]) return;
  global[EVENT_RECEIVER_NAME] = {
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) {
        try {
          handler(payload);
        } catch (error) {
          console.error(`event handler for ${event} failed`, error);
        }
      }
    },
  };
}

/** Listens to a back-end event; the returned function stops listening. */
export function listen<T>(event: string, handler: EventHandler<T>): Unlisten {
  installReceiver();
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = handler as EventHandler<unknown>;
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    current?.delete(entry);
    if (current && current.size === 0) listeners.delete(event);
  };
}

installReceiver();
