import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import type { ShellDialect } from "../shellQuote";
import { placeholderValue, type SavedResult } from "./conditions";
import { fillForShell, placeholderContexts, unfillablePlaceholders } from "./shellFill";

// Each case starts real programs; a loaded machine can take seconds for a few of them.
const REAL_PROCESSES = { timeout: 120_000 };

const dir = mkdtempSync(join(tmpdir(), "kiv-fill-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

type Shell = "bash" | "zsh" | "dash";

function runIn(shell: Shell, script: string): { out: string; ok: boolean } {
  try {
    const out = execFileSync(shell, shell === "zsh" ? ["-f", "-c", script] : ["-c", script], {
      cwd: dir,
      encoding: "utf8",
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: dir },
      stdio: ["ignore", "pipe", "ignore"],
    });
    return { out, ok: true };
  } catch (e) {
    return { out: String((e as { stdout?: string }).stdout ?? ""), ok: false };
  }
}

/** What a server could print: each would do harm if it ran. */
const HOSTILE = [
  "`;touch${IFS}PWNED1;echo${IFS}`",
  "$(touch PWNED2)",
  "a; touch PWNED3 &",
  "'; touch PWNED4; '",
  '"; touch PWNED5; "',
  "a[$(touch PWNED6)]",
  "x[`touch PWNED7`]",
  "}$(touch PWNED8)${x",
  "\\`touch PWNED9\\`",
  "${IFS}touch${IFS}PWNED10",
  "two\nlines; touch PWNED11",
  "$'\\140touch PWNED12\\140'",
  "trailing\\",
  "it's \"quoted\" * ? [x] ~root =ls",
  "EOF",
  "tab\there\u0007bell",
  "!!",
  "42",
  "-7",
];

const words = (v: string) => v.split(/\s+/).filter((w) => w !== "");
const noControl = (s: string) => s.replaceAll("\t", " ").replace(/[\u0000-\u001f\u007f]/g, "");

interface Template {
  name: string;
  text: string;
  /** What the command prints for the value; null where only numbers may go. */
  expect: ((v: string, shell: Shell) => string) | "number";
  shells?: Shell[];
  /** Contexts that can carry no control character. */
  strips?: boolean;
}

const TEMPLATES: Template[] = [
  { name: "plain words", text: "printf '[%s]' {{v}}", expect: (v) => words(v).map((w) => `[${w}]`).join("") },
  { name: "after NAME=", text: "x={{v}}; printf '%s' \"$x\"", expect: (v) => v },
  { name: "double quotes", text: 'printf \'%s\' "pre {{v}} post"', expect: (v) => `pre ${v} post` },
  { name: "single quotes", text: "printf '%s' 'pre {{v}} post'", expect: (v) => `pre ${v} post` },
  { name: "$'…'", text: "printf '%s' $'pre {{v}} post'", expect: (v) => `pre ${v} post`, shells: ["bash", "zsh"] },
  { name: "$( ) in double quotes", text: 'printf \'%s\' "$(printf \'<%s>\' {{v}})"', expect: (v) => words(v).map((w) => `<${w}>`).join("") },
  { name: "backquotes in double quotes", text: "printf '%s' \"`printf '<%s>' {{v}}`\"", expect: (v) => words(v).map((w) => `<${w}>`).join("") },
  { name: "single quotes in backquotes", text: "x=`printf '%s' '{{v}}'`; printf '%s' \"$x\"", expect: (v) => v },
  { name: "double quotes in backquotes", text: 'x=`printf \'%s\' "{{v}}"`; printf \'%s\' "$x"', expect: (v) => v },
  { name: "backquotes two deep", text: "x=`printf '%s' \\`printf '<%s>' {{v}}\\``; printf '%s' \"$x\"", expect: (v) => words(v).map((w) => `<${w}>`).join("") },
  { name: "${x:+…} in double quotes", text: "x=1; printf '%s' \"${x:+{{v}}}\"", expect: (v) => v, strips: true },
  // zsh splits no parameter expansion into words.
  { name: "${x:-…} outside quotes", text: "printf '[%s]' ${nothing:-{{v}}}", expect: (v, sh) => (sh === "zsh" ? `[${words(v).join(" ")}]` : words(v).map((w) => `[${w}]`).join("")) },
  { name: "${x#…} pattern", text: "x=ab; printf '%s' \"${x#{{v}}}\"", expect: () => "ab" },
  { name: "here-document", text: "cat <<EOF\n{{v}}\nEOF", expect: (v) => `${v}\n`, strips: true },
  { name: "quoted here-document", text: "cat <<'EOF'\n{{v}}\nEOF", expect: (v) => `${v}\n`, strips: true },
  { name: "$( ) in a here-document", text: "cat <<EOF\n$(printf '<%s>' {{v}})\nEOF", expect: (v) => `${words(v).map((w) => `<${w}>`).join("")}\n` },
  { name: "loop over a saved list", text: "for h in {{v}}; do printf '<%s>' \"$h\"; done", expect: (v) => words(v).map((w) => `<${w}>`).join("") },
  { name: "[[ ]] text test", text: "[[ {{v}} == x ]]; printf ok", expect: () => "ok", shells: ["bash", "zsh"] },
  { name: "[[ ]] number test", text: "[[ {{v}} -gt 1 ]] && printf big || printf small", expect: "number", shells: ["bash", "zsh"] },
  { name: "[ ] number test", text: "[ {{v}} -gt 1 ] && printf big || printf small", expect: (v) => (/^-?\d+$/.test(v) ? (Number(v) > 1 ? "big" : "small") : "small") },
  { name: "$(( ))", text: "printf '%s' $(( {{v}} + 1 ))", expect: "number" },
  { name: "$(( )) around $( )", text: "printf '%s' $(( $(printf '%s' {{v}}) + 1 ))", expect: "number" },
  { name: "(( ))", text: "(( {{v}} > 1 )); printf ok", expect: "number", shells: ["bash", "zsh"] },
  { name: "array subscript", text: "a[{{v}}]=1; printf ok", expect: "number", shells: ["bash", "zsh"] },
  { name: "${a[…]}", text: "a=(1 2); printf '%s' \"${a[{{v}}]}\"", expect: "number", shells: ["bash", "zsh"] },
  { name: "offset", text: "x=abc; printf '%s' \"${x:{{v}}}\"", expect: "number", shells: ["bash", "zsh"] },
  { name: "integer declaration", text: "declare -i n={{v}}; printf '%s' \"$n\"", expect: "number", shells: ["bash", "zsh"] },
  { name: "let", text: "let n={{v}}+1; printf '%s' \"$n\"", expect: "number", shells: ["bash", "zsh"] },
];

/** The shells that read what a dialect types: a POSIX-typed line may land in any of them. */
const READERS: [ShellDialect, Shell[]][] = [
  ["bash", ["bash"]],
  ["zsh", ["zsh"]],
  ["posix", ["dash", "bash", "zsh"]],
];

describe("hostile saved results typed into real shells", REAL_PROCESSES, () => {
  const cases = READERS.flatMap(([dialect, shells]) =>
    TEMPLATES.flatMap((t) => shells.filter((s) => !t.shells || t.shells.includes(s)).map((shell) => [`${dialect} in ${shell}: ${t.name}`, dialect, shell, t] as const)),
  );
  it.each(cases)("%s", (_, dialect, shell, t) => {
    for (const raw of HOSTILE) {
      const result: SavedResult = { output: `${raw}\n`, zova: 0 };
      const v = placeholderValue(result, "words");
      const filled = fillForShell(t.text, new Map([["v", result]]), dialect);
      const numeric = /^-?\d+$/.test(v);
      if ("refused" in filled) {
        // Only a number slot may refuse a value, and only one that is no number; or a value no quoting can carry.
        if (t.expect === "number") expect(numeric, `${t.name} refused ${JSON.stringify(v)}`).toBe(false);
        else expect([filled.refused, v], t.name).toEqual(["place", filled.value]);
        continue;
      }
      expect(filled.text, `${t.name} typed a control byte`).not.toMatch(/[\u0000-\u0008\u000b-\u001f\u007f]/);
      const { out } = runIn(shell, filled.text);
      expect(readdirSync(dir).filter((f) => f.startsWith("PWNED")), `${filled.text} ran the value`).toEqual([]);
      if (t.expect === "number") {
        expect(numeric, `${t.name} took ${JSON.stringify(v)}`).toBe(true);
        continue;
      }
      const value = t.strips || dialect === "posix" ? noControl(v) : v;
      expect(out, filled.text).toBe(t.expect(value, shell));
    }
  });

  it("a number slot takes numbers", () => {
    const n = new Map([["v", { output: "41\n", zova: 0 }]]);
    const typed = fillForShell("printf '%s' $(( {{v}} + 1 ))", n, "bash");
    expect("text" in typed && runIn("bash", typed.text).out).toBe("42");
    expect(fillForShell("printf '%s' $(( {{v}} + 1 ))", new Map([["v", { output: "x\n", zova: 0 }]]), "bash")).toEqual({ refused: "number", name: "v", value: "x", line: 0 });
  });
});

describe("where placeholders stand", () => {
  it("knows each context", () => {
    const text =
      "a {{x}} 'b {{x}}' \"c {{x}}\" y={{x}} # {{x}}\ncat <<-E\n\t{{x}}\n\tE\n{{x}} `echo {{x}}` $(( {{x}} )) ${z:-{{x}}} \"${z:+{{x}}}\" [[ {{x}} ]]";
    expect(placeholderContexts(text).map((p) => p.context)).toEqual([
      "word",
      "single",
      "double",
      "one",
      "comment",
      "heredoc",
      "word",
      "word",
      "number",
      "word",
      "braceDouble",
      "one",
    ]);
    expect(placeholderContexts(text)[7].backquotes).toEqual([false]);
  });

  it("refuses what it cannot place, naming the line", () => {
    expect(unfillablePlaceholders("echo ok\necho \"${x:+'{{v}}'}\"", "bash")).toEqual([{ name: "v", line: 1 }]);
    expect(unfillablePlaceholders("echo {{v}}", "bash")).toEqual([]);
  });

  it("leaves written-list items, unknown names and comments as they are", () => {
    const items = new Map<string, SavedResult>([["h", { output: "web01", zova: 0 }]]);
    expect(fillForShell("ssh {{h}} 'uptime'", items, "bash", new Set(["h"]))).toEqual({ text: "ssh web01 'uptime'" });
    expect(fillForShell("echo {{nobody}} # {{h}}", items, "bash")).toEqual({ text: "echo {{nobody}} # {{h}}" });
  });
});
