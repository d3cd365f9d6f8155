import { describe, expect, it } from "vitest";
import {
  actionsArg,
  cutNote,
  gitRefusal,
  NOTICE_CHARS,
  NOTICE_LINES,
  noticeText,
  commandMatches,
  isQuestionPrompt,
  keyChars,
  NOT_STARTED,
  panelTarget,
  persistentLabel,
  persistentOutput,
  problemsReport,
  promptReady,
  questionArg,
  statusMeaning,
  terminalIdArg,
  terminalSummary,
  waitSeconds,
} from "./agentTerminal";

describe("terminal arguments", () => {
  it.each([
    ["enter", "\r"],
    ["  TAB ", "\t"],
    ["Esc", "\x1b"],
    ["escape", "\x1b"],
    ["backspace", "\x7f"],
    ["space", " "],
    ["up", "\x1b[A"],
    ["left", "\x1b[D"],
    ["home", "\x1b[H"],
    ["end", "\x1b[F"],
    ["pageup", "\x1b[5~"],
    ["delete", "\x1b[3~"],
    ["ctrl+c", "\x03"],
    ["CTRL+D", "\x04"],
    ["ctrl+z", "\x1a"],
  ])("key %j types %j", (key, chars) => expect(keyChars(key)).toBe(chars));

  it.each(["F5", "ctrl+1", "ctrl+cc", "alt+x", ""])("key %j is refused with the known names", (key) =>
    expect(() => keyChars(key)).toThrow(
      `Unknown key "${key}". Use enter, tab, escape, backspace, space, up, down, left, right, home, end, pageup, pagedown, delete or ctrl+<letter>.`,
    ),
  );

  it.each([
    [3, 3],
    [3.7, 3],
    ["3", 3],
    [" 12 ", 12],
    ["", null],
    ["abc", null],
    ["3a", null],
    [null, null],
    [undefined, null],
  ])("terminal %j names %j", (value, id) => expect(terminalIdArg(value)).toBe(id));

  it.each([
    [{}, 120, 120],
    [{ t: 5 }, 120, 5],
    [{ t: 5000 }, 120, 1800],
    [{ t: 0 }, 600, 600],
    [{ t: "60" }, 600, 600],
  ])("wait of %j (default %j) is %j s", (args, fallback, seconds) => expect(waitSeconds(args, "t", fallback)).toBe(seconds));
});

describe("terminal lines", () => {
  it.each([
    ["Continue? [y/N] ", true],
    ["Overwrite [Y/n]", true],
    ["Continuar [s/N]", true],
    ["Continuar [N/s]  ", true],
    ["Proceed (yes/no)? ", true],
    ["Proceed (y/n) ", true],
    ["Are you sure (yes/no/[fingerprint])?", true],
    ["Password:", true],
    ["What now? ", true],
    ["user@host:~$ ", false],
    ["[y/N] done.", false],
    ["", false],
  ])("%j asks something: %j", (line, asks) => expect(isQuestionPrompt(line)).toBe(asks));

  it.each([
    [{ status: "running", alternate: false, before: "user@h:~$ ", persistent: false }, true],
    [{ status: "running", alternate: false, before: "   ", persistent: false }, false],
    [{ status: "running", alternate: true, before: "$ ", persistent: false }, false],
    [{ status: "starting", alternate: false, before: "$ ", persistent: false }, false],
    // A multiplexer draws on the alternate screen; only a prompt's end counts there.
    [{ status: "running", alternate: true, before: "root@h:/# ", persistent: true }, true],
    [{ status: "running", alternate: true, before: "loading", persistent: true }, false],
  ])("prompt ready in %j: %j", (state, ready) => expect(promptReady(state)).toBe(ready));

  it("finds a persistent session's output after the last echo of the command and before the prompt", () => {
    const captured = ["$ ls", "old", "$ echo hi   ", "hi", "there  ", "$ "];
    expect(persistentOutput(captured, "echo hi")).toBe("hi\nthere");
    expect(persistentOutput(["$ printf 'a\\n' \\", "> && echo b", "a", "b", "$"], "printf 'a\\n' \\\n&& echo b")).toBe("a\nb");
    // No echo found: from the start.
    expect(persistentOutput(["start", "more", "$ "], "nothing")).toBe("start\nmore");
  });

  it.each([
    ["idle", false, NOT_STARTED],
    ["running", false, "running (shell ready)"],
    ["exited", false, "ended (the shell exited)"],
    ["failed", false, "failed to start"],
    ["running", true, "the connection dropped; it reopens when the server is back"],
  ])("status %j (dropped %j) means %j", (status, dropped, meaning) => expect(statusMeaning(status, dropped)).toBe(meaning));

  it("describes persistent sessions and sums up the terminals", () => {
    expect(persistentLabel({ tool: "tmux", name: "build" })).toBe('tmux session "build" (survives closing the tab)');
    expect(persistentLabel(null)).toBeNull();
    const list = [
      { key: 1, status: "running", dropped: false, remote: null, connected: false },
      { key: 2, status: "idle", dropped: false, remote: null, connected: false },
      { key: 3, status: "running", dropped: false, remote: "c1", connected: true },
      { key: 4, status: "running", dropped: true, remote: "c1", connected: false },
      { key: 5, status: "exited", dropped: false, remote: "c2", connected: true },
    ];
    expect(terminalSummary(list, 3, true)).toEqual({
      open: 5,
      running: 2,
      not_started: 1,
      ended_or_failed: 1,
      on_this_computer: 2,
      on_servers: 3,
      on_servers_connected: 1,
      on_servers_waiting_connection: 1,
      active_terminal: 3,
      panel_open: true,
    });
    expect(terminalSummary([], 9, false).active_terminal).toBeNull();
  });
});

