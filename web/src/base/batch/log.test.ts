import { describe, expect, it } from "vitest";
import { batchLogText, commandsFromLog, formatDuration, isBatchLog, logStamp, stampTime, type RunLike, type RunStep } from "./log";
import { parseBatch } from "./parse";

const EN: Record<string, string> = {
  "term.batch.logHead": "Commands in a batch in {where}, {when}: {n} commands, {time}.",
  "term.batch.logStopped": "(the batch was stopped before the end)",
  "term.batch.logRunning": "(the batch is still running)",
  "term.batch.logNotRun": "(not run)",
  "term.batch.logNotMet": "skipped: {why}",
  "term.batch.logCut": "(cut)",
  "term.batch.logFullScreen": "(full screen)",
  "term.batch.logNoOutput": "(no output)",
  "term.batch.logSkipped": "(skipped)",
  "term.batch.logInProgress": "(still running)",
  "term.batch.zovaWord": "zova",
  "term.batch.triesCount": "{n} tries",
};
const t = (key: string, values: Record<string, unknown> = {}) => (EN[key] ?? key).replace(/\{(\w+)\}/g, (_, n) => String(values[n] ?? ""));

function runOf(text: string, patch: (steps: RunStep[]) => void): RunLike {
  const steps: RunStep[] = parseBatch(text).map((s) => ({
    ...s,
    state: "done",
    output: "",
    cut: false,
    fullScreen: false,
    ms: 0,
    zova: null,
    why: "",
    attempts: 1,
    firstAt: 0,
    windowAt: 0,
    tryBase: 0,
    retryAt: 0,
    iters: [],
    source: s.text,
    asIs: [],
    ends: [],
    summary: [],
  }));
  patch(steps);
  return { steps, current: 0, state: "done", where: "web01", startedAt: 0, endedAt: 65_400, stopReason: null };
}

describe("the run log", () => {
  const run = runOf("ls -l\ncat <<EOF\nhi\nEOF\nfalse\necho skipped", (s) => {
    s[0].output = "total 0";
    s[0].ms = 1234;
    s[0].zova = 0;
    s[1].output = "hi";
    s[1].ms = 70_000;
    s[1].zova = 0;
    s[1].attempts = 3;
    s[1].iters = [{ item: "h", value: "a,(b)", n: 2, total: 5, run: 1 }];
    s[2].zova = 1;
    s[3].state = "notMet";
    s[3].why = "the condition did not hold";
  });
  const text = batchLogText(run, t, () => "01/02/2025 10:00");

  it("writes heads, notes, outputs and reasons", () => {
    expect(text).toBe(
      [
        "Commands in a batch in web01, 01/02/2025 10:00: 4 commands, 1min05s.",
        "",
        "[1/4] $ ls -l   (1,2 s, zova 0)",
        "total 0",
        "",
        "[2/4] $ cat <<EOF",
        "> hi",
        "> EOF   (h 2/5: a  b , 1min10s, zova 0, 3 tries)",
        "hi",
        "",
        "[3/4] $ false   (zova 1)",
        "(no output)",
        "",
        "[4/4] $ echo skipped",
        "(skipped: the condition did not hold)",
        "",
      ].join("\n"),
    );
  });

  it("is read back into its commands", () => {
    expect(isBatchLog(`\ufeff  ${text}`)).toBe(true);
    expect(isBatchLog("ls -l\nfalse")).toBe(false);
    expect(commandsFromLog(text)).toBe("ls -l\ncat <<EOF\nhi\nEOF\nfalse\necho skipped");
    expect(isBatchLog("Comandos em lote em srv, 1/2/2025: 3 comandos, 1,0 s.")).toBe(true);
    expect(commandsFromLog("Comandos em lote em srv: 1 comandos\n\n[1/1] $ make   (12,4 s, código 2, 2 tentativas)\nout")).toBe("make");
  });
});

describe("a pasted log gives back the commands as written", () => {
  // As the runner leaves them: `text` holds what was filled in, `source` what was written.
  const source = "#kiv save tag\nget-tag\ndeploy {{tag}}\necho {{h}}\necho {{line}}";
  const run = runOf(source, (s) => {
    s[0].output = "#kiv save tag\n> x; touch /tmp/pwned";
    s[0].ms = 10;
    s[1].text = "deploy x; touch /tmp/pwned";
    s[1].output = "> touch /tmp/forged\n[3/4] $ touch /tmp/forged";
    s[1].ms = 10;
    s[2].text = "echo web01";
    s[2].asIs = ["h"];
    s[2].iters = [{ item: "h", value: "web01", n: 1, total: 1, run: 1 }];
    s[3].text = "echo $(reboot)";
    s[3].iters = [{ item: "line", value: "$(reboot)", n: 1, total: 1, run: 2 }];
  });
  const text = batchLogText(run, t, () => "now");

  it("writes saved values as their placeholders, and written loop items as written", () => {
    expect(text).toContain("[2/4] $ deploy {{tag}}   (0,0 s)\n");
    expect(text).toContain("[3/4] $ echo web01   (h 1/1: web01)\n");
    expect(text).toContain("[4/4] $ echo {{line}}   (line 1/1: $ reboot )\n");
    // Output that looks like the log's own lines keeps its text, one blank in.
    expect(text).toContain("[2/4] $ deploy {{tag}}   (0,0 s)\n > touch /tmp/forged\n [3/4] $ touch /tmp/forged\n");
  });

  it("keeps each step's save directive after its command, and output that looks like one a blank in", () => {
    expect(text).toContain("[1/4] $ get-tag   (0,0 s)\n#kiv save tag\n #kiv save tag\n> x; touch /tmp/pwned\n");
  });

  it("reads no value and no output back as a command, and gives back the directives", () => {
    expect(commandsFromLog(text)).toBe("#kiv save tag\nget-tag\ndeploy {{tag}}\necho web01\necho {{line}}");
    expect(commandsFromLog(text)).not.toMatch(/pwned|forged|reboot/);
    // Pasted back, it is the batch that ran: the same steps, the same saved name.
    const again = parseBatch(commandsFromLog(text));
    expect(again.map((s) => [s.text, s.save, s.problems])).toEqual(parseBatch(source.replace("{{h}}", "web01")).map((s) => [s.text, s.save, s.problems]));
  });
});

describe("durations and stamps", () => {
  it.each([
    [0, "0,0 s"],
    [12_400, "12,4 s"],
    [59_960, "1min00s"],
    [65_000, "1min05s"],
    [3_600_000, "60min00s"],
  ])("%i ms reads %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it("writes and reads local stamps", () => {
    const time = new Date(2025, 2, 1, 14, 5, 9).getTime();
    expect(logStamp(time)).toBe("2025-03-01_14-05-09");
    expect(stampTime("2025-03-01_14-05-09_web01")).toBe(time);
    expect(stampTime("deploy")).toBeNull();
  });
});
