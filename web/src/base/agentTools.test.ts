import { describe, expect, it } from "vitest";
import {
  apiTruncate,
  applyChanges,
  booleanArg,
  findMatches,
  GLOB_LIMIT,
  globMatcher,
  globMatches,
  integerArg,
  optionalString,
  agentPathText,
  parseAgentPath,
  parseDiskPath,
  planEdit,
  readRange,
  requiredString,
  tailTruncate,
  ToolError,
  type AgentPath,
  type FileEdit,
} from "./agentTools";

describe("arguments", () => {
  it.each([
    [{ path: "/a" }, "/a", null],
    [{ path: "  " }, null, 'Missing "path".'],
    [{ path: 3 }, null, 'Missing "path".'],
    [{}, null, 'Missing "path".'],
  ])("required string of %j", (args, value, error) => {
    if (error) expect(() => requiredString(args, "path")).toThrow(error);
    else expect(requiredString(args, "path")).toBe(value);
  });

  it.each([
    [{ n: 3.9 }, 3],
    [{ n: -2.5 }, -3],
    [{ n: "4" }, 7],
    [{ n: Number.NaN }, 7],
    [{ n: Infinity }, 7],
  ])("integer of %j", (args, value) => expect(integerArg(args, "n", 7)).toBe(value));

  it("booleans only as booleans, blank strings as empty", () => {
    expect(booleanArg({ b: "true" }, "b")).toBe(false);
    expect(booleanArg({}, "b", true)).toBe(true);
    expect(booleanArg({ b: false }, "b", true)).toBe(false);
    expect(optionalString({ s: " \n" }, "s")).toBe("");
  });
});

describe("path forms", () => {
  it.each([
    ["/home/a.txt", { kind: "local", path: "/home/a.txt" }],
    ["  /home/a.txt\n", { kind: "local", path: "/home/a.txt" }],
    ["/", { kind: "local", path: "/" }],
    ["ssh://c1/var/www", { kind: "ssh", connection: "c1", path: "/var/www" }],
    ["ssh://c1", { kind: "ssh", connection: "c1", path: "/" }],
    ["untitled:t4", { kind: "untitled", id: "t4" }],
    ["UNTITLED t4", { kind: "untitled", id: "t4" }],
    ["(untitled:t4)", { kind: "untitled", id: "t4" }],
  ])("%s", (text, parsed) => {
    expect(parseAgentPath(text)).toEqual(parsed);
    expect(parseAgentPath(agentPathText(parsed as AgentPath))).toEqual(parsed);
  });

  // Relative paths would be taken from the editor's own working folder.
  it.each(["relative-note.txt", "../../../../../../etc/hostname", "./a", "~/notes.txt", "src/x.php", "ssh:///etc/passwd", "file:///etc/hostname", "C:\\x.txt"])(
    "refuses %s",
    (text) => {
      expect(() => parseAgentPath(text)).toThrow(ToolError);
      expect(() => parseAgentPath(text)).toThrow(
        `"${text}" is not a path Kiv Zova takes: give an absolute path (starting with /), ssh://<connection>/<absolute path> for a server, or untitled:<id> for a tab not saved yet.`,
      );
    },
  );

  it("takes no tab where a file or folder on disk is needed", () => {
    expect(parseDiskPath("ssh://c1/x")).toEqual({ kind: "ssh", connection: "c1", path: "/x" });
    expect(() => parseDiskPath("untitled:t4")).toThrow("untitled:t4 is a tab not saved yet, not a file or folder: save it first (save_file).");
    expect(() => parseDiskPath("notes")).toThrow(/is not a path Kiv Zova takes/);
  });
});

describe("truncation", () => {
  it("keeps the tail with a note in front", () => {
    expect(tailTruncate("abcdef", 4)).toEqual({ text: "…[2 characters before]\ncdef", truncated: true });
    expect(tailTruncate("abc", 4)).toEqual({ text: "abc", truncated: false });
  });

  it("gives an API model the first 40,000 characters and the note", () => {
    const text = "x".repeat(100_000);
    const out = apiTruncate(text);
    expect(out.startsWith("x".repeat(40_000) + "\n[… 60000 more characters cut.")).toBe(true);
    expect(out.endsWith("Ask for a smaller part (start_line/end_line, a narrower search).]")).toBe(true);
    expect(apiTruncate("x".repeat(40_000))).toBe("x".repeat(40_000));
  });
});