describe("problems, panels and commands", () => {
  const d = (path: string, severity: number, message = "m", source = "") => ({ path, line: 2, col: 5, severity, message, source });
  const list = [d("/p/src/a.php", 1, "Bad\n   thing", "php"), d("/p/src/b.php", 2), d("/p/SRC/c.php", 3), d("/p/other/d.php", 4), d("C:\\p\\src\\e.php", 1)];

  it.each([
    [{ path: "", severity: "hint", limit: 300 }, 5, 2, 1],
    [{ path: "", severity: "warning", limit: 300 }, 3, 2, 1],
    [{ path: "", severity: "error", limit: 300 }, 2, 2, 0],
    [{ path: "/p/src", severity: "hint", limit: 300 }, 3, 1, 1],
    [{ path: "c:/P/src", severity: "hint", limit: 300 }, 1, 1, 0],
  ])("filter %j passes %j (%j errors, %j warnings)", (o, total, errors, warnings) => {
    const r = problemsReport(list, o);
    expect([r.total, r.errors, r.warnings]).toEqual([total, errors, warnings]);
  });

  it("writes each problem on one line with its source and keeps the first `limit`", () => {
    const r = problemsReport(list, { path: "", severity: "hint", limit: 2 });
    expect(r.total).toBe(5);
    expect(r.problems).toEqual(["/p/src/a.php:2:5 error Bad thing (php)", "/p/src/b.php:2:5 warning m"]);
  });

  it.each([
    ["project", "", { side: "left", tool: "project" }],
    ["batches", "bottom", { side: "left", tool: "batches" }],
    ["git", "", { side: "bottom", tool: "git" }],
    ["none", "left", { side: "left", tool: null }],
    ["none", "bottom", { side: "bottom", tool: null }],
  ])("show_panel %j %j", (panel, side, target) => expect(panelTarget(panel, side)).toEqual(target));

  it("refuses an unknown panel and none without a side", () => {
    expect(() => panelTarget("editor", "")).toThrow('Unknown panel "editor".');
    expect(() => panelTarget("none", "")).toThrow('Missing "side".');
  });

  it.each([
    ["", true],
    ["save", true],
    ["FILE save", true],
    ["  save   all ", true],
    ["save close", false],
  ])("filter %j matches the save-all command: %j", (filter, ok) =>
    expect(commandMatches({ id: "file.saveAll", title: "Save All", category: "File" }, filter)).toBe(ok),
  );
});

describe("arguments git is not given", () => {
  it.each([
    [["diff", "--", "src/a.php"], null],
    [["diff", "--cached", "--", "--outputs"], 'The argument "--outputs" is refused: an argument that begins with "--output" makes git write a file, so Kiv Zova never passes one to git.'],
    [["diff", "--", "--output=/tmp/x"], 'The argument "--output=/tmp/x" is refused: an argument that begins with "--output" makes git write a file, so Kiv Zova never passes one to git.'],
    [["log", "--follow", "--", "--exec-path"], 'The argument "--exec-path" is refused: it points git at another folder of programs, so Kiv Zova never passes it to git.'],
    [["log", "--", "--exec-path=/x"], null],
    [["diff", "--", "a\0b"], 'The argument "a\\u0000b" is refused: it holds a NUL character.'],
  ])("%j: %j", (args, refusal) => expect(gitRefusal(args)).toBe(refusal));
});

