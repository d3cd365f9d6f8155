import { describe, expect, it } from "vitest";
import { FAILURE_TOAST_CHARS, failureCut, failureSummary, reasonLines } from "./failureText";

describe("a failure's text for a toast", () => {
  const handshake = [
    ...Array.from({ length: 298 }, (_, i) => `    at frame${i} (/usr/lib/node_modules/server/lib/index.js:${i}:17)`),
    "",
    "Error: Cannot find module 'vscode-languageserver/node'",
    "server exited with code 1",
  ].join("\n");

  it.each([
    ["a 300-line handshake failure keeps its last lines, within the limit", handshake, (s: string) => s.endsWith("Error: Cannot find module 'vscode-languageserver/node'\nserver exited with code 1")],
    ["a short text stays whole", "spawn php ENOENT", (s: string) => s === "spawn php ENOENT"],
    ["blank lines and trailing spaces go", "\n\nfirst  \n\n  second\n\n", (s: string) => s === "first\n  second"],
    ["one endless line is cut at its start", "x".repeat(5000) + " the end", (s: string) => s.startsWith("…") && s.endsWith(" the end")],
    ["nothing said is nothing", "\n \n", (s: string) => s === ""],
  ])("%s", (_name, text, check) => {
    const summary = failureSummary(text);
    expect(check(summary), summary).toBe(true);
    expect(summary.length).toBeLessThanOrEqual(FAILURE_TOAST_CHARS);
    expect(summary.split("\n").length).toBeLessThanOrEqual(4);
  });

  it("tells when it left something out", () => {
    expect(failureCut(handshake, failureSummary(handshake))).toBe(true);
    expect(failureCut("spawn php ENOENT", failureSummary("spawn php ENOENT"))).toBe(false);
  });
});

describe("the lines of a failure that say why", () => {
  const refused = [
    "npm error code ECONNREFUSED",
    "npm error syscall connect",
    "npm error errno ECONNREFUSED",
    "npm error FetchError: request to http://127.0.0.1:1/x failed, reason: connect ECONNREFUSED 127.0.0.1:1",
    "npm error     at ClientRequest.<anonymous> (/usr/lib/node_modules/npm/node_modules/minipass-fetch/lib/index.js:130:14)",
    "npm error     at process.processTicksAndRejections (node:internal/process/task_queues:83:21) {",
    "npm error   code: 'ECONNREFUSED',",
    "npm error   address: '127.0.0.1',",
    "npm error   port: 1,",
    "npm error   requiredBy: '.'",
    "npm error }",
    "npm error",
    "npm error If you are behind a proxy, please make sure that the 'proxy' config is set properly.  See: 'npm help config'",
    "npm error A complete log of this run can be found in: /tmp/cache/_logs/debug-0.log",
  ].join("\n");
  const missing = [
    "node:internal/modules/cjs/loader:1228",
    "  throw err;",
    "  ^",
    "",
    "Error: Cannot find module 'vscode-languageserver/node'",
    "Require stack:",
    "- /home/u/.local/share/kiv-code/Packages/runtime/p/server.js",
    "    at Module._resolveFilename (node:internal/modules/cjs/loader:1225:15)",
    "    at node:internal/main/run_main_module:28:49 {",
    "  code: 'MODULE_NOT_FOUND',",
    "  requireStack: [",
    "    '/home/u/.local/share/kiv-code/Packages/runtime/p/server.js'",
    "  ]",
    "}",
    "",
    "Node.js v20.20.2",
  ].join("\n");
  it.each([
    ["npm's refused connection: its code and FetchError lines, not the error's fields", refused, 6, "code ECONNREFUSED\nerrno ECONNREFUSED\nFetchError: request to http://127.0.0.1:1/x failed, reason: connect ECONNREFUSED 127.0.0.1:1"],
    ["the last of them when fewer fit", refused, 1, "FetchError: request to http://127.0.0.1:1/x failed, reason: connect ECONNREFUSED 127.0.0.1:1"],
    ["a server whose module is missing names it", missing, 3, "Error: Cannot find module 'vscode-languageserver/node'"],
    ["npm's 404 line without its prefix", "npm error code E404\nnpm error 404 Not Found - GET http://127.0.0.1:9/x - Not found\nnpm error 404\nnpm error A complete log of this run can be found in: /x", 6, "code E404\n404 Not Found - GET http://127.0.0.1:9/x - Not found"],
    ["output naming no error keeps its last lines", "first\n\nsecond\n    at f (a.js:1:1)\nthird", 2, "second\nthird"],
    ["an error line without a trace keeps what follows it", "Error: the key is locked\nunlock it with ssh-add\n42", 3, "Error: the key is locked\nunlock it with ssh-add\n42"],
    ["no text is no reason", null, 3, ""],
  ])("%s", (_name, text, max, want) => expect(reasonLines(text, max)).toBe(want));
});
