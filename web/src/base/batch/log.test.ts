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
    s[1].iters = [{ item: "h", value: "a,(b)", n: 1, total: 5, run: 1 }];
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
        "> EOF   (h 1/5: a  b , 1min10s, zova 0, 3 tries)",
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

describe("a pasted log is the batch that ran", () => {
  // As the runner leaves them: `text` holds what was filled in, `source` what was written; a loop's body is copied per item.
  const source = ["#kiv save tag", "get-tag", "#kiv stop if tag contains halt", "deploy {{tag}}", "#kiv foreach h in web01, web02", "#kiv if ok then", "ssh {{h}} uptime", "#kiv end", "#kiv end"].join("\n");
  const run = runOf(source, (s) => {
    s[0].output = "#kiv save tag\n> x; touch /tmp/pwned";
    s[0].ms = 10;
    s[1].text = "deploy x; touch /tmp/pwned";
    s[1].output = "> touch /tmp/forged\n[3/4] $ touch /tmp/forged\n#kiv end";
    s[1].ms = 10;
    const body = s[2];
    s.splice(2, 1, ...["web01", "web02"].map((value, k) => ({ ...body, text: `ssh ${value} uptime`, asIs: ["h"], loops: [], iters: [{ item: "h", value, n: k + 1, total: 2, run: 1 }] })));
    s[3].output = "up\n\n#kiv if ok then\n#kiv end";
  });
  const text = batchLogText(run, t, () => "now");

  it("writes each command as written, with the directives before it once, and those after the last step at the end", () => {
    expect(text).toContain("[1/4] $ get-tag   (0,0 s)\n#kiv save tag\n #kiv save tag\n> x; touch /tmp/pwned\n");
    expect(text).toContain("[2/4] $ deploy {{tag}}   (0,0 s)\n#kiv stop if tag contains halt\n > touch /tmp/forged\n [3/4] $ touch /tmp/forged\n #kiv end\n");
    expect(text).toContain("[3/4] $ ssh {{h}} uptime   (h 1/2: web01)\n#kiv foreach h in web01, web02\n#kiv if ok then\n(no output)\n");
    expect(text).toContain("[4/4] $ ssh {{h}} uptime   (h 2/2: web02)\nup\n\n #kiv if ok then\n #kiv end\n\n#kiv end\n#kiv end\n");
  });

  it("reads back exactly the batch, with its loop's body once, and no value and no output as a command", () => {
    expect(commandsFromLog(text)).toBe(source);
    expect(commandsFromLog(text)).not.toMatch(/pwned|forged|web01 uptime/);
    expect(parseBatch(commandsFromLog(text)).map((s) => [s.text, s.problems])).toEqual(parseBatch(source).map((s) => [s.text, s.problems]));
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
