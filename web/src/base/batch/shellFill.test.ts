import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import type { ShellDialect } from "../shellQuote";
import { placeholderValue, type SavedResult } from "./conditions";
import { fillForShell, placeRefusals, type PlaceWhy } from "./shellFill";

// Each case starts real programs; a loaded machine can take seconds for a few of them.
const REAL_PROCESSES = { timeout: 300_000 };

const dir = mkdtempSync(join(tmpdir(), "kiv-fill-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

type Shell = "bash" | "zsh" | "dash";

/** Runs a line in an empty folder; what it printed, and every file it left there. */
function runIn(shell: Shell, line: string): { out: string; left: string[] } {
  let out = "";
  try {
    out = execFileSync(shell, shell === "zsh" ? ["-f", "-c", line] : ["-c", line], {
      cwd: dir,
      encoding: "utf8",
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: dir, LC_ALL: "C.UTF-8" },
      stdio: ["ignore", "pipe", "ignore"],
    });
  } catch (e) {
    out = String((e as { stdout?: string }).stdout ?? "");
  }
  const left = readdirSync(dir);
  for (const f of left) rmSync(join(dir, f), { recursive: true, force: true });
  return { out, left };
}

/** What a server could print: each would create a file if any of it ran. */
const HOSTILE = [
  "$(touch P1)",
  "`touch P2`",
  "a; touch P3",
  "a && touch P4 &",
  "one\ntwo; touch P5",
  "$((a[$(touch P6)]))",
  "a[$(touch P7)]",
  "x[`touch P8`]",
  "it's",
  '"; touch P9; "',
  "back\\slash\\",
  "\\`touch P10\\`",
  "\u{1F600}$(touch P11)\u{1F600}",
  "${IFS}touch${IFS}P12",
  "}$(touch P13)${x",
  "tab\there\u0007bell",
  "!! * ~root =ls",
  "EOF",
  "-n",
];

const words = (v: string) => v.split(/\s+/).filter((w) => w !== "");
const noControl = (s: string) => s.replaceAll("\t", " ").replace(/[\u0000-\u001f\u007f]/g, "");
const each = (v: string) => words(v).map((w) => `[${w}]`).join("");

interface Allowed {
  text: string;
  /** What the line prints for the value, as the shell received it. */
  prints: (v: string) => string;
  shells?: Shell[];
}

/** Places where a value stays data: filled, it must arrive whole, and nothing may run. */
const ALLOWED: Allowed[] = [
  { text: "printf '[%s]' {{v}}", prints: each },
  { text: "printf '[%s]' \"{{v}}\"", prints: (v) => `[${v}]` },
  { text: "printf '[%s]' \"pre {{v}} post\"", prints: (v) => `[pre ${v} post]` },
  { text: "printf '[%s]' --name=\"{{v}}\"", prints: (v) => `[--name=${v}]` },
  { text: "printf '[%s]' \"\u{1F600} {{v}} \u{1F600}\" {{v}}", prints: (v) => `[\u{1F600} ${v} \u{1F600}]${each(v)}` },
  { text: "printf '[%s]' -- {{v}}", prints: (v) => `[--]${each(v)}` },
  { text: "x={{v}}; printf '[%s]' \"$x\"", prints: (v) => `[${v}]` },
  { text: "x=\"a {{v}} b\"; printf '[%s]' \"$x\"", prints: (v) => `[a ${v} b]` },
  { text: "for w in {{v}}; do printf '[%s]' \"$w\"; done", prints: each },
  { text: "cat <<'EOF'\n{{v}}\nEOF", prints: (v) => `${v}\n` },
  { text: "cat <<-\"END\"\n\tline {{v}}\n\tEND", prints: (v) => `line ${v}\n` },
  { text: "if [ \"{{v}}\" = yes ]; then printf yes; else printf no; fi", prints: () => "no" },
  { text: "printf '[%s]' {{v}} | cat", prints: each },
  { text: "{ printf '[%s]' \"{{v}}\"; } | cat && printf '!'", prints: (v) => `[${v}]!` },
  { text: "(printf '[%s]' \"{{v}}\") 2>/dev/null", prints: (v) => `[${v}]` },
  { text: "printf '[%s]' \"{{v}}\" # {{v}} stays a comment", prints: (v) => `[${v}]` },
  { text: "while false; do :; done; printf '[%s]' {{v}}\nprintf '|%s|' \"{{v}}\"", prints: (v) => `${each(v)}|${v}|` },
];

interface Refused {
  text: string;
  why: PlaceWhy;
  about?: string;
}

/** Places where no quoting keeps a value from running: refused before anything is typed. */
const REFUSED: Refused[] = [
  // Arithmetic reached through double quotes, and names whose subscript bash evaluates.
  { text: 'let "x={{v}}"', why: "runs", about: "let" },
  { text: 'declare -i x="{{v}}"', why: "runs", about: "declare" },
  { text: 'typeset x="{{v}}"', why: "runs", about: "typeset" },
  { text: 'export x="{{v}}"', why: "runs", about: "export" },
  { text: 'readonly x="{{v}}"', why: "runs", about: "readonly" },
  { text: 'x["{{v}}"]=1', why: "arithmetic" },
  { text: "a[{{v}}]=1", why: "arithmetic" },
  { text: '[ -v "{{v}}" ]', why: "runs", about: "[ -v" },
  { text: 'test -v "{{v}}"', why: "runs", about: "test -v" },
  { text: 'printf -v "{{v}}" x', why: "runs", about: "printf -v" },
  { text: 'read "{{v}}" </dev/null', why: "runs", about: "read" },
  { text: 'unset "{{v}}"', why: "runs", about: "unset" },
  { text: 'mapfile "{{v}}" </dev/null', why: "runs", about: "mapfile" },
  { text: 'readarray "{{v}}" </dev/null', why: "runs", about: "readarray" },
  // Commands that read their argument again as a command.
  { text: "sh -c 'echo {{v}}'", why: "singleQuotes" },
  { text: 'sh -c "echo {{v}}"', why: "runs", about: "sh" },
  { text: 'bash -c "echo {{v}}"', why: "runs", about: "bash" },
  { text: 'zsh -c "echo {{v}}"', why: "runs", about: "zsh" },
  { text: 'dash -c "echo {{v}}"', why: "runs", about: "dash" },
  { text: 'ksh -c "echo {{v}}"', why: "runs", about: "ksh" },
  { text: 'eval "echo {{v}}"', why: "runs", about: "eval" },
  { text: 'su -c "echo {{v}}"', why: "runs", about: "su" },
  { text: 'ssh host "echo {{v}}"', why: "runs", about: "ssh" },
  { text: 'sudo sh -c "echo {{v}}"', why: "runs", about: "sudo" },
  { text: 'doas echo "{{v}}"', why: "runs", about: "doas" },
  { text: 'env echo "{{v}}"', why: "runs", about: "env" },
  { text: 'xargs echo "{{v}}" </dev/null', why: "runs", about: "xargs" },
  { text: 'find . -exec sh -c "echo {{v}}" \\;', why: "runs", about: "find" },
  { text: 'watch echo "{{v}}"', why: "runs", about: "watch" },
  { text: 'nohup echo "{{v}}"', why: "runs", about: "nohup" },
  { text: 'timeout 5 echo "{{v}}"', why: "runs", about: "timeout" },
  { text: 'time echo "{{v}}"', why: "runs", about: "time" },
  { text: 'exec echo "{{v}}"', why: "runs", about: "exec" },
  { text: 'command echo "{{v}}"', why: "runs", about: "command" },
  { text: 'builtin echo "{{v}}"', why: "runs", about: "builtin" },
  { text: 'source "{{v}}"', why: "runs", about: "source" },
  { text: '. "{{v}}"', why: "runs", about: "." },
  { text: 'trap "echo {{v}}" EXIT', why: "runs", about: "trap" },
  { text: 'alias x="{{v}}"', why: "runs", about: "alias" },
  { text: 'awk "BEGIN { print \\"{{v}}\\" }"', why: "runs", about: "awk" },
  { text: 'frobnicate "{{v}}"', why: "unknownCommand", about: "frobnicate" },
  { text: '$cmd "{{v}}"', why: "unknownCommand", about: "$cmd" },
  { text: '/bin/echo "{{v}}"', why: "unknownCommand", about: "/bin/echo" },
  // Arithmetic of every form, [[ ]], subscripts and offsets.
  { text: "echo $(( {{v}} + 1 ))", why: "arithmetic" },
  { text: 'echo "$(( {{v}} ))"', why: "arithmetic" },
  { text: "(( {{v}} > 1 ))", why: "arithmetic" },
  { text: "echo $[ {{v}} ]", why: "arithmetic" },
  { text: "for (( i = {{v}}; i < 2; i++ )); do echo; done", why: "arithmetic" },
  { text: "[[ {{v}} == x ]]", why: "arithmetic" },
  { text: '[[ "{{v}}" -eq 1 ]]', why: "arithmetic" },
  // Nested commands and parameter words.
  { text: 'echo "$(echo {{v}})"', why: "nested" },
  { text: "echo `echo {{v}}`", why: "nested" },
  { text: 'echo "${x:-{{v}}}"', why: "nested" },
  { text: 'echo "${a[{{v}}]}"', why: "nested" },
  { text: "cat <(echo {{v}})", why: "nested" },
  { text: 'echo "$(case a in a) echo {{v}};; esac)"', why: "construct", about: "case" },
  { text: "case {{v}} in *) echo ;; esac", why: "construct", about: "case" },
  { text: 'f() { echo "{{v}}"; }', why: "construct" },
  { text: "select x in {{v}}; do break; done", why: "construct", about: "select" },
  // Quotes and words.
  { text: "echo '{{v}}'", why: "singleQuotes" },
  { text: "echo $'{{v}}'", why: "singleQuotes" },
  { text: "echo a{{v}}", why: "joined" },
  { text: "echo --name={{v}}", why: "joined" },
  { text: "echo \\{{v}}", why: "joined" },
  { text: 'echo "\\{{v}}"', why: "joined" },
  { text: "{{v}} --version", why: "commandWord" },
  { text: '"{{v}}"', why: "commandWord" },
  // Redirections, here-strings and here-documents.
  { text: "echo x > {{v}}", why: "redirect", about: ">" },
  { text: "cat <<< {{v}}", why: "redirect", about: "<<<" },
  { text: 'cat <<<"{{v}}"', why: "redirect", about: "<<<" },
  { text: "cat <<EOF\n{{v}}\nEOF", why: "heredoc" },
  { text: "sh <<'EOF'\necho {{v}}\nEOF", why: "runs", about: "sh" },
  // Pipes into commands that run what they read.
  { text: 'echo "{{v}}" | sh', why: "pipe", about: "sh" },
  { text: 'printf "%s" "{{v}}" | xargs echo', why: "pipe", about: "xargs" },
  { text: '{ echo "{{v}}"; } | bash', why: "pipe", about: "bash" },
  { text: 'if true; then echo "{{v}}"; fi | sh', why: "pipe", about: "sh" },
  { text: 'echo "{{v}}" > >(sh)', why: "pipe", about: ">( )" },
  // Variables that shells read, and variables evaluated later in the batch.
  { text: 'PROMPT_COMMAND="{{v}}"', why: "assignName", about: "PROMPT_COMMAND" },
  { text: 'PS1="{{v}}"', why: "assignName", about: "PS1" },
  { text: "path={{v}}", why: "assignName", about: "path" },
  { text: "GIT_SSH_COMMAND={{v}} git fetch", why: "assignName" },
  { text: 'x="{{v}}"; eval "$x"', why: "assignLater", about: "eval" },
  { text: "n={{v}}; echo $((n + 1))", why: "assignLater", about: "$(( ))" },
  { text: "for w in {{v}}; do sh -c \"$w\"; done", why: "assignLater", about: "sh" },
  // Unclosed or unread constructs.
  { text: 'echo "{{v}}', why: "unclosed" },
  { text: "echo {{v}} \\", why: "unclosed" },
  { text: "cat <<'EOF'\n{{v}}", why: "unclosed" },
  { text: "echo $(echo {{v}}", why: "unclosed" },
  { text: 'echo "${x:-"}"} {{v}}"', why: "construct" },
];

/** The shells that read what a dialect types: a POSIX-typed line may land in any of them. */
const READERS: [ShellDialect, Shell[]][] = [
  ["bash", ["bash"]],
  ["zsh", ["zsh"]],
  ["posix", ["dash", "bash", "zsh"]],
];

const saved = (raw: string) => new Map<string, SavedResult>([["v", { output: `${raw}\n`, zova: 0 }]]);

describe("hostile saved results typed into real shells", REAL_PROCESSES, () => {
  const cases = READERS.flatMap(([dialect, shells]) =>
    ALLOWED.flatMap((t) => shells.filter((s) => !t.shells || t.shells.includes(s)).map((shell) => [`${dialect} in ${shell}: ${JSON.stringify(t.text)}`, dialect, shell, t] as const)),
  );
  it.each(cases)("%s takes every value as data", (_, dialect, shell, t) => {
    expect(placeRefusals(t.text, dialect)).toEqual([]);
    for (const raw of HOSTILE) {
      const v = placeholderValue({ output: `${raw}\n`, zova: 0 }, "words");
      const filled = fillForShell(t.text, saved(raw), dialect);
      if ("refused" in filled) {
        // Only the value's own form may refuse it here: an option, or a line that ends its document.
        expect(filled.refused === "option" ? words(v).some((w) => w.startsWith("-")) : filled.refused === "delimiter" && v === "EOF", `${t.text} refused ${JSON.stringify(v)}: ${filled.refused}`).toBe(true);
        continue;
      }
      expect(filled.text, "a control byte would reach the terminal").not.toMatch(/[\u0000-\u0008\u000b-\u001f\u007f]/);
      const { out, left } = runIn(shell, filled.text);
      expect(left, `${filled.text} ran the value`).toEqual([]);
      const arrived = dialect === "posix" || t.text.includes("<<") ? noControl(v) : v;
      expect(out, filled.text).toBe(t.prints(arrived));
    }
  });

  it.each(REFUSED.map((t) => [JSON.stringify(t.text), t] as const))("%s is refused before anything is typed", (_, t) => {
    for (const [dialect] of READERS) {
      const refusals = placeRefusals(t.text, dialect);
      expect(refusals.length, t.text).toBeGreaterThan(0);
      expect(refusals[0].why, t.text).toBe(t.why);
      if (t.about !== undefined) expect(refusals[0].about, t.text).toBe(t.about);
      for (const raw of HOSTILE) {
        const filled = fillForShell(t.text, saved(raw), dialect);
        expect(filled, t.text).toMatchObject({ refused: t.why, name: "v" });
      }
    }
  });
});

describe("filling", () => {
  it("counts and codes go in as numbers anywhere, comments and unknown names stay as written", () => {
    const r = new Map<string, SavedResult>([["v", { output: "a\nb\n", zova: 3 }]]);
    expect(fillForShell("echo $(( {{v.count}} + {{v.code}} )) 'n={{v.count}}' # {{v}}", r, "bash")).toEqual({ text: "echo $(( 2 + 3 )) 'n=2' # {{v}}" });
    expect(fillForShell("echo {{nobody}} {{v}}", r, "bash")).toEqual({ text: "echo {{nobody}} a b" });
  });

  it("puts the items of a written list in as the author wrote them", () => {
    const items = new Map<string, SavedResult>([["h", { output: "web01", zova: 0 }]]);
    expect(fillForShell("ssh {{h}} 'uptime {{h}}'", items, "bash", new Set(["h"]))).toEqual({ text: "ssh web01 'uptime web01'" });
    expect(placeRefusals("ssh {{h}} 'uptime'", "posix", { asIs: new Set(["h"]) })).toEqual([]);
  });

  it("keeps positions in UTF-16 units when astral characters stand before a placeholder", () => {
    const r = saved("x\u{1F600}y");
    expect(fillForShell("printf '%s\\n' \"\u{1F600}\u{1F600} {{v}}\" {{v}}", r, "posix")).toEqual({ text: "printf '%s\\n' \"\u{1F600}\u{1F600} \"'x\u{1F600}y'\"\" 'x\u{1F600}y'" });
    expect(fillForShell("echo \u{1F600} {{v}}", r, "bash")).toEqual({ text: "echo \u{1F600} 'x\u{1F600}y'" });
  });

  it("escapes control characters where the shell can, and drops them where it cannot", () => {
    const r = saved("a\u0003b");
    expect(fillForShell("printf '%s' {{v}}", r, "bash")).toEqual({ text: "printf '%s' $'a\\003b'" });
    expect(fillForShell("printf '%s' {{v}}", r, "posix")).toEqual({ text: "printf '%s' ab" });
  });

  it("refuses a value read as an option unless -- stands before it", () => {
    const r = saved("-rf /");
    expect(fillForShell("rm {{v}}", r, "bash")).toMatchObject({ refused: "option", name: "v", value: "-rf /" });
    expect(fillForShell('rm "{{v}}"', r, "bash")).toMatchObject({ refused: "option" });
    expect(fillForShell("rm -- {{v}}", r, "bash")).toEqual({ text: "rm -- -rf /" });
    // test takes "--" for an operand: a value could still bring its -v.
    expect(fillForShell("[ -- {{v}} ]", saved("-v a[$(touch P)]"), "bash")).toMatchObject({ refused: "option" });
    expect(fillForShell('printf "%s" "x{{v}}"', r, "bash")).toEqual({ text: "printf \"%s\" \"x\"'-rf /'\"\"" });
  });

  it("refuses a line that would end its here-document early", () => {
    expect(fillForShell("cat <<'EOF'\n{{v}}\nEOF", saved("EOF"), "bash")).toEqual({ refused: "delimiter", name: "v", value: "EOF", line: 1, about: "EOF" });
  });

  it("fills nothing of saved text into PowerShell or Command Prompt, which it does not read", () => {
    for (const dialect of ["powershell", "cmd"] as const) {
      expect(placeRefusals("echo {{v}}", dialect)).toEqual([{ name: "v", line: 0, why: "shell", about: dialect }]);
      expect(fillForShell("echo {{v.count}}", saved("a"), dialect)).toEqual({ text: "echo 1" });
    }
  });

  it("judges a variable by the whole batch it is used in", () => {
    expect(placeRefusals("x={{v}}", "posix", { batch: ["x={{v}}", 'printf "%s" "$x"'] })).toEqual([]);
    expect(placeRefusals("x={{v}}", "posix", { batch: ["x={{v}}", 'bash -c "$x"'] })).toEqual([{ name: "v", line: 0, why: "assignLater", about: "bash" }]);
    expect(placeRefusals("x={{v}}", "posix", { batch: ["x={{v}}", "echo $((x))"] })).toMatchObject([{ why: "assignLater", about: "$(( ))" }]);
  });

  it("stops reading at a nesting no batch needs, refusing what stands in it", () => {
    const deep = `echo ${"$(".repeat(5000)}{{v}}${")".repeat(5000)}`;
    expect(placeRefusals(deep, "bash")).toEqual([{ name: "v", line: 0, why: "construct", about: "…" }]);
    expect(placeRefusals(`${"{ ".repeat(5000)}echo {{v}}`, "bash")).toMatchObject([{ why: "construct" }]);
  });

  it("names the line of each refusal", () => {
    expect(placeRefusals("echo ok\nprintf '%s' \\\n  '{{v}}'", "posix")).toEqual([{ name: "v", line: 2, why: "singleQuotes", about: "" }]);
  });
});
