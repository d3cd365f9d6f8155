import { tmpdir } from "node:os";
import { describe, expect, it } from "vitest";
import { typeIntoDash } from "./dashTerminal.testing";
import { CONTINUATION_MARK, looksLikeContinuation, looksLikeQuestion, mergeOutput, promptSignature, trimPromptLines } from "./prompt";
import { composeScript } from "./script";

describe("prompt signatures", () => {
  it.each([
    ["root@vm:~# ", "", { suffix: "# ", head: "roo", above: "" }],
    ["ana@box:/srv$ ", "", { suffix: "$ ", head: "ana", above: "" }],
    ["> ", "/home/ana/src", { suffix: "> ", head: "", above: "/home/ana/src" }],
    ["~ % ", "", { suffix: "% ", head: "~ ", above: "" }],
    ["#", "", { suffix: "#", head: "", above: "" }],
  ])("%j", (before, above, sig) => {
    expect(promptSignature(before, above)).toEqual(sig);
  });
});

describe("questions at the cursor", () => {
  it.each([
    ["Do you want to continue? [Y/n] ", true],
    ["Proceed [n/s]", true],
    ["Overwrite (yes/no)?", true],
    ["Password:", true],
    ["Continue?", true],
    ["root@vm:~# ", false],
    ["building 3/10", false],
  ])("%j is a question: %s", (line, yes) => {
    expect(looksLikeQuestion(line)).toBe(yes);
  });
});

describe("joining a step's output", () => {
  const cut = (text: string, c = false) => ({ text, cut: c });
  it.each([
    ["no snapshot", null, cut("a\nb"), cut("a\nb")],
    ["the new text continues the old", cut("a\nb"), cut("a\nb\nc"), cut("a\nb\nc")],
    ["the old text holds more than a whole new one", cut("a\nb\nc"), cut("a\nb"), cut("a\nb\nc")],
    ["an overlap joins them", cut("1\n2\n3", true), cut("2\n3\n4", true), cut("1\n2\n3\n4", true)],
    ["blank lines alone do not overlap", cut("x\n"), cut("\ny"), cut("\ny")],
    ["a cut text with no overlap is appended", cut("a"), cut("z", true), cut("a\nz")],
  ])("%s", (_, old, now, out) => {
    expect(mergeOutput(old, now)).toEqual(out);
  });

  it("drops blank and prompt-like lines off the end", () => {
    const sig = promptSignature("root@vm:~# ", "");
    expect(trimPromptLines("out\n\nroot@vm:~#\n", sig)).toBe("out");
    expect(trimPromptLines("root@vm:~# is text\nmore", sig)).toBe("root@vm:~# is text\nmore");
    const two = promptSignature("> ", "/srv");
    expect(trimPromptLines("out\n/srv\n>", two)).toBe("out");
  });
});

describe("saved scripts", () => {
  it("puts the header before the commands and drops old headers and fences", () => {
    const text = "```bash\n# Batch of commands of Kiv Zova: old\n# nome: old\n\nls\n\necho x   \n```\n";
    expect(composeScript("Batch of commands", "deploy", "one\nline", text)).toBe("# Batch of commands\n# nome: deploy\n# descrição: one line\n\nls\n\necho x\n");
    expect(composeScript("H", " web ", "  ", "ls")).toBe("# H\n# nome: web\n\nls\n");
  });
});

describe("continuation prompts", () => {
  const dash = promptSignature("$ ", "");
  it.each([
    ["> ", dash, true],
    ["dquote> ", promptSignature("vm% ", ""), true],
    ["cmdsubst quote> ", promptSignature("vm% ", ""), true],
    ["$ ", dash, false],
    ["ana@box:/srv$ ", promptSignature("ana@box:/srv$ ", ""), false],
    // A prompt that is the shell's own "> " is its prompt.
    ["> ", promptSignature("> ", "/srv"), false],
    ["Overwrite? > ", dash, false],
    ["nested> ", dash, false],
  ])("%j with its prompt's signature: %s", (before, sig, wanted) => {
    expect(looksLikeContinuation(before, sig)).toBe(wanted);
  });
});

describe("a dash whose own prompt is “> ”", () => {
  const MARK = "\x1b]133;A;k=s\x07";

  // By its text alone it looks like a continuation prompt (the table above): only a mark tells them apart.
  it("marks its continuation prompts once told to, and only those, without a change to what it shows", () => {
    // Told twice (each run tells it again): the mark goes in once; each time one marked prompt shows at once.
    const screen = typeIntoDash(["PS1='> '", CONTINUATION_MARK, CONTINUATION_MARK, "echo 'one", "two'", "echo done"], { PATH: process.env.PATH ?? "", HOME: tmpdir() }, tmpdir());
    expect(screen.split(`${MARK}> `).length - 1).toBe(3);
    expect(screen).not.toContain(`${MARK}${MARK}`);
    expect(screen).toContain(`${MARK}> two'`);
    // Each time the shell is back at its own prompt before the next line: nothing typed after it is read as the rest of a line.
    expect(screen.split(`${MARK}> > `).length - 1).toBe(2);
    expect(screen).toMatch(/\r\none\r\ntwo\r\n> echo done\r\ndone\r\n> /);
    expect(screen).not.toMatch(/not found|Syntax error/);
  });
});
