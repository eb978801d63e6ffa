// Reads a JSON array of URL texts from the file named by argv[2] and prints, for each, the
// reference parser's record and serialisation, or null when the text does not parse.
"use strict";
const fs = require("fs");
const path = require("path");
const { parseURL, serializeURL, serializeHost } = require(path.join(__dirname, "node_modules", "whatwg-url"));

const inputs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const out = inputs.map((text) => {
  const u = parseURL(text);
  if (u === null) return null;
  return {
    href: serializeURL(u),
    scheme: u.scheme,
    username: u.username,
    password: u.password,
    host: u.host === null ? null : serializeHost(u.host),
    port: u.port,
    path: typeof u.path === "string" ? u.path : u.path.map((s) => "/" + s).join(""),
    query: u.query,
    fragment: u.fragment,
  };
});
process.stdout.write(JSON.stringify(out));
