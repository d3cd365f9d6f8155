// The runner against a fake terminal that answers like a shell: what it types, and when, for the
// variables that hold saved values.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const PROMPT = "me@box:~$ ";
type Mode = "shell" | "zsh" | "dash" | "python" | "busy";
/** What each program at the prompt shows and answers to the shell probe. */
const PROGRAMS: Record<Mode, { prompt: string; versions: string | null }> = {
  shell: { prompt: PROMPT, versions: "5.2.15(1)-release||||" },
  zsh: { prompt: "box% ", versions: "|5.9|||" },
  // dash with PS1='> ': the same text as its continuation prompt, and no exit marks.
  dash: { prompt: "> ", versions: "||||" },
  python: { prompt: ">>> ", versions: null },
  busy: { prompt: "", versions: null },
};
/** The fake terminal: the prompt line at the cursor, its line number, every line typed with where it went, and the screen's text. */
const term = {
  before: PROMPT,
  abs: 0,
  mode: "shell" as Mode,
  typed: [] as { line: string; into: string }[],
  seq: 0,
  screen: [] as string[],
  /** The continuation marks dash showed, and whether it waits at one now. */
  marks: 0,
  more: false,
  listeners: new Set<() => void>(),
};

function answer(line: string): void {
  term.typed.push({ line, into: term.mode });
  term.abs += line.split("\n").length;
  term.screen.push(PROGRAMS[term.mode].prompt + line);
  const probe = /"__kiv_""sh(\d+)\|/.exec(line);
  const versions = PROGRAMS[term.mode].versions;
  if (probe && versions !== null) term.screen.push(`__kiv_sh${probe[1]}|${versions}|`);
  if (term.mode === "dash" && line.includes("133;A;k=s")) term.marks++;
  // A here-document whose quoted delimiter holds blanks: the batch's reading sees no body, dash waits for one.
  if (term.mode === "dash" && line.includes("<<'E O F'")) {
    term.marks++;
    term.more = true;
  }
  if (term.mode === "shell" || term.mode === "zsh") {
    if (/^python3 -i\b/.test(line)) term.mode = "python";
    else if (/^long-task\b/.test(line)) term.mode = "busy";
    else if (/^zsh\b/.test(line)) term.mode = "zsh";
    else term.seq++;
  }
  term.before = PROGRAMS[term.mode].prompt;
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
  shellUnknownHere: (tab: { remote: string | null; persist: boolean }) => !!tab.remote || tab.persist,
  markCursor: () => ({ line: term.abs, isDisposed: false, dispose: () => {} }),
  textBeforePrompt: () => "",
  onTerminalOutput: (_key: number, fn: () => void) => {
    term.listeners.add(fn);
    return () => term.listeners.delete(fn);
  },
  onTerminalResize: () => () => {},
  shellExit: () => ({ code: 0, seq: term.seq, integrated: true }),
  atMarkedContinuation: () => term.more,
  continuationMarks: () => term.marks,
  showTerminal: () => {},
  submitLine: (_key: number, line: string) => {
    setTimeout(() => answer(line), 20);
    return true;
  },
  terminalTail: () => term.screen.join("\n"),
  textBetween: () => ({ text: "", cut: false }),
  commandText: () => ({ text: "", cut: false, exact: false }),
  outputSeq: () => 0,
  typeInto: () => true,
}));
vi.mock("./runLog", () => ({ copyBatchLog: () => {}, saveRunLog: async () => {}, logHooks: {}, runLogText: () => "" }));
vi.mock("../../workbench", () => ({ remoteConnections: () => null }));
vi.mock("../../framework", async (importOriginal) => ({ ...(await importOriginal<typeof import("../../framework")>()), isFramework: () => false }));
vi.mock("../../platform/dialogs/service", () => ({ showToast: () => {}, showDialog: async () => "skip" }));

import { batchLogText, commandsFromLog } from "../../base/batch/log";
import { parseBatch } from "../../base/batch/parse";
import { translate } from "../../platform/texts";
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
  Object.assign(term, { before: PROMPT, abs: 0, mode: "shell", typed: [], seq: 0, screen: [], marks: 0, more: false });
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

