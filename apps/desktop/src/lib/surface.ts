export type Surface = { kind: "workspace" } | { kind: "script-editor"; session: string };

/** Which surface a window shows, from its page query. */
export function surfaceFromQuery(search: string): Surface {
  const query = new URLSearchParams(search);
  const session = query.get("session");
  if (query.get("surface") === "script-editor" && session) {
    return { kind: "script-editor", session };
  }
  return { kind: "workspace" };
}
