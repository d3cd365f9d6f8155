import { describe, expect, it } from "vitest";
import { FAILURE_TOAST_CHARS, failureCut, failureSummary } from "./failureText";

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