describe("the shell at the prompt", () => {
  it("is asked before the first step, and the values are filled by bash's rules", async () => {
    expect(await startBatch(1, parseBatch(`${BATCH}printf '%d\\n' {{tag}}`))).toBeNull();
    await runUntil(() => batchRuns.get(1)?.state === "done");
    expect(lines()[0]).toMatch(/^ \[ -n "\$ZSH_VERSION" \].*echo "__kiv_""sh\d+\|/);
    expect(lines()).toContain(`printf '%d\\n' "\${__kiv_v1}"`);
  });

  it("is asked again after a step that starts zsh, whose rules then refuse before the command is typed", async () => {
    await startBatch(1, parseBatch(`${BATCH}zsh -f\nprintf '%d\\n' {{tag}}`));
    await runUntil(() => batchRuns.get(1)?.state === "stopped");
    const run = batchRuns.get(1)!;
    expect(run.stopReason).toMatch(/^Command 3: line 4: “tag” reaches arithmetic \(printf\)/);
    expect(term.typed.filter((t) => t.line.includes("__kiv_\"\"sh")).map((t) => t.into)).toEqual(["shell", "zsh"]);
    expect(lines().some((l) => l.startsWith("printf") || l.includes("__kiv_v1="))).toBe(false);
  });

  it("refuses the values, naming the prompt, where no shell answers", async () => {
    await startBatch(1, parseBatch(`${BATCH}python3 -i app.py\nlen {{tag}}`));
    await runUntil(() => batchRuns.get(1)?.state === "stopped");
    expect(batchRuns.get(1)!.stopReason).toContain("“>>>”");
    expect(term.typed.filter((t) => t.into === "python").map((t) => t.line)).toEqual([expect.stringContaining("__kiv_")]);
  });
});

describe("the log of a run with blocks and loops", () => {
  it("reads back as the batch that ran: its control lines as written, each loop's body once", async () => {
    const source = [
      "#kiv stop-on-error",
      "#kiv save hosts",
      "echo hosts",
      "#kiv foreach env in [dev, 'prod eu']",
      "#kiv if ok then",
      "#kiv para cada h in 1..2",
      "#kiv confirme",
      "echo {{env}} {{h}}",
      "#kiv fim",
      "#kiv else",
      "echo never",
      "#kiv end",
      "#kiv end",
      "#kiv foreach line in hosts save n",
      "echo {{line}}",
      "#kiv end",
      "#kiv if failed",
      "echo skipped",
      "#kiv until ok every 1s tries 2",
      "echo {{n}}",
      "#kiv se n = 0 então",
      "echo end",
      "#kiv fim-se",
    ].join("\n");
    expect(await startBatch(1, parseBatch(source), null, source)).toBeNull();
    // The confirm questions are answered "skip" by the dialog stub: the inner body is not met, its copies still logged.
    await runUntil(() => batchRuns.get(1)?.state === "done");
    const run = batchRuns.get(1)!;
    expect(run.steps.filter((s) => s.source === "echo {{env}} {{h}}").map((s) => s.iters.map((b) => b.value).join(" "))).toEqual(["dev 1", "dev 2", "prod eu 1", "prod eu 2"]);
    const log = batchLogText(run, translate, () => "now");
    expect(commandsFromLog(log)).toBe(source);
    // Pasted back and run, it is the same run.
    term.typed = [];
    const again = commandsFromLog(log);
    await startBatch(1, parseBatch(again), null, again);
    await runUntil(() => batchRuns.get(1)?.state === "done");
    expect(batchRuns.get(1)!.steps.map((s) => [s.source, s.state, s.iters])).toEqual(run.steps.map((s) => [s.source, s.state, s.iters.map((b) => ({ ...b, run: expect.any(Number) }))]));
  });
});

describe("dash whose prompt reads like its continuation prompt", () => {
  beforeEach(() => Object.assign(term, { mode: "dash", before: "> " }));

  it("is told to mark its continuation prompts, and runs a batch to its end", async () => {
    expect(await startBatch(1, parseBatch("echo a\necho b"))).toBeNull();
    await runUntil(() => batchRuns.get(1)?.state === "done");
    expect(batchRuns.get(1)!.steps.map((s) => s.state)).toEqual(["done", "done"]);
    expect(lines().filter((l) => l.includes("133;A;k=s"))).toHaveLength(1);
  });

  it("waits for the user where dash waits for the rest of a line, and types nothing more", async () => {
    await startBatch(1, parseBatch("cat <<'E O F'\necho never"));
    await runUntil(() => batchRuns.get(1)?.needsYou === "answer");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(batchRuns.get(1)!.steps.map((s) => s.state)).toEqual(["running", "pending"]);
    expect(lines()).not.toContain("echo never");
  });
});