describe("buttons and questions", () => {
  it("keeps four buttons, cuts labels and prompts, and gives the label as the prompt", () => {
    const six = Array.from({ length: 6 }, (_, i) => ({ label: `Do ${i}`, prompt: i === 1 ? "  " : `please ${i}` }));
    const out = actionsArg(six);
    expect(out.map((a) => a.label)).toEqual(["Do 0", "Do 1", "Do 2", "Do 3"]);
    expect(out[1].prompt).toBe("Do 1");
    expect(actionsArg([{ label: "x".repeat(100), prompt: "y".repeat(5000) }])[0]).toEqual({ label: "x".repeat(60), prompt: "y".repeat(4000) });
  });

  it("tells the agent what was cut", () => {
    const cuts: string[] = [];
    actionsArg([...Array.from({ length: 5 }, () => ({ label: "ok" })), { label: "x".repeat(100) }], cuts);
    expect(cutNote(cuts)).toBe("Cut to fit the chat panel: 6 actions given, the first 4 kept.");
    const more: string[] = [];
    actionsArg([{ label: "x".repeat(100), prompt: "y".repeat(5000) }], more);
    questionArg({ question: "q".repeat(501), options: [{ label: "a", description: "d".repeat(301) }, { label: "b".repeat(81) }] }, more);
    expect(cutNote(more)).toBe(
      "Cut to fit the chat panel: actions[0].label has 100 characters, cut to 60; actions[0].prompt has 5000 characters, cut to 4000; " +
        "question has 501 characters, cut to 500; options[0].description has 301 characters, cut to 300; options[1].label has 81 characters, cut to 80.",
    );
    const none: string[] = [];
    questionArg({ question: "q", options: [{ label: "a" }, { label: "b" }] }, none);
    expect(cutNote(none)).toBeNull();
    // A character outside the basic plane is kept whole or left out whole.
    expect(actionsArg([{ label: `${"x".repeat(59)}😀` }])[0].label).toBe("x".repeat(59));
  });

  it.each([
    [undefined, "actions: a list of { label, prompt }."],
    [[], "actions: at least one button."],
    [[{ label: "ok" }, { label: "  " }], "actions[1]: label is empty."],
    [["text"], "actions[0]: label is empty."],
  ])("actions %j fail %j", (actions, message) => expect(() => actionsArg(actions)).toThrow(message));

  it("reads a question: options cut, empty descriptions left out, multiple and other defaults", () => {
    const q = questionArg({
      question: ` ${"q".repeat(600)} `,
      options: [{ label: "A (recommended)", description: "  " }, { label: "B", description: "d".repeat(400) }, ...Array.from({ length: 6 }, () => ({ label: "x" }))],
    });
    expect(q.question).toHaveLength(500);
    expect(q.options).toHaveLength(6);
    expect(q.options[0]).toEqual({ label: "A (recommended)" });
    expect(q.options[1].description).toHaveLength(300);
    expect([q.multiple, q.other]).toEqual([false, true]);
    expect(questionArg({ question: "q", options: [{ label: "a" }, { label: "b" }], multiple: true, other: false })).toMatchObject({ multiple: true, other: false });
  });

  it.each([
    [{ question: "q", options: "a, b" }, "options: a list of { label, description }."],
    [{ question: "q", options: [{ label: "a" }] }, "options: at least two."],
    [{ question: "q", options: [{ label: "a" }, {}] }, "options[1]: label is empty."],
  ])("question %j fails %j", (args, message) => expect(() => questionArg(args)).toThrow(message));

  it.each([
    ["short", "short", false],
    ["x".repeat(NOTICE_CHARS), "x".repeat(NOTICE_CHARS), false],
    ["x".repeat(200_000), "x".repeat(NOTICE_CHARS), true],
    ["a\n".repeat(NOTICE_LINES - 1) + "end", "a\n".repeat(NOTICE_LINES - 1) + "end", false],
    ["a\n".repeat(NOTICE_LINES) + "end", "a\n".repeat(NOTICE_LINES - 1) + "a", true],
    ["\n".repeat(300), "\n".repeat(NOTICE_LINES - 1), true],
  ])("a corner message of %j shows %j", (message, text, cut) => expect(noticeText(message)).toEqual({ text, cut }));
});
