import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import type { SavedResult } from "./conditions";
import { placeholderContexts, substituteForShell } from "./shellFill";

// Each case starts real programs; a loaded machine can take seconds for a few of them.
const REAL_PROCESSES = { timeout: 60_000 };

const dir = mkdtempSync(join(tmpdir(), "kiv-fill-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function runIn(shell: "bash" | "zsh", script: string): string {
  return execFileSync(shell, shell === "zsh" ? ["-f", "-c", script] : ["-c", script], {
    cwd: dir,
    encoding: "utf8",
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: dir },
  });
}

/** Lines a server could print: each would do harm if it ran. */
const HOSTILE = [
  "$(touch PWNED1)",
  "`touch PWNED2`",
  "a; touch PWNED3",
  "it's \"quoted\"",
  "!! !$ * ? [x]",
  "back\\slash $HOME ${PATH}",
  "| touch PWNED4 & > PWNED5",
  "tab\there\u0007bell",
];
const noControl = (s: string) => s.replace(/[\u0000-\u001f\u007f]/g, "");
const joined = HOSTILE.map((l) => l.trim()).join(" ");
const saved = new Map<string, SavedResult>([
  ["v", { output: HOSTILE.join("\n") + "\n\n", zova: 0 }],
  ["pids", { output: "12\n34\n", zova: 0 }],
]);

describe("saved results typed into real shells", REAL_PROCESSES, () => {
  for (const shell of ["bash", "zsh"] as const) {
    const cases: [string, string, string][] = [
      ["outside quotes, word by word", "printf '[%s]' {{v}}", joined.split(/\s+/).map((w) => `[${w}]`).join("")],
      ["after NAME=", "x={{v}}; printf '%s' \"$x\"", joined],
      ["inside double quotes", 'printf \'%s\' "pre {{v}} post"', `pre ${joined} post`],
      ["inside single quotes", "printf '%s' 'pre {{v}} post'", `pre ${joined} post`],
      ["inside a substitution in double quotes", 'printf \'%s\' "$(printf \'<%s>\' {{v}})"', joined.split(/\s+/).map((w) => `<${w}>`).join("")],
      // A raw control byte would act in the terminal even there: a here-document gets the value without them.
      ["in a here-document", "cat <<EOF\n{{v}}\nEOF", `${noControl(joined)}\n`],
      ["in a quoted here-document", "cat <<'EOF'\n{{v}}\nEOF", `${noControl(joined)}\n`],
      ["one word per pid", "printf '<%s>' {{pids}}", "<12><34>"],
      ["counts and codes as they are", "printf '%s,%s' {{pids.count}} {{pids.code}}", "2,0"],
    ];
    it.each(cases)(`${shell}: %s`, (_, template, expected) => {
      const typed = substituteForShell(template, saved, shell);
      expect(typed).not.toMatch(/[\u0000-\u0008\u000b-\u001f\u007f]/);
      expect(runIn(shell, typed)).toBe(expected);
      expect(readdirSync(dir).filter((f) => f.startsWith("PWNED"))).toEqual([]);
    });
  }

  it("leaves a quoted here-document's body and written-list items as they are", () => {
    const items = new Map<string, SavedResult>([["h", { output: "web01", zova: 0 }]]);
    expect(substituteForShell("ssh {{h}} 'uptime'", items, "bash", new Set(["h"]))).toBe("ssh web01 'uptime'");
    expect(substituteForShell("echo {{nobody}}", items, "bash")).toBe("echo {{nobody}}");
  });

  it("knows where each placeholder stands", () => {
    const text = "a {{x}} 'b {{x}}' \"c {{x}}\" y={{x}} # {{x}}\ncat <<-E\n\t{{x}}\n\tE\n{{x}}";
    expect(placeholderContexts(text).map((p) => p.context)).toEqual(["bare", "single", "double", "assign", "heredoc", "bare"]);
  });
});
