// Serves a front-end build on 127.0.0.1 the way the desktop shell serves its assets: every path
// that names no file gets index.html, and the HTML page carries the shell's content security
// policy (read from its header) with a script-src of the own origin and the script hashes.

import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".map": "application/json",
  ".svg": "image/svg+xml",
};

export function shellPolicy(configHeader) {
  const text = readFileSync(configHeader, "utf8");
  const m = /kContentSecurityPolicy\s*=\s*((?:\s*"(?:\\.|[^"\\])*")+)\s*;/.exec(text);
  if (!m) throw new Error(`no content security policy in ${configHeader}`);
  return [...m[1].matchAll(/"((?:\\.|[^"\\])*)"/g)].map((x) => JSON.parse(`"${x[1]}"`)).join("");
}

function files(dir, base = dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path, base) : [path.slice(base.length)];
  });
}

export function pagePolicy(policy, distDir) {
  const hashes = files(distDir)
    .filter((f) => f.endsWith(".js"))
    .sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()))
    .map(
      (f) =>
        `'sha256-${createHash("sha256")
          .update(readFileSync(join(distDir, f)))
          .digest("base64")}'`,
    );
  return `${policy}; script-src 'self' ${hashes.join(" ")}`;
}

export function serve(distDir, policy) {
  const csp = pagePolicy(policy, distDir);
  const server = createServer((req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    let path = normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, "");
    let file = join(distDir, path);
    try {
      if (!statSync(file).isFile()) throw new Error("not a file");
    } catch {
      path = "/index.html";
      file = join(distDir, path);
    }
    const headers = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, origin: `http://127.0.0.1:${server.address().port}` }));
  });
}
