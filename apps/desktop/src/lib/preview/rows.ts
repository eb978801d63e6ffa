// Helpers shared by the preview back end's command rows.

import type { CommandArgs, CommandName, CommandResult } from "../commands.generated";

/** The record schema version the preview back end writes. */
export const SCHEMA_VERSION = 18;

export type Rows = { [C in CommandName]?: (args: CommandArgs<C>) => CommandResult<C> };

/** A refusal: the call rejects with an ordinary error carrying only this message. */
export function refuse(message: string): never {
  throw new Error(message);
}

export function clone<T>(value: T): T {
  return structuredClone(value);
}

export function now(): string {
  return new Date().toISOString();
}

/** A new asset row that holds only its draft. */
export function draftAsset<D extends { id: string; name: string; description: string }>(definition: D) {
  const at = now();
  return {
    id: definition.id,
    name: definition.name,
    description: definition.description,
    status: "draft" as const,
    latest_version: null,
    draft: clone(definition),
    versions: [],
    created_at: at,
    updated_at: at,
  };
}

/** 32-bit FNV-1a over UTF-16 code units, in lower-case hexadecimal. */
export function fnv1aHex(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16);
}

export function previewHash(text: string): string {
  return `mock-${fnv1aHex(text)}`;
}

/** Has the browser download a transfer package; the answer's path is its file name. */
export function downloadJson(fileName: string, content: unknown): { path: string } {
  const text = JSON.stringify(content, null, 2);
  if (typeof document !== "undefined" && typeof URL.createObjectURL === "function") {
    const url = URL.createObjectURL(new Blob([text], { type: "application/json" }));
    const anchor = document.createElement("a");
    anchor.href = url;
    anchor.download = fileName;
    anchor.click();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
  return { path: fileName };
}
