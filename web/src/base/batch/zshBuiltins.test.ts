import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { fillForShell } from "./shellFill";
import { ZSH_BUILTINS } from "./zshBuiltins";

const root = mkdtempSync(join(tmpdir(), "kiv-zsh-sweep-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

/** They start the command after them (the judge's wrappers), or stop the shell that runs them. */
const NOT_SWEPT = new Set(["-", "builtin", "command", "exec", "noglob", "suspend"]);

/**
 * The shapes a value is tried in, _V_ the value and _X_ a second word ("%d", a format, or "n",
 * a name); each option letter the builtin takes is tried before, after and around them.
 */
const FORMS = ["_V_", "-- _V_", "_X_ _V_", "_V_ _X_", "-- _X_ _V_", "_X_=_V_", "_V_ -eq 1", "1 -lt _V_"];
const OPTION_FORMS = ["-@ _V_", "-@_V_", "-@ _V_ _X_", "-@ _X_ _V_", "-@ _X_ _X_ _V_", "-@ _X_=_V_"];

/** Values that run a command when zsh evaluates them: as arithmetic or a variable's name, and as a prompt. */
const VALUES = ["path[$(: >M$N)]", "$(: >M$N)"];

const sq = (s: string) => `'${s.replace(/'/g, "'\\''")}'`;

/** Runs one builtin in every shape in a zsh of its own; the shapes that created their marker. */
function sweep(builtin: string): Promise<string[]> {
  const dir = mkdtempSync(join(root, "b-"));
  const b = sq(builtin);
  const end = builtin === "[" ? " ']'" : "";
  const script = `setopt prompt_subst
letters=()
for l in {a..z} {A..Z}; do err=$( ( ${b} -$l${end} ) 2>&1 >/dev/null </dev/null ); [[ $err == *"bad option"* ]] || letters+=$l; done
forms=(${FORMS.map(sq).join(" ")})
for l in $letters; do forms+=(${OPTION_FORMS.map((f) => `"${f.replace("@", "$l")}"`).join(" ")}); done
n=0
for f in $forms; do
  for x in %d n; do
    for v in ${VALUES.map(sq).join(" ")}; do
      n=$((n+1)); N=$n
      args=(\${(s: :)f}); args=(\${args//_X_/$x})
      print -r -- "$N $x $f" >> log
      ( ${b} "\${(@)args//_V_/$v}"${end} ) </dev/null >/dev/null 2>&1
    done
  done
done
`;
  writeFileSync(join(dir, "s"), script);
  return new Promise((resolve, reject) => {
    const p = spawn("timeout", ["-s", "KILL", "240", "zsh", "-f", join(dir, "s")], { cwd: dir, stdio: "ignore", detached: true });
    p.on("error", reject);
    p.on("exit", () => {
      const log = new Map(
        readFileSync(join(dir, "log"), "utf8")
          .trim()
          .split("\n")
          .map((l) => {
            const [n, x, ...form] = l.split(" ");
            return [n, { x, form: form.join(" ") }] as const;
          }),
      );
      const hits = readdirSync(dir)
        .filter((f) => /^M[0-9]+$/.test(f))
        .map((f) => log.get(f.slice(1))!)
        .map(({ x, form }) => {
          // The template the user would write: V the placeholder, x the second word.
          const words = form.split(" ").map((w) => w.replace(/_X_/g, x === "%d" ? "'%d'" : "n").replace(/_V_/g, "{{v}}"));
          return `${builtin} ${words.join(" ")}${builtin === "[" ? " ]" : ""}`;
        });
      resolve([...new Set(hits)]);
    });
  });
}

describe("zsh's builtins, swept in real zsh", { timeout: 900_000 }, () => {
  const builtins = execFileSync("zsh", ["-fc", "print -l ${(k)builtins}"]).toString().trim().split("\n").sort();

  it("are all in the judge's table", () => {
    expect(builtins.length).toBeGreaterThan(80);
    expect(builtins.filter((b) => !Object.prototype.hasOwnProperty.call(ZSH_BUILTINS, b))).toEqual([]);
  });

  it("refuse a value in every place where zsh was seen to evaluate it", async () => {
    const queue = builtins.filter((b) => !NOT_SWEPT.has(b));
    const found: string[] = [];
    await Promise.all(
      [0, 1, 2, 3].map(async () => {
        for (let b = queue.shift(); b !== undefined; b = queue.shift()) found.push(...(await sweep(b)));
      }),
    );
    // The sweep finds what it must: the builtins the judge knew before it, at least.
    for (const known of ["eval {{v}}", "shift {{v}}", "printf '%d' {{v}}", "test -t {{v}}", "read -t {{v}} n", "typeset -Z {{v}} n", "print -P {{v}}", "getln {{v}}"])
      expect(found, known).toContain(known);
    const saved = new Map([["v", { output: "plain", zova: 0 }]]);
    const filled = found.filter((t) => !("refused" in fillForShell(t, saved, "zsh")));
    expect(filled).toEqual([]);
  });
});