describe("globs", () => {
  it.each([
    ["**/*.php", "a.php", true],
    ["**/*.php", "src/b.php", true],
    ["**/*.php", "src/b.phpx", false],
    ["*.php", "src/deep/b.php", true],
    ["*.php", "a.PHP", true],
    ["app/Models/*.php", "app/Models/User.php", true],
    ["app/Models/*.php", "x/app/Models/User.php", false],
    ["app/*.php", "app/sub/User.php", false],
    ["*.blade.php", "views/a.blade.php", true],
    ["a?c.txt", "abc.txt", true],
    ["a?c.txt", "a/c.txt", false],
    ["src\\**", "src/x/y", true],
    ["src/**/x", "src/x", true],
    ["src/**/x", "src/a/b/x", true],
    ["src/**/x", "srcx", false],
    ["a.(b)+[c]", "A.(B)+[C]", true],
    ["?.txt", "é.txt", true],
    ["?.txt", "😀.txt", true],
    ["", "", true],
    ["", "a", false],
  ])("%s against %s: %s", (glob, rel, ok) => expect(globMatches(glob, rel)).toBe(ok));

  // The glob as the backtracking expression it used to become: right, and slow on some globs.
  function reference(glob: string): (relative: string) => boolean {
    const g = glob.replace(/\\/g, "/");
    let out = "";
    for (let i = 0; i < g.length; i++) {
      const c = g[i];
      if (c === "*" && g[i + 1] === "*") {
        if (g[i + 2] === "/") {
          out += "(?:.*/)?";
          i += 2;
        } else {
          out += ".*";
          i += 1;
        }
      } else if (c === "*") out += "[^/]*";
      else if (c === "?") out += "[^/]";
      else out += c.replace(/[.+^${}()|[\]\\]/g, "\\$&");
    }
    const re = new RegExp(`^${out}$`, "i");
    return (relative) => re.test(relative) || (!g.includes("/") && re.test(relative.slice(relative.lastIndexOf("/") + 1)));
  }
  const words = (alphabet: string[], longest: number) => {
    const out = [""];
    for (let n = 0, level = [""]; n < longest; n++) {
      level = level.flatMap((w) => alphabet.map((c) => w + c));
      out.push(...level);
    }
    return out;
  };

  it("agrees with the expression on every short glob and path", () => {
    const globs = words(["a", "B", "/", "*", "?"], 5);
    const paths = words(["A", "b", "/"], 4);
    const wrong: string[] = [];
    for (const glob of globs) {
      const matches = globMatcher(glob);
      const expected = reference(glob);
      for (const path of paths) if (matches(path) !== expected(path)) wrong.push(`${glob} ${path}`);
    }
    expect(wrong).toEqual([]);
  });

  it("takes time in proportion to the name on globs that make an expression backtrack", () => {
    const name = "a".repeat(200);
    const stars = `${"*a".repeat(10)}*b`;
    expect(globMatches(stars, name)).toBe(false);
    expect(globMatches(stars, `${name}b`)).toBe(true);
    expect(globMatches(`**/${"**a".repeat(10)}b`, `x/${"a/".repeat(100)}`)).toBe(false);
  });

  it("refuses a glob past its limit", () => {
    expect(() => globMatcher("a".repeat(GLOB_LIMIT + 1))).toThrow(`glob: at most ${GLOB_LIMIT} characters.`);
    expect(globMatcher("a".repeat(GLOB_LIMIT))("a".repeat(GLOB_LIMIT))).toBe(true);
  });
});

describe("read ranges", () => {
  const text = "one\ntwo\nthree";
  it.each([
    [1, 0, true, { from: 1, to: 3, text: "1\tone\n2\ttwo\n3\tthree" }],
    [0, 99, true, { from: 1, to: 3 }],
    [2, 2, false, { from: 2, to: 2, text: "two" }],
    [5, 0, false, { from: 5, to: 3, text: "" }],
  ])("lines %i-%i", (start, end, numbered, expected) => {
    expect(readRange(text, start, end, numbered)).toMatchObject({ lines: 3, ...expected });
  });
});

