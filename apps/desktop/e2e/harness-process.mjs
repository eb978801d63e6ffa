// One `ipc-harness --http` on its own data folder, and the calls a script makes to it.

import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

// Starts the harness; resolves once it listens. Ending its standard input stops it.
export async function startHarness(harnessPath, dataDir, env) {
  const child = spawn(harnessPath, ["--data-dir", dataDir, "--http"], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolveLine, reject) => {
    lines.once("line", resolveLine);
    child.once("exit", (code) => reject(new Error(`ipc-harness on ${dataDir} exited with ${code} before listening`)));
  });
  const { origin, token } = JSON.parse(first);
  const backend = {
    dataDir,
    origin,
    token,
    child,
    async request(path, body) {
      const response = await fetch(`${origin}${path}`, {
        method: body === undefined ? "GET" : "POST",
        headers: { "X-Vessamond-Token": token, "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      if (!response.ok) throw new Error(`${path}: HTTP ${response.status} ${text}`);
      return JSON.parse(text);
    },
    // Calls a command as the pages do; throws the command's error.
    async invoke(cmd, args) {
      const envelope = await backend.request("/__ipc/invoke", args === undefined ? { cmd } : { cmd, args });
      if (!envelope.ok)
        throw Object.assign(new Error(`${cmd}: ${JSON.stringify(envelope.error)}`), { error: envelope.error });
      return envelope.value;
    },
    // Answers the next open dialog with these paths (null: cancelled); resolves with its options.
    answerDialog(paths) {
      return backend.request("/__ipc/dialog", paths);
    },
    // Ends the harness and waits for it.
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await new Promise((r) => child.once("exit", r));
    },
  };
  return backend;
}
