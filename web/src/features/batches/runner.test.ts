// The runner against a fake terminal that answers like a shell: what it types, and when, for the
// variables that hold saved values.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const PROMPT = "me@box:~$ ";
/** The fake terminal: the prompt line at the cursor, its line number, and every line typed with where it went. */
const term = { before: PROMPT, abs: 0, mode: "shell" as "shell" | "python" | "busy", typed: [] as { line: string; into: string }[], seq: 0, listeners: new Set<() => void>() };

function answer(line: string): void {
  term.typed.push({ line, into: term.mode });
  term.abs += line.split("\n").length;
  if (term.mode === "shell") {
    if (/^python3 -i\b/.test(line)) term.mode = "python";
    else if (/^long-task\b/.test(line)) term.mode = "busy";
    else term.seq++;
  }
  term.before = term.mode === "python" ? ">>> " : term.mode === "busy" ? "" : PROMPT;
  for (const fn of term.listeners) fn();
}

/** The program the step started ends: the shell's prompt is back. */
function backToShell(): void {
  term.mode = "shell";
  term.abs++;
  term.before = PROMPT;
  for (const fn of term.listeners) fn();
}

vi.mock("../terminal", () => ({
  terminals: [{ key: 1, status: "running", remote: null, kind: "shell", persist: false }],
  activeTerminal: () => null,
  isShown: () => false,
  tabTitle: () => "bash",
  copyToClipboard: () => {},
  clearShellExit: () => {},
  cursorLine: () => ({ before: term.before, abs: term.abs, alternate: false, above: "" }),
  dialectOf: async () => "bash",
  shellNameOf: async () => "bash",
  markCursor: () => ({ line: term.abs, isDisposed: false, dispose: () => {} }),
  textBeforePrompt: () => "",
  onTerminalOutput: (_key: number, fn: () => void) => {
    term.listeners.add(fn);
    return () => term.listeners.delete(fn);
  },
  onTerminalResize: () => () => {},
  shellExit: () => ({ code: 0, seq: term.seq, integrated: true }),
  showTerminal: () => {},
  submitLine: (_key: number, line: string) => {
    setTimeout(() => answer(line), 20);
    return true;
  },
  textBetween: () => ({ text: "", cut: false }),
  commandText: () => ({ text: "", cut: false, exact: false }),
  outputSeq: () => 0,
  typeInto: () => true,
}));
vi.mock("./runLog", () => ({ copyBatchLog: () => {}, saveRunLog: async () => {}, logHooks: {}, runLogText: () => "" }));
vi.mock("../../workbench", () => ({ remoteConnections: () => null }));
vi.mock("../../framework", async (importOriginal) => ({ ...(await importOriginal<typeof import("../../framework")>()), isFramework: () => false }));
vi.mock("../../platform/dialogs/service", () => ({ showToast: () => {}, showDialog: async () => "skip" }));

import { parseBatch } from "../../base/batch/parse";
import { batchRuns, skipStep, startBatch, stopBatch } from "./runner";

const BATCH = "#kiv save tag\necho 'v1; touch /tmp/x'\n";

async function runUntil(cond: () => boolean): Promise<void> {
  for (let i = 0; i < 2000 && !cond(); i++) await vi.advanceTimersByTimeAsync(50);
  expect(cond()).toBe(true);
}

const lines = () => term.typed.map((t) => t.line);
const unsets = () => term.typed.filter((t) => t.line.includes("unset"));

beforeEach(() => {
  vi.useFakeTimers();
  Object.assign(term, { before: PROMPT, abs: 0, mode: "shell", typed: [], seq: 0 });
});
afterEach(() => {
  stopBatch(1, false);
  vi.useRealTimers();
});

describe("the variables of saved values", () => {
  it("are assigned on a blank-led line after the history is made private, and unset when the step's prompt is back", async () => {
    expect(await startBatch(1, parseBatch(`${BATCH}printf '%s\\n' {{tag}}\necho after`))).toBeNull();
    await runUntil(() => batchRuns.get(1)?.state === "done");
    const typed = lines();
    const assign = typed.findIndex((l) => /__kiv_v1=/.test(l));
    expect(typed.findIndex((l) => l.includes("setopt histignorespace") && l.includes("HISTCONTROL"))).toBeLessThan(assign);
    expect(typed[assign]).toMatch(/^ __kiv_v1=\$'/);
    expect(typed[assign + 1]).toBe(`printf '%s\\n' "\${__kiv_v1}"`);
    expect(typed[assign + 2]).toBe(" \\unset '__kiv_v1'");
    expect(typed[assign + 3]).toBe("echo after");
    // Only the runner's own blank-led lines carry the value.
    expect(typed.filter((l) => l.includes("touch") && !l.startsWith(" ")).every((l) => l.startsWith("echo 'v1"))).toBe(true);
  });

  it("are not unset into a program the step started, but once the shell's prompt is back after the run", async () => {
    await startBatch(1, parseBatch(`${BATCH}python3 -i app.py {{tag}}\nprint(1)`));
    await runUntil(() => batchRuns.get(1)?.state === "done");
    expect(unsets()).toEqual([]);
    backToShell();
    await runUntil(() => unsets().length === 1);
    expect(unsets()[0].into).toBe("shell");
  });

  it.each([
    ["skipped", () => skipStep(1)],
    ["stopped", () => stopBatch(1)],
  ])("of a %s step are unset once its command ends", async (_, end) => {
    await startBatch(1, parseBatch(`${BATCH}long-task {{tag}}`));
    await runUntil(() => term.mode === "busy");
    end();
    await vi.advanceTimersByTimeAsync(5000);
    expect(unsets()).toEqual([]);
    backToShell();
    await runUntil(() => unsets().length === 1);
    expect(unsets()[0]).toEqual({ line: " \\unset '__kiv_v1'", into: "shell" });
  });
});