describe("matches in a text", () => {
  it("counts every match and lists the first ones with line and character", () => {
    const r = findMatches("a foo\n  Foo foo\nbar", "foo", false, false, 2);
    expect(r.total).toBe(3);
    expect(r.matches).toEqual(["1:3: a foo", "2:3: Foo foo"]);
    expect(r.first).toEqual({ line: 1, from: 2, to: 5 });
  });
  it("takes the pattern literally unless regex, and reports a bad expression", () => {
    expect(findMatches("a.c abc", "a.c", false, true, 10).total).toBe(1);
    expect(findMatches("a.c abc", "a.c", true, true, 10).total).toBe(2);
    expect(findMatches("ab", "x*", true, true, 10).total).toBe(3);
    expect(() => findMatches("x", "(", true, true, 10)).toThrow(/^Invalid regular expression: /);
  });
});

describe("edits", () => {
  const run = (text: string, edits: FileEdit[]) => {
    let t = text;
    const reports: string[] = [];
    edits.forEach((e, i) => {
      const p = planEdit(t, e, i + 1, "/p");
      t = applyChanges(t, p.changes);
      reports.push(p.report);
    });
    return { text: t, reports };
  };

  it.each<[string, string, FileEdit[], string, string[]]>([
    ["a unique old_text", "a b c", [{ old_text: "b", new_text: "B" }], "a B c", ["edit 1: 1 replacement(s)"]],
    ["two occurrences with replace_all", "x-x", [{ old_text: "x", new_text: "yy", replace_all: true }], "yy-yy", ["edit 1: 2 replacement(s)"]],
    ["overlapping occurrences resume after the previous", "aaaa", [{ old_text: "aa", new_text: "b", replace_all: true }], "bb", ["edit 1: 2 replacement(s)"]],
    ["replace lines 2-3", "1\n2\n3\n4", [{ start_line: 2, end_line: 3, new_text: "X" }], "1\nX\n4", ["edit 1: lines 2-3"]],
    ["end_line defaults to start_line", "1\n2\n", [{ start_line: 2, new_text: "X" }], "1\nX\n", ["edit 1: lines 2-2"]],
    ["insert before line 1", "a\nb", [{ start_line: 1, end_line: 0, new_text: "top" }], "top\na\nb", ["edit 1: lines 1-0"]],
    ["insert before line 1 of an empty document", "", [{ start_line: 1, end_line: 0, new_text: "top" }], "top\n", ["edit 1: lines 1-0"]],
    ["insert past the end of an empty document", "", [{ start_line: 2, end_line: 1, new_text: "alone" }], "alone", ["edit 1: lines 2-1"]],
    ["insert past the last line", "a\nb", [{ start_line: 3, end_line: 2, new_text: "c" }], "a\nb\nc", ["edit 1: lines 3-2"]],
    ["edits apply in order", "a", [{ old_text: "a", new_text: "b" }, { old_text: "b", new_text: "c" }], "c", ["edit 1: 1 replacement(s)", "edit 2: 1 replacement(s)"]],
  ])("%s", (_n, text, edits, out, reports) => {
    expect(run(text, edits)).toEqual({ text: out, reports });
  });

  it.each<[string, string, FileEdit, string]>([
    ["two occurrences without replace_all", "x x", { old_text: "x", new_text: "y" }, "Edit 1: old_text appears 2 times; add context to make it unique or set replace_all."],
    ["old_text missing", "abc", { old_text: "z", new_text: "y" }, "Edit 1: old_text not found in /p (read the file again; the earlier edits of this call were applied)."],
    ["empty old_text", "abc", { old_text: "", new_text: "y" }, "Edit 1: old_text is empty."],
    ["no new_text", "abc", { old_text: "a" }, "Edit 1: missing new_text."],
    ["neither form", "abc", { new_text: "y" }, "Edit 1: give old_text or start_line."],
    ["lines outside", "a\nb", { start_line: 2, end_line: 3, new_text: "y" }, "Edit 1: lines 2-3 are outside the file (1-2)."],
    ["start past the end + 1", "a", { start_line: 3, end_line: 2, new_text: "y" }, "Edit 1: lines 3-2 are outside the file (1-1)."],
    ["end before start - 1", "a\nb", { start_line: 2, end_line: 0, new_text: "y" }, "Edit 1: lines 2-0 are outside the file (1-2)."],
  ])("%s fails", (_n, text, edit, message) => {
    expect(() => planEdit(text, edit, 1, "/p")).toThrow(message);
  });
});
