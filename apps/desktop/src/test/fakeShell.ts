// The desktop shell as the page sees it, for the front end's tests: the "vessamond" message
// handler on `webkit.messageHandlers`, answered by the test, and the event receiver the shell
// calls. Each test file removes it after each test (`afterEach(removeShell)`).

import { vi } from "vitest";
import { EVENT_RECEIVER_NAME, IPC_HANDLER_NAME } from "../lib/ipc";

type Global = Record<string, unknown>;

/** One command as the page posts it. */
export type ShellCall = { cmd: string; args?: Record<string, unknown> };

/** Installs a shell whose handler resolves each posted text with `reply(text)`; returns the handler. */
export function installShellHandler(reply: (message: string) => unknown) {
  const postMessage = vi.fn(async (message: string) => reply(message));
  (globalThis as Global).webkit = { messageHandlers: { [IPC_HANDLER_NAME]: { postMessage } } };
  return postMessage;
}

/** Installs a shell that answers each command with the envelope `reply(call)` as JSON; returns the calls. */
export function installShell(reply: (call: ShellCall) => unknown = () => ({ ok: true, value: null })): ShellCall[] {
  const calls: ShellCall[] = [];
  installShellHandler((text) => {
    const call = JSON.parse(text) as ShellCall;
    calls.push(call);
    return JSON.stringify(reply(call));
  });
  return calls;
}

/** Back to the browser preview: no shell. */
export function removeShell() {
  delete (globalThis as Global).webkit;
}

/** An event as the shell sends it to every web view. */
export function emitShellEvent(event: string, payload: unknown) {
  ((globalThis as Global)[EVENT_RECEIVER_NAME] as { emit(e: string, p: unknown): void }).emit(event, payload);
}
