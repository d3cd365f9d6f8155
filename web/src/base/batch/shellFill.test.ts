// One file on purpose: the real-shell tables share the shells, the hostile values and the marker set-up below.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { assignVariable, unsetVariables, type ShellDialect } from "../shellQuote";
import type { SavedResult } from "./conditions";
import { typeIntoDash } from "./dashTerminal.testing";
import { fillForShell, placeRefusals, type Filled, type FillResult, type PlaceWhy } from "./shellFill";

// Each case starts real shells; a loaded machine can take seconds for some of them.
const REAL_PROCESSES = { timeout: 300_000 };

const root = mkdtempSync(join(tmpdir(), "kiv-fill-"));
afterAll(() => rmSync(root, { recursive: true, force: true }));

/** A program that prints its name and arguments, each ended by NUL, to $ARGV_OUT: what the shell gave it. */
const bin = join(root, "bin");
mkdirSync(bin);
writeFileSync(join(bin, "P"), `#!/bin/sh\n{ printf '%s\\0' "\${0##*/}"; for a in "$@"; do printf '%s\\0' "$a"; done; } >> "$ARGV_OUT"\n`);
chmodSync(join(bin, "P"), 0o755);
/** The same for its input, ended by NUL. */
writeFileSync(join(bin, "Pin"), `#!/bin/sh\n{ cat; printf '\\0'; } >> "$ARGV_OUT"\n`);
chmodSync(join(bin, "Pin"), 0o755);
/** Its environment's TAG, and a script that hands its arguments to the printer. */
writeFileSync(join(bin, "Penv"), `#!/bin/sh\nprintf '%s\\0' "$TAG" >> "$ARGV_OUT"\n`);
chmodSync(join(bin, "Penv"), 0o755);
writeFileSync(join(bin, "Psh"), `P "$@"\n`);
writeFileSync(join(bin, "Makefile"), "deploy:\n\t@echo $(VERSION) >/dev/null\n");
/** A sudo that runs its command (as the same user), for the places where a shell stands behind it. */
const runners = join(root, "runners");
mkdirSync(runners);
writeFileSync(join(runners, "sudo"), `#!/bin/sh\nwhile [ $# -gt 0 ]; do case "$1" in -u|-g) shift 2;; -*) shift;; *) break;; esac; done\nexec "$@"\n`);
chmodSync(join(runners, "sudo"), 0o755);
/** The programs of the common templates: each is the printer under that name, so nothing real runs. */
const STUBS = ["git", "systemctl", "docker", "tar", "npm", "composer", "scp", "sudo", "ssh", "php", "curl", "grep", "find", "rm", "cp", "mv", "mkdir", "ls", "journalctl", "chmod", "tail", "rsync", "kubectl"];
for (const s of STUBS) symlinkSync(join(bin, "P"), join(bin, s));

interface Shell {
  label: string;
  dialect: ShellDialect;
  program: string;
  args: string[];
  /** Typed before the filled lines. */
  prelude: string;
}

const SHELLS: Shell[] = [
  { label: "bash", dialect: "bash", program: "bash", args: ["--norc", "--noprofile"], prelude: "set -H -o history" },
  { label: "zsh", dialect: "zsh", program: "zsh", args: ["-f"], prelude: "" },
  {
    label: "zsh with global aliases",
    dialect: "zsh",
    program: "zsh",
    args: ["-f"],
    // Aliases for words a value could hold, and for the filler's own names: none may touch what the shell is given.
    prelude: "alias -g ...='../..' G='; touch PG' __kiv_v1='; touch PA' 'it'\\''s'='; touch PQ' rf='; touch PR'",
  },
  { label: "dash", dialect: "posix", program: "dash", args: [], prelude: "" },
  // fish's own grep and ls functions add options of their own.
  { label: "fish", dialect: "fish", program: "fish", args: ["--no-config"], prelude: "functions -e grep ls" },
];

/** What a server could print: any of it that ran would create a file in the empty folder. */
const HOSTILE: [string, string][] = [
  ["command substitution", "$(touch P1)"],
  ["backquotes", "`touch P2`"],
  ["a semicolon", "a; touch P3"],
  ["a pipe and a background", "a | touch P4 & touch P5"],
  ["a newline", "one\ntouch P6"],
  ["single quotes", "it's 'x' '\\''; touch P7 '"],
  ["double quotes", '"; touch P8; "'],
  ["fish's escaped quote", "\\'; touch P9; echo '"],
  ["backslashes", "back\\slash\\"],
  ["globs", "* ? [a-z] {a,b} ~ ~root"],
  ["a leading dash", "-rf"],
  ["a leading at", "@/etc/passwd"],
  ["arithmetic subscripts", "a[$(touch P10)]"],
  ["a subscript sum", "x[$(touch P11)]+1"],
  ["a subscript of an array zsh always has", "path[$(touch P17)] argv[$(touch P18)]"],
  ["arithmetic", "$((1+1)) $[1]"],
  ["history", "!! !$ !-1 ^a^b"],
  ["zsh's expansions", "=ls ... %s %n ^x ~+ x(e:touch P12:)"],
  ["fish's expansions", "$fish (touch P13) $(touch P14) %self {a,b}"],
  ["parameters", "${IFS}touch${IFS}P15 $HOME ${x:-y}"],
  ["control characters", "tab\there\u0001\u0003\u001b[31m\u007f\r"],
  ["a NUL", "a\u0000b"],
  ["letters beyond ASCII", "ação — 日本 \u{1F600}"],
  ["a broken surrogate", "x\uD800y"],
  ["private-use letters", "\uF600\uF6FF\uE000"],
  ["blanks", "  two  blanks  "],
  ["nothing", ""],
  ["a long value", "ab$(touch P16)".repeat(2000)],
];

/** The bytes the program should receive for a value (a broken surrogate travels as U+FFFD). */
const bytesOf = (v: string) => Buffer.from(v, "utf8");

interface Construct {
  /** The template; `fish` when fish writes it differently. */
  text: string;
  fish?: string;
  /** The arguments P receives for the value (its name first); null when only "nothing is created" is checked. */
  args: ((v: string) => string[]) | null;
  /** The value starts an argument, where a leading "-" or "@" is refused. */
  starts?: boolean;
  not?: string[];
}

/** Places where a value stays data: filled, it must arrive byte for byte, and nothing may run. */
const ALLOWED: Construct[] = [
  { text: "P {{v}}", args: (v) => ["P", v], starts: true },
  { text: "P -- {{v}}", args: (v) => ["P", "--", v] },
  { text: "P pre{{v}}post", args: (v) => ["P", `pre${v}post`] },
  { text: "P {{v}}.txt", args: (v) => ["P", `${v}.txt`], starts: true },
  { text: 'P "in {{v}} dq"', args: (v) => ["P", `in ${v} dq`] },
  { text: 'P "{{e}}{{v}}"', args: (v) => ["P", v], starts: true },
  { text: "P --name={{v}} --other=\"{{v}}\"", args: (v) => ["P", `--name=${v}`, `--other=${v}`] },
  { text: "P {{v}} {{v}}", args: (v) => ["P", v, v], starts: true },
  { text: 'x={{v}}; P -- "$x"', fish: "set x {{v}}; P -- $x", args: (v) => ["P", "--", v] },
  { text: 'x="a {{v}} b"; P "$x"', fish: 'set x "a {{v}} b"; P $x', args: (v) => ["P", `a ${v} b`] },
  { text: 'y={{v}}; z="$y"; P -- "$z"', fish: "set y {{v}}; set z $y; P -- $z", args: (v) => ["P", "--", v] },
  { text: "true && P -- {{v}} | cat || true", args: (v) => ["P", "--", v] },
  { text: 'if true; then P -- "{{v}}"; fi', args: (v) => ["P", "--", v], not: ["fish"] },
  { text: "Pin <<EOF\n{{v}}\nEOF", args: (v) => [`${v}\n`], not: ["fish"] },
  { text: "P -- {{v}} # {{v}} stays a comment", args: (v) => ["P", "--", v] },
  { text: "sudo -u root P -- {{v}}", args: (v) => ["sudo", "-u", "root", "P", "--", v] },
  { text: "ssh -p 22 {{v}} uptime", args: (v) => ["ssh", "-p", "22", v, "uptime"], starts: true },
  { text: 'P -- "$(printf %s x)" {{v}}', args: (v) => ["P", "--", "x", v], not: ["fish"] },
  // Builtins that take numbers: bash and dash do not evaluate them.
  { text: "printf '%d' {{v}} >/dev/null 2>&1; [ {{v}} -eq 1 ] 2>/dev/null; kill -0 {{v}} 2>/dev/null; P done", args: () => ["P", "done"], starts: true, not: ["zsh", "zsh with global aliases", "fish"] },
  { text: "printf '%s' {{v}} >/dev/null; test {{v}} = x; P done", args: () => ["P", "done"], starts: true },
  { text: "kill -0 -- {{v}} 2>/dev/null; P done", args: () => ["P", "done"], not: ["fish"] },
  // Where a value only becomes an argument, an environment's value or a word matched against: it fills.
  { text: "TAG={{v}} Penv", args: (v) => [v] },
  { text: "env TAG={{v}} Penv", args: (v) => [v] },
  { text: "export TAG={{v}}; Penv", fish: "set -x TAG {{v}}; Penv", args: (v) => [v] },
  { text: "sh -c 'P \"$1\"' sh {{v}}", args: (v) => ["P", v], starts: true },
  { text: "sudo -u root sh -c 'P \"$1\"' sh {{v}}", args: (v) => ["sudo", "-u", "root", "sh", "-c", 'P "$1"', "sh", v], starts: true },
  { text: "timeout 60 bash -c 'P \"$1\"' sh {{v}}", args: (v) => ["P", v], starts: true },
  { text: 'bash "$PBIN/Psh" {{v}}', fish: "bash $PBIN/Psh {{v}}", args: (v) => ["P", v], starts: true },
  { text: "command -v {{v}} >/dev/null; P done", args: () => ["P", "done"], starts: true },
  { text: 'read -p "{{v}}" r </dev/null; P done', args: () => ["P", "done"], starts: true, not: ["zsh", "fish"] },
  { text: "awk -v n={{v}} 'BEGIN { }'; P done", args: () => ["P", "done"] },
  { text: '[[ "{{v}}" == x ]] || P -- {{v}}', args: (v) => ["P", "--", v], not: ["posix", "fish"] },
  { text: "case {{v}} in x) P x;; *) P -- {{v}};; esac", args: (v) => ["P", "--", v], not: ["fish"] },
  { text: 'a=({{v}} b); P -- "${a[@]}"', args: (v) => ["P", "--", v, "b"], not: ["posix", "fish"] },
  { text: "if true; P -- {{v}}; else if false; P no; end", args: (v) => ["P", "--", v], not: ["bash", "zsh", "posix"] },
  { text: "for i in 1; P -- {{v}} $i; end", args: (v) => ["P", "--", v, "1"], not: ["bash", "zsh", "posix"] },
  { text: "switch {{v}}; case x; P x; case '*'; P -- {{v}}; end", args: (v) => ["P", "--", v], not: ["bash", "zsh", "posix"] },
  // A backquote, [[ ]] or $(( )) elsewhere leaves the variable alone.
  { text: 'x={{v}}; echo `echo` >/dev/null; [[ -n "$x" ]] && echo $(( 1 + 1 )) >/dev/null; P -- "$x"', args: (v) => ["P", "--", v], not: ["posix", "fish"] },
];

/** The saved results as the runner holds them: the filler is given a result's non-blank lines, trimmed and joined by blanks. */
function saved(v: string): Map<string, SavedResult> {
  return new Map([
    ["v", { output: v, zova: 0 }],
    ["e", { output: "", zova: 0 }],
  ]);
}
const joined = (v: string) => v.split("\n").map((l) => l.trim()).filter((l) => l).join(" ");

/** Runs the lines in an empty folder; what the printer received, and what the folder holds then. */
function run(shell: Shell, lines: string[], path?: string): { records: Buffer[]; left: string[] } {
  const dir = mkdtempSync(join(root, "run-"));
  const cwd = join(dir, "empty");
  mkdirSync(cwd);
  const out = join(dir, "argv");
  writeFileSync(out, "");
  const script = join(dir, "script");
  writeFileSync(script, [shell.prelude, ...lines, ""].join("\n"));
  try {
    execFileSync(shell.program, [...shell.args, script], {
      cwd,
      env: { PATH: `${path ?? bin}:/usr/bin:/bin:/usr/sbin`, HOME: cwd, LC_ALL: "C.UTF-8", ARGV_OUT: out, PBIN: bin, XDG_CONFIG_HOME: join(dir, "config"), XDG_DATA_HOME: join(dir, "data") },
      stdio: ["ignore", "ignore", "pipe"],
      timeout: 120_000,
    });
  } catch {
    // A line may fail (kill of no process); what it received and left is what counts.
  }
  const left = readdirSync(cwd);
  const raw = readFileSync(out);
  rmSync(dir, { recursive: true, force: true });
  const records: Buffer[] = [];
  let from = 0;
  for (let k = 0; k < raw.length; k++)
    if (raw[k] === 0) {
      records.push(raw.subarray(from, k));
      from = k + 1;
    }
  return { records, left };
}

const SEP = "---next---";

describe("saved values given to real shells as variables", REAL_PROCESSES, () => {
  for (const shell of SHELLS) {
    describe(shell.label, () => {
      for (const c of ALLOWED.filter((c) => !c.not?.includes(shell.label) && !c.not?.includes(shell.dialect))) {
        const text = shell.dialect === "fish" ? (c.fish ?? c.text) : c.text;
        it(`fills ${JSON.stringify(text)} with every hostile value, and nothing runs`, () => {
          const lines: string[] = [];
          const expected: { label: string; args: Buffer[] | null }[] = [];
          for (const [label, v] of HOSTILE) {
            const r = fillForShell(text, saved(v), shell.dialect);
            const refusedAs = v.includes("\0") ? "control" : c.starts && /^[-@]/.test(v.replace(/^\s+/, "")) ? "option" : null;
            if (refusedAs) {
              expect("refused" in r && r.refused, label).toBe(refusedAs);
              continue;
            }
            if ("refused" in r) throw new Error(`${label}: refused ${r.refused} ${r.about}`);
            // No control character is ever typed raw: only the template's own line ends.
            expect(r.typed.replace(/\n/g, ""), label).not.toMatch(/[\u0000-\u001f\u007f]/);
            const [code, ...comment] = text.split(" # ");
            const shown = [code.replaceAll("{{v}}", joined(v)).replaceAll("{{e}}", ""), ...comment].join(" # ");
            expect(r.text, label).toBe(shown);
            lines.push(r.typed, unsetVariables(r.vars, shell.dialect)!.trimStart(), `P ${SEP}`);
            expected.push({ label, args: c.args ? c.args(joined(v)).map(bytesOf) : null });
          }
          const { records, left } = run(shell, lines);
          expect(left).toEqual([]);
          // Split the records at each separator call.
          const got: Buffer[][] = [[]];
          for (let k = 0; k < records.length; k++) {
            if (records[k].toString() === "P" && records[k + 1]?.toString() === SEP) {
              got.push([]);
              k++;
            } else got[got.length - 1].push(records[k]);
          }
          got.pop();
          expect(got.length).toBe(expected.length);
          expected.forEach((e, k) => {
            if (e.args) expect(got[k].map((b) => b.toString("hex")), e.label).toEqual(e.args.map((b) => b.toString("hex")));
          });
        });
      }
    });
  }
});

interface Refused {
  text: string;
  why: PlaceWhy;
  about?: string;
  /** Dialects where the place is refused; all four when absent. */
  in?: ShellDialect[];
}

/** Places where the shell, or the command it starts, reads the value's text again. */
const REFUSED: Refused[] = [
  { text: "eval {{v}}", why: "runs", about: "eval" },
  { text: 'eval "echo {{v}}"', why: "runs", about: "eval" },
  { text: "source {{v}}", why: "runs", about: "source" },
  { text: ". {{v}}", why: "runs", about: "." },
  { text: "trap {{v}} EXIT", why: "runs", about: "trap" },
  { text: "alias a={{v}}", why: "runs", about: "alias" },
  { text: 'sh -c "echo {{v}}"', why: "runs", about: "sh" },
  { text: "bash -c {{v}}", why: "runs", about: "bash" },
  { text: "sudo sh -c {{v}}", why: "runs", about: "sh" },
  { text: "sudo -s {{v}}", why: "runs", about: "sudo -s" },
  { text: "xargs {{v}}", why: "runs", about: "xargs" },
  { text: "watch {{v}}", why: "runs", about: "watch" },
  { text: "ssh -o {{v}} host", why: "runs", about: "ssh -o" },
  { text: "ssh -oProxyCommand={{v}} host", why: "runs", about: "ssh -o" },
  { text: "git -c {{v}} status", why: "runs", about: "git -c" },
  { text: "python3 -c {{v}}", why: "runs", about: "python3 -c" },
  { text: "awk {{v}} file", why: "runs", about: "awk" },
  { text: "ssh host {{v}}", why: "remote", about: "ssh" },
  { text: "ssh -p 22 host ls {{v}}", why: "remote", about: "ssh" },
  { text: "{{v}} --help", why: "commandWord" },
  { text: "sudo {{v}}", why: "commandWord", about: "sudo" },
  { text: "sudo -u root {{v}} x", why: "commandWord", about: "sudo" },
  { text: "find . -exec {{v}} \\;", why: "commandWord", about: "find -exec" },
  { text: "echo '{{v}}'", why: "singleQuotes" },
  { text: "echo \\{{v}}", why: "escaped" },
  { text: "echo $(( {{v}} + 1 ))", why: "arithmetic", in: ["bash", "zsh", "posix"] },
  { text: "(( {{v}} ))", why: "arithmetic", in: ["bash", "zsh"] },
  { text: '[[ "{{v}}" -eq 1 ]]', why: "arithmetic", in: ["bash", "zsh"] },
  { text: "a[{{v}}]=1", why: "arithmetic", in: ["bash", "zsh"] },
  { text: "let x={{v}}", why: "runs", about: "let" },
  { text: "declare -i x={{v}}", why: "arithmetic" },
  { text: "declare -a x={{v}}", why: "arithmetic", about: "declare -a", in: ["bash"] },
  { text: "export {{v}}", why: "names", about: "export" },
  { text: "read {{v}} </dev/null", why: "names", about: "read" },
  { text: "unset {{v}}", why: "names", about: "unset" },
  { text: "printf -v {{v}} %s x", why: "names", about: "printf -v" },
  { text: '[ -v "{{v}}" ]', why: "names", about: "[ -v" },
  { text: "printf '%d\\n' {{v}}", why: "arithmetic", about: "printf", in: ["zsh"] },
  { text: "[ {{v}} -gt 1 ]", why: "arithmetic", about: "[", in: ["zsh"] },
  { text: "shift {{v}}", why: "arithmetic", about: "shift", in: ["zsh"] },
  { text: "P {{v}} | sh", why: "pipe", about: "sh" },
  { text: "P {{v}} | sudo bash", why: "pipe", about: "bash" },
  { text: "sh <<EOF\n{{v}}\nEOF", why: "pipe", about: "sh", in: ["bash", "zsh", "posix"] },
  { text: "cat <<'EOF'\n{{v}}\nEOF", why: "heredoc", about: "EOF", in: ["bash", "zsh", "posix"] },
  { text: "echo $(echo {{v}})", why: "nested" },
  { text: "for f in {{v}}; do rm -- \"$f\"; done", why: "forList", about: "f", in: ["bash", "zsh", "posix"] },
  { text: "PATH={{v}}", why: "assignName", about: "PATH", in: ["bash", "zsh", "posix"] },
  { text: "set PATH {{v}}", why: "assignName", about: "PATH", in: ["fish"] },
  { text: "set {{v}} x", why: "assignName", about: "set", in: ["fish"] },
  // A variable that keeps a value, then meets the shell again.
  { text: "x={{v}}; rm $x", why: "assignLater", about: "$x", in: ["bash", "zsh", "posix"] },
  { text: "x={{v}}; [ $x = yes ]", why: "assignLater", about: "$x", in: ["bash", "zsh", "posix"] },
  { text: 'x={{v}}; "$x" --help', why: "commandWord", about: "$x", in: ["bash", "zsh", "posix"] },
  { text: 'x={{v}}; eval "$x"', why: "assignLater", about: "eval", in: ["bash", "zsh", "posix"] },
  { text: 'x={{v}}; y="$x"; ssh host "$y"', why: "remote", about: "ssh", in: ["bash", "zsh", "posix"] },
  { text: 'x={{v}}; echo "$(( x + 1 ))"', why: "arithmetic", about: "x", in: ["bash", "zsh", "posix"] },
  { text: 'x={{v}}; for f in "$x"; do :; done', why: "assignLater", about: "$x", in: ["bash", "zsh", "posix"] },
  { text: 'x={{v}}; echo "$(echo "$x")"', why: "nested", about: "$x", in: ["bash", "zsh", "posix"] },
  { text: 'read x <<< "{{v}}"; $x', why: "commandWord", about: "$x", in: ["bash", "zsh"] },
  { text: "set x {{v}}; eval $x", why: "assignLater", about: "eval", in: ["fish"] },
  // A shell behind a wrapper, a launcher or its options, wherever its name stands.
  { text: "sudo -u deploy bash <<EOF\n{{v}}\nEOF", why: "pipe", about: "bash", in: ["bash", "zsh", "posix"] },
  { text: "runuser -u root -- bash <<EOF\n{{v}}\nEOF", why: "pipe", about: "bash", in: ["bash", "zsh", "posix"] },
  { text: "echo {{v}} | timeout 60 sh", why: "pipe", about: "sh" },
  { text: "echo {{v}} | nice -n 5 bash", why: "pipe", about: "bash" },
  { text: "echo {{v}} | env FOO=1 sh", why: "pipe", about: "sh" },
  { text: "echo {{v}} | flock F sh", why: "pipe", about: "sh" },
  { text: "echo {{v}} > >(sh)", why: "pipe", about: "sh", in: ["bash", "zsh"] },
  { text: "tee >(bash) <<< {{v}}", why: "pipe", about: "bash", in: ["bash", "zsh"] },
  { text: 'find . -exec sh -c "echo {{v}}" \\;', why: "runs", about: "sh" },
  { text: 'docker exec web sh -c "echo {{v}}"', why: "runs", about: "sh" },
  { text: 'kubectl exec pod -- sh -c "echo {{v}}"', why: "runs", about: "sh" },
  { text: "gosu app sh -c {{v}}", why: "runs", about: "sh" },
  { text: "setpriv --reuid=1 bash -c {{v}}", why: "runs", about: "bash" },
  { text: "chrt 10 sh -c {{v}}", why: "runs", about: "sh" },
  { text: "fakeroot sh -ec {{v}}", why: "runs", about: "sh" },
  { text: "dbus-run-session -- sh -c {{v}}", why: "runs", about: "sh" },
  { text: 'sshpass -p pw ssh host "echo {{v}}"', why: "remote", about: "ssh" },
  { text: "bash {{v}} x", why: "commandWord", about: "bash" },
  { text: "read -p {{v}} x", why: "runs", about: "read -p", in: ["fish"] },
  // zsh's builtins that evaluate, found by the sweep of all of them.
  { text: "printf -- '%d\\n' {{v}}", why: "arithmetic", about: "printf", in: ["zsh"] },
  { text: "print -rf '%d\\n' {{v}}", why: "arithmetic", about: "print", in: ["zsh"] },
  { text: "[ -t {{v}} ]", why: "arithmetic", about: "[", in: ["zsh"] },
  { text: "test -t {{v}}", why: "arithmetic", about: "test", in: ["zsh"] },
  { text: "read -t {{v}} x", why: "arithmetic", about: "read", in: ["zsh"] },
  { text: "getln {{v}}", why: "names", about: "getln", in: ["zsh"] },
  { text: "typeset -Z {{v}} x", why: "arithmetic", about: "typeset", in: ["zsh"] },
  { text: "print -P {{v}}", why: "runs", about: "print -P", in: ["zsh"] },
  { text: "print -z {{v}}", why: "runs", about: "print", in: ["zsh"] },
  { text: '[[ -t "{{v}}" ]]', why: "arithmetic", in: ["zsh"] },
  // Expansions that read the value again.
  { text: 'x={{v}}; echo "${x@P}"', why: "assignLater", about: "${…@P}", in: ["bash"] },
  { text: 'x={{v}}; echo "${!x}"', why: "assignLater", about: "${!…}", in: ["bash"] },
  { text: 'x={{v}}; echo "${(e)x}"', why: "assignLater", about: "${(e)…}", in: ["zsh"] },
  { text: 'x={{v}}; echo "${(P)x}"', why: "assignLater", about: "${(P)…}", in: ["zsh"] },
  { text: "x={{v}}; echo ${~x}", why: "assignLater", about: "${~…}", in: ["zsh"] },
  { text: "x={{v}}; echo ${=x}", why: "assignLater", about: "${=…}", in: ["zsh"] },
  { text: "x={{v}}; echo $=x", why: "assignLater", about: "$=…", in: ["zsh"] },
  // Programs that hand a value to a shell, and interpreters by other names.
  { text: "make deploy VERSION={{v}}", why: "runs", about: "make" },
  { text: "VERSION={{v}} make deploy", why: "runs", about: "make" },
  { text: "python3.11 -c {{v}}", why: "runs", about: "python3.11 -c" },
  { text: "nodejs -e {{v}}", why: "runs", about: "nodejs -e" },
  { text: "awk -F , {{v}} file", why: "runs", about: "awk" },
  { text: "perl -ne 'print' {{v}}", why: "runs", about: "perl -n" },
  { text: "echo {{v}} | sqlite3 db", why: "pipe", about: "sqlite3" },
  { text: "sqlite3 db {{v}}", why: "runs", about: "sqlite3" },
  { text: "echo {{v}} | tclsh", why: "pipe", about: "tclsh" },
  { text: "echo {{v}} | ed", why: "pipe", about: "ed" },
  { text: "echo {{v}} | vim -es", why: "pipe", about: "vim" },
  { text: "vim +{{v}} file", why: "runs", about: "vim" },
  { text: "less +{{v}} file", why: "runs", about: "less" },
  { text: "x={{v}}; bash -c 'eval \"$x\"'", why: "assignLater", about: "bash", in: ["bash", "zsh", "posix"] },
];

describe("places where a value would be read again", () => {
  for (const dialect of ["bash", "zsh", "posix", "fish"] as const) {
    it.each(REFUSED.filter((r) => !r.in || r.in.includes(dialect)))(`${dialect}: %j`, (r) => {
      const got = placeRefusals(r.text, dialect);
      expect(got.length).toBeGreaterThan(0);
      expect(got[0].why).toBe(r.why);
      if (r.about !== undefined) expect(got[0].about).toBe(r.about);
      // The runner refuses it too, whatever the value.
      expect(fillForShell(r.text, saved("plain"), dialect)).toMatchObject({ refused: r.why });
    });
  }

  it("gives no other shell a value, and names it", () => {
    expect(placeRefusals("echo {{v}}", "other", { shell: "tcsh" })).toEqual([{ name: "v", line: 0, why: "shell", about: "tcsh" }]);
    expect(fillForShell("echo {{v}}", saved("a"), "powershell", new Set(), undefined, "pwsh")).toMatchObject({ refused: "shell", about: "pwsh" });
    expect(fillForShell("echo {{v.count}}", saved("a"), "cmd")).toMatchObject({ text: "echo 1" });
  });
});

interface Proof {
  /** The template the judge refuses. */
  text: string;
  /** The same command with the value in "$V" as the filler would give it (fish: $V), which a real shell runs. */
  run: string;
  value: string;
  why: PlaceWhy;
  shells: string[];
}

const POSIX_SHELLS = ["bash", "zsh", "dash"];
const ALL_SHELLS = [...POSIX_SHELLS, "fish"];
/** Places the judge refuses, each shown by a real shell that reads the value again and creates the marker M. */
const PROOFS: Proof[] = [
  { text: "sudo -u deploy bash <<EOF\n{{v}}\nEOF", run: "sudo -u deploy bash <<EOF\n$V\nEOF", value: "touch M", why: "pipe", shells: POSIX_SHELLS },
  { text: "echo {{v}} | timeout 60 sh", run: 'echo "$V" | timeout 60 sh', value: "touch M", why: "pipe", shells: ALL_SHELLS },
  { text: "echo {{v}} | sudo -u app timeout 60 bash", run: 'echo "$V" | sudo -u app timeout 60 bash', value: "touch M", why: "pipe", shells: ALL_SHELLS },
  { text: "echo {{v}} | nice -n 5 bash", run: 'echo "$V" | nice -n 5 bash', value: "touch M", why: "pipe", shells: ALL_SHELLS },
  { text: "echo {{v}} | env FOO=1 sh", run: 'echo "$V" | env FOO=1 sh', value: "touch M", why: "pipe", shells: ALL_SHELLS },
  { text: "echo {{v}} | flock F sh", run: 'echo "$V" | flock "$ARGV_OUT" sh', value: "touch M", why: "pipe", shells: POSIX_SHELLS },
  { text: "tee >(bash) <<< {{v}}", run: 'tee >(bash) <<< "$V" >/dev/null', value: "touch M", why: "pipe", shells: ["bash", "zsh"] },
  { text: 'find . -exec sh -c "echo {{v}}" \\;', run: '/usr/bin/find . -exec sh -c "echo $V" \\;', value: "; touch M", why: "runs", shells: ALL_SHELLS },
  { text: "setpriv --nnp bash -c {{v}}", run: 'setpriv --nnp bash -c "$V"', value: "touch M", why: "runs", shells: POSIX_SHELLS },
  { text: "chrt -o 0 sh -c {{v}}", run: 'chrt -o 0 sh -c "$V"', value: "touch M", why: "runs", shells: POSIX_SHELLS },
  { text: "fakeroot sh -ec {{v}}", run: 'fakeroot sh -ec "$V"', value: "touch M", why: "runs", shells: POSIX_SHELLS },
  { text: "printf -- '%d\\n' {{v}}", run: "printf -- '%d\\n' \"$V\"", value: "path[$(touch M)]", why: "arithmetic", shells: ["zsh"] },
  { text: "print -rf '%d\\n' {{v}}", run: "print -rf '%d\\n' \"$V\"", value: "path[$(touch M)]", why: "arithmetic", shells: ["zsh"] },
  { text: "[ -t {{v}} ]", run: '[ -t "$V" ]', value: "path[$(touch M)]", why: "arithmetic", shells: ["zsh"] },
  { text: "test -t {{v}}", run: 'test -t "$V"', value: "path[$(touch M)]", why: "arithmetic", shells: ["zsh"] },
  { text: "read -t {{v}} x", run: 'read -t "$V" x </dev/null', value: "path[$(touch M)]", why: "arithmetic", shells: ["zsh"] },
  { text: "getln {{v}}", run: 'getln "$V"', value: "path[$(touch M)]", why: "names", shells: ["zsh"] },
  { text: "typeset -Z {{v}} x", run: 'typeset -Z "$V" x', value: "path[$(touch M)]", why: "arithmetic", shells: ["zsh"] },
  { text: "print -P {{v}}", run: 'print -P "$V"', value: "$(touch M)", why: "runs", shells: ["zsh"] },
  { text: 'x={{v}}; echo "${x@P}"', run: 'x="$V"; echo "${x@P}"', value: "$(touch M)", why: "assignLater", shells: ["bash"] },
  { text: 'x={{v}}; echo "${!x}"', run: 'x="$V"; echo "${!x}"', value: "a[$(touch M)]", why: "assignLater", shells: ["bash"] },
  { text: 'x={{v}}; echo "${(e)x}"', run: 'x="$V"; echo "${(e)x}"', value: "$(touch M)", why: "assignLater", shells: ["zsh"] },
  { text: 'x={{v}}; echo "${(P)x}"', run: 'x="$V"; echo "${(P)x}"', value: "path[$(touch M)]", why: "assignLater", shells: ["zsh"] },
  { text: "x={{v}}; echo ${~x}", run: 'x="$V"; echo ${~x}', value: "/(e:touch M:)", why: "assignLater", shells: ["zsh"] },
  { text: "make -f Makefile deploy VERSION={{v}}", run: 'make -s -f "$PBIN/Makefile" deploy VERSION="$V"', value: "$(shell touch M)", why: "runs", shells: ALL_SHELLS },
  { text: "VERSION={{v}} make -f Makefile deploy", run: 'VERSION="$V" make -s -f "$PBIN/Makefile" deploy', value: "$(shell touch M)", why: "runs", shells: POSIX_SHELLS },
  { text: "python3 -c {{v}}", run: 'python3 -c "$V"', value: "open('M', 'w')", why: "runs", shells: ["bash"] },
  { text: "awk -F , {{v}} /dev/null", run: 'awk -F , "$V" /dev/null', value: 'BEGIN { system("touch M") }', why: "runs", shells: ALL_SHELLS },
  { text: "perl -ne 'print' {{v}}", run: "perl -ne 'print' \"$V\"", value: "touch M|", why: "runs", shells: ALL_SHELLS },
  { text: "echo {{v}} | sqlite3", run: 'echo "$V" | sqlite3', value: ".shell touch M", why: "pipe", shells: ALL_SHELLS },
  { text: "echo {{v}} | tclsh", run: 'echo "$V" | tclsh', value: "exec touch M", why: "pipe", shells: ALL_SHELLS },
  { text: "echo {{v}} | ed", run: 'echo "$V" | ed 2>/dev/null', value: "!touch M", why: "pipe", shells: ALL_SHELLS },
  { text: "echo {{v}} | vim -es -u NONE", run: 'echo "$V" | vim -es -u NONE', value: "!touch M", why: "pipe", shells: ["bash"] },
  { text: "vim -es -u NONE +{{v}} +q", run: 'vim -es -u NONE "+$V" +q </dev/null', value: "!touch M", why: "runs", shells: ["bash"] },
];

describe("the places refused are ones a real shell reads again", REAL_PROCESSES, () => {
  const shells: Record<string, Shell> = {
    bash: SHELLS[0],
    // Common zsh set-ups turn prompt_subst on.
    zsh: { ...SHELLS[1], prelude: "setopt prompt_subst" },
    dash: SHELLS[3],
    fish: SHELLS[4],
  };
  it.each(PROOFS)("$text", (proof) => {
    for (const label of proof.shells) {
      const shell = shells[label];
      expect(fillForShell(proof.text, saved(proof.value), shell.dialect), label).toMatchObject({ refused: proof.why });
      const { left } = run(shell, [assignVariable("V", proof.value, shell.dialect)!, proof.run], `${runners}:${bin}`);
      expect(left, `${label}: ${proof.run}`).toEqual(["M"]);
    }
  });
});

/** Templates where nothing reads the value again: they fill, in every dialect that can write them. */
const FILLS: [string, ShellDialect[]][] = [
  ["TAG={{v}} ./deploy.sh", ["bash", "zsh", "posix", "fish"]],
  ["env TAG={{v}} cmd", ["bash", "zsh", "posix", "fish"]],
  ["export X={{v}}", ["bash", "zsh", "posix"]],
  ["local x={{v}}", ["bash", "zsh", "posix"]],
  ['read -p "{{v}}" r', ["bash", "posix"]],
  ["awk -v n={{v}} '{ print n }' file", ["bash", "zsh", "posix", "fish"]],
  ["bash deploy.sh {{v}}", ["bash", "zsh", "posix", "fish"]],
  ["sudo -u app timeout 60 bash deploy.sh {{v}}", ["bash", "zsh", "posix", "fish"]],
  ["sh -c 'echo \"$1\"' sh {{v}}", ["bash", "zsh", "posix", "fish"]],
  ["command -v {{v}}", ["bash", "zsh", "posix", "fish"]],
  ['[[ "{{v}}" == x ]]', ["bash", "zsh"]],
  ["case {{v}} in a|b) echo ab;; *) echo {{v}};; esac", ["bash", "zsh", "posix"]],
  ["a=({{v}} b); echo \"${a[@]}\"", ["bash", "zsh"]],
  ["if test -n {{v}}; echo {{v}}; else if true; echo no; end", ["fish"]],
  ["for f in {{v}} b; echo $f; end", ["fish"]],
  ["switch {{v}}; case a; echo a; end", ["fish"]],
  ["php artisan {{v}}", ["bash", "zsh", "posix", "fish"]],
  ["python3 manage.py migrate {{v}}", ["bash", "zsh", "posix", "fish"]],
  ["make -C {{v}} build", ["bash", "zsh", "posix", "fish"]],
  ['printf "%s\\n" {{v}} | grep -c x', ["bash", "zsh", "posix", "fish"]],
];

describe("places where nothing reads the value again", () => {
  for (const [text, dialects] of FILLS) for (const dialect of dialects) it(`${dialect}: ${text}`, () => expect(placeRefusals(text, dialect)).toEqual([]));

  it("leaves a variable alone when a backquote, [[ ]] or $(( )) elsewhere in the batch does not name it", () => {
    const batch = ["x={{v}}", "echo `date`", '[[ -n "$y" ]] && echo $(( n + 1 ))', 'printf "%s" "$x"'];
    expect(placeRefusals("x={{v}}", "bash", { batch })).toEqual([]);
    expect(placeRefusals("x={{v}}", "bash", { batch: [...batch, "echo `echo $x`"] })).toMatchObject([{ why: "assignLater", about: "` `" }]);
    expect(placeRefusals("n={{v}}", "bash", { batch })).toMatchObject([{ why: "arithmetic", about: "n" }]);
  });
});

/** Lines people write every day: each fills and runs as written (the programs are printers here). */
const COMMON: [string, string[]][] = [
  ["git checkout {{v}}", ["git", "checkout"]],
  ["git log --oneline -n 5 -- {{v}}", ["git", "log", "--oneline", "-n", "5", "--"]],
  ['git commit -m "release {{v}}"', ["git", "commit", "-m", "release %"]],
  ["git push origin {{v}}", ["git", "push", "origin"]],
  ["systemctl restart {{v}}", ["systemctl", "restart"]],
  ["systemctl status {{v}} --no-pager", ["systemctl", "status", "%", "--no-pager"]],
  ["sudo systemctl restart {{v}}", ["sudo", "systemctl", "restart"]],
  ["docker restart {{v}}", ["docker", "restart"]],
  ["docker logs --tail 50 {{v}}", ["docker", "logs", "--tail", "50"]],
  ["docker exec {{v}} ls /app", ["docker", "exec", "%", "ls", "/app"]],
  ["tar -czf /tmp/{{v}}.tar.gz -- {{v}}", ["tar", "-czf", "/tmp/%.tar.gz", "--", "%"]],
  ["tar -xzf {{v}} -C /tmp/x", ["tar", "-xzf", "%", "-C", "/tmp/x"]],
  ["npm install {{v}}", ["npm", "install"]],
  ["npm run {{v}}", ["npm", "run"]],
  ["composer require {{v}}", ["composer", "require"]],
  ["scp {{v}} backup:/srv/", ["scp", "%", "backup:/srv/"]],
  ["scp deploy@{{v}}:/var/log/app.log .", ["scp", "deploy@%:/var/log/app.log", "."]],
  ["sudo -u www-data php artisan {{v}}", ["sudo", "-u", "www-data", "php", "artisan"]],
  ["ssh {{v}} uptime", ["ssh", "%", "uptime"]],
  ["ssh -p 2222 deploy@{{v}} 'df -h'", ["ssh", "-p", "2222", "deploy@%", "df -h"]],
  ["php artisan migrate --path={{v}}", ["php", "artisan", "migrate", "--path=%"]],
  ["curl -fsS https://api.example.com/items/{{v}}", ["curl", "-fsS", "https://api.example.com/items/%"]],
  ["curl -fsS -o out.json {{v}}", ["curl", "-fsS", "-o", "out.json"]],
  ["grep -rn -- {{v}} src/", ["grep", "-rn", "--", "%", "src/"]],
  ["grep -c {{v}} /var/log/syslog", ["grep", "-c", "%", "/var/log/syslog"]],
  ["find . -name {{v}} -type f", ["find", ".", "-name", "%", "-type", "f"]],
  ["rm -- {{v}}", ["rm", "--"]],
  ["rm -rf -- /tmp/build-{{v}}", ["rm", "-rf", "--", "/tmp/build-%"]],
  ["cp -- {{v}} /backup/", ["cp", "--", "%", "/backup/"]],
  ["mv -- {{v}} {{v}}.old", ["mv", "--", "%", "%.old"]],
  ["mkdir -p -- {{v}}", ["mkdir", "-p", "--"]],
  ["ls -la {{v}}", ["ls", "-la"]],
  ["journalctl -u {{v}} -n 50 --no-pager", ["journalctl", "-u", "%", "-n", "50", "--no-pager"]],
  ['echo "deployed {{v}}" > /dev/null; tail -n 20 -- {{v}}', ["tail", "-n", "20", "--"]],
];

describe("common templates fill and run as written", REAL_PROCESSES, () => {
  const value = "web 01 $(touch PWN) it's";
  for (const shell of SHELLS.filter((s) => s.label === "bash" || s.label === "fish" || s.label === "dash")) {
    it(`${shell.label}: all ${COMMON.length} lines`, () => {
      const lines: string[] = [];
      for (const [text] of COMMON) {
        const r = fillForShell(text, saved(value), shell.dialect);
        if ("refused" in r) throw new Error(`${text}: refused ${r.refused} ${r.about}`);
        lines.push(r.typed);
      }
      const { records, left } = run(shell, lines);
      expect(left).toEqual([]);
      const expected = COMMON.flatMap(([text, args]) => {
        const list = args.map((a) => a.replaceAll("%", value));
        // The placeholder's own argument comes last unless the table wrote it in place.
        return args.some((a) => a.includes("%")) ? list : [...list, ...(text.includes(".old") ? [] : [value])];
      });
      expect(records.map((b) => b.toString())).toEqual(expected);
    });
  }
});

describe("filling", () => {
  it("types the assignment, shows the value, and names the variables to unset", () => {
    const r = fillForShell("rm -- {{v}} {{v}}", saved("a b"), "bash") as Exclude<FillResult, { refused: unknown }>;
    expect(r).toMatchObject({ typed: "__kiv_v1=$'a b'; rm -- \"${__kiv_v1}\" \"${__kiv_v1}\"", text: "rm -- a b a b", vars: ["__kiv_v1"] });
    expect(fillForShell("echo {{v}}", saved("it's"), "posix")).toMatchObject({ typed: "__kiv_v1='it'\\''s'; echo \"${__kiv_v1}\"" });
    expect(fillForShell('echo "x{{v}}"', saved("a"), "fish")).toMatchObject({ typed: 'set -g -- __kiv_v1 a; echo "x"$__kiv_v1""' });
    expect(unsetVariables(["__kiv_v1", "__kiv_v2"], "zsh")).toBe(" \\unset '__kiv_v1' '__kiv_v2'");
  });

  it("counts and codes go in as numbers anywhere, comments and unknown names stay as written", () => {
    const r = new Map([["v", { output: "a\nb", zova: 3 }]]);
    expect(fillForShell("echo $(( {{v.count}} + {{v.code}} )) 'n={{v.count}}' # {{v}}", r, "bash")).toMatchObject({ typed: "echo $(( 2 + 3 )) 'n=2' # {{v}}" });
    expect(fillForShell("echo {{nobody}} {{v}}", r, "bash")).toMatchObject({ text: "echo {{nobody}} a b", vars: ["__kiv_v1"] });
  });

  it("puts the items of a written list in as the author wrote them", () => {
    const items = new Map([["h", { output: "web01", zova: 0 }]]);
    expect(fillForShell("ssh {{h}} 'uptime {{h}}'", items, "bash", new Set(["h"]))).toMatchObject({ typed: "ssh web01 'uptime web01'", vars: [] });
  });

  it("names the line of each refusal", () => {
    expect(placeRefusals("echo ok\nprintf '%s' \\\n  '{{v}}'", "posix")).toEqual([{ name: "v", line: 2, why: "singleQuotes", about: "" }]);
  });

  it("stops reading at a nesting no batch needs, refusing what stands in it", () => {
    const deep = `${"$(".repeat(200)}echo {{v}}${")".repeat(200)}`;
    expect(placeRefusals(deep, "bash")).toEqual([{ name: "v", line: 0, why: "construct", about: "…" }]);
  });

  it("judges a variable by the whole batch it is used in", () => {
    expect(placeRefusals("x={{v}}", "posix", { batch: ["x={{v}}", 'printf "%s" "$x"'] })).toEqual([]);
    expect(placeRefusals("x={{v}}", "posix", { batch: ["x={{v}}", 'bash -c "$x"'] })).toMatchObject([{ why: "assignLater", about: "bash" }]);
    expect(placeRefusals("x={{v}}", "posix", { batch: ["x={{v}}", "rm -- $x"] })).toMatchObject([{ why: "assignLater", about: "$x" }]);
    expect(placeRefusals("x={{v}}", "bash", { batch: ["x={{v}}", 'php artisan migrate --path="$x"', "sudo systemctl restart web"] })).toEqual([]);
    expect(placeRefusals("x={{v}}", "bash", { batch: ["x={{v}}", 'php -r "$x"'] })).toMatchObject([{ why: "assignLater", about: "php -r" }]);
    // curl reads a file for @ and < at the start of an argument or of a form field's value.
    expect(fillForShell("curl -d {{v}} https://x", saved("@/etc/passwd"), "bash")).toMatchObject({ refused: "option" });
    expect(fillForShell('curl -F "f={{v}}" https://x', saved("</etc/passwd"), "bash")).toMatchObject({ refused: "sendsFile", about: "-F" });
    expect(fillForShell('curl -F "f={{v}}" https://x', saved("a@b"), "bash")).toMatchObject({ text: 'curl -F "f=a@b" https://x' });
    // The form field or value to encode is the whole argument, and the refusal names the placeholder that holds the file.
    expect(fillForShell("curl --data-urlencode {{v}} https://x", saved("name@/etc/passwd"), "bash")).toMatchObject({ refused: "sendsFile", name: "v" });
    expect(fillForShell("sudo curl -F {{v}} https://x", saved("f=@/etc/passwd"), "bash")).toMatchObject({ refused: "sendsFile", name: "v" });
    expect(fillForShell("curl -F {{v}} https://x", saved("f=</etc/passwd"), "bash")).toMatchObject({ refused: "sendsFile", name: "v" });
    expect(fillForShell("curl --data-urlencode {{v}} https://x", saved("q=a@b"), "bash")).toMatchObject({ text: "curl --data-urlencode q=a@b https://x" });
    const two = new Map([["a", { output: "", zova: 0 }], ["b", { output: "@/etc/passwd", zova: 0 }]]);
    expect(fillForShell("curl -d {{a}}{{b}} https://x", two, "bash")).toMatchObject({ refused: "option", name: "b", value: "@/etc/passwd" });
    // vim, view and less read a leading "+" as a command, ed a leading "!".
    expect(fillForShell("vim -- {{v}}", saved("+!touch x"), "bash")).toMatchObject({ text: "vim -- +!touch x" });
    expect(fillForShell("vim {{v}}", saved("+!touch x"), "bash")).toMatchObject({ refused: "commandSign", about: "vim" });
    expect(fillForShell("ed {{v}}", saved("!touch x"), "bash")).toMatchObject({ refused: "commandSign", about: "ed" });
    // A value that a later "$x" puts first in an argument is read as an option there.
    expect(fillForShell("x={{v}}", saved("-rf"), "bash", new Set(), ["x={{v}}", 'rm "$x"'])).toMatchObject({ refused: "option" });
  });
});

describe("lines a shell can hold", () => {
  const utf8 = new TextEncoder();
  const lines = (r: FillResult) => (r as Exclude<FillResult, { refused: unknown }>).assign.split("\n");
  // Values whose pieces must be cut near multibyte characters and escapes.
  const VALUES: [string, string][] = [
    ["10 KB of text with quotes", "it's \"quoted\" $(touch PWN) ".repeat(400)],
    ["10 KB of two-, three- and four-byte characters", "é日本😀a".repeat(1200)],
    ["control characters, typed by printf", "a\nb\t\u0001'%-\\".repeat(1500)],
  ];

  it.each(VALUES)("%s: every line of sh under 4,095 bytes, each led by a blank", (_, value) => {
    const r = fillForShell("P {{v}}", saved(value), "posix");
    const typed = lines(r);
    expect(typed.length).toBeGreaterThan(1);
    for (const l of typed) {
      expect(utf8.encode(l).length).toBeLessThanOrEqual(4095);
      expect(l.startsWith(" __kiv_v1=")).toBe(true);
    }
  });

  it("cuts only at character boundaries, and a raw-reading shell takes the value on one line", () => {
    // Each piece assigns or appends whole characters: its quoted text is valid UTF-8.
    for (const l of lines(fillForShell("P {{v}}", saved("é日本😀a".repeat(1200)), "posix"))) expect(() => new TextDecoder("utf-8", { fatal: true }).decode(utf8.encode(l))).not.toThrow();
    for (const dialect of ["bash", "zsh", "fish"] as const) expect(lines(fillForShell("P {{v}}", saved("x".repeat(100_000)), dialect))).toHaveLength(1);
  });

  it("refuses a command line longer than sh takes, and names its line and bytes", () => {
    expect(fillForShell(`echo ok\necho ${"é".repeat(2100)}`, new Map(), "posix")).toMatchObject({ refused: "tooLong", line: 1, about: "4205" });
    expect(fillForShell(`echo ${"x".repeat(4090)}`, new Map(), "posix")).not.toHaveProperty("refused");
    expect(fillForShell(`echo ${"x".repeat(20_000)}`, new Map(), "bash")).not.toHaveProperty("refused");
  });
});

describe("a long value typed into dash on a real terminal", REAL_PROCESSES, () => {
  it.each([
    ["10 KB", "it's $(touch PWN) `touch PWB` ".repeat(350)],
    ["10 KB of multibyte characters", "é日本😀a".repeat(1000)],
    ["10 KB with control characters", "a\nb\t\u0001'%-\\".repeat(1000)],
  ])("%s reaches the program whole", (_, value) => {
    const dir = mkdtempSync(join(root, "pty-"));
    const cwd = join(dir, "empty");
    mkdirSync(cwd);
    const out = join(dir, "argv");
    writeFileSync(out, "");
    const r = fillForShell("P {{v}}", saved(value), "posix") as Exclude<FillResult, { refused: unknown }>;
    const screen = typeIntoDash([r.assign, r.command], { PATH: `${bin}:/usr/bin:/bin`, HOME: cwd, LC_ALL: "C.UTF-8", ARGV_OUT: out }, cwd);
    // Never a continuation prompt: no line was cut inside its quotes.
    expect(screen).not.toMatch(/^> /m);
    expect(readFileSync(out)).toEqual(Buffer.from(`P\0${joined(value)}\0`));
    expect(readdirSync(cwd)).toEqual([]);
    rmSync(dir, { recursive: true, force: true });
  });
});

describe("a value written to a file that the batch runs", REAL_PROCESSES, () => {
  it.each([
    ["echo {{v}} > x.sh", "sh x.sh"],
    ["echo {{v}} >> /tmp/x.sh", ". /tmp/x.sh"],
    ["printf '%s\\n' {{v}} | tee run.sh", "bash ./run.sh"],
    ["cat > x.sh <<EOF\n{{v}}\nEOF", "chmod +x x.sh && ./x.sh"],
    ["echo {{v}} > x.py", "python3 x.py"],
  ])("%s, then %s: refused, naming the file", (write, later) => {
    expect(placeRefusals(write, "bash", { batch: [write, later] })).toMatchObject([{ name: "v", why: "fileRuns" }]);
    expect(fillForShell(write, saved("touch PWN"), "posix", new Set(), [write, later])).toMatchObject({ refused: "fileRuns" });
  });

  /** A compound command's redirection takes the output of every command inside it; `later` is the step after it ("" when the line runs it itself). */
  const COMPOUND: { text: string; later: string; runs: boolean; shells: string[] }[] = [
    { text: "{ echo {{v}}; } > x.sh", later: "sh x.sh", runs: true, shells: POSIX_SHELLS },
    { text: "( echo {{v}} ) > x.sh", later: ". ./x.sh", runs: true, shells: POSIX_SHELLS },
    { text: "if true; then echo {{v}}; fi > x.sh", later: "bash x.sh", runs: true, shells: POSIX_SHELLS },
    { text: "for i in 1; do echo {{v}}; done >> x.sh", later: "sh ./x.sh", runs: true, shells: POSIX_SHELLS },
    { text: "case a in a) echo {{v}};; esac > x.sh", later: "dash x.sh", runs: true, shells: POSIX_SHELLS },
    { text: "{ cat <<EOF\n{{v}}\nEOF\n} > x.sh", later: "sh x.sh", runs: true, shells: POSIX_SHELLS },
    { text: "{ true && { echo {{v}}; }; } 2>/dev/null | tee x.sh >/dev/null", later: "sh x.sh", runs: true, shells: POSIX_SHELLS },
    { text: "{ echo {{v}}; } > x.sh; sh x.sh", later: "", runs: true, shells: POSIX_SHELLS },
    { text: "begin; echo {{v}}; end > x.sh", later: "fish x.sh", runs: true, shells: ["fish"] },
    // Written where nothing runs it, or run where nothing wrote it: the value stays data.
    { text: "{ echo {{v}}; } > x.sh", later: "cat x.sh | Pin", runs: false, shells: ALL_SHELLS.filter((s) => s !== "fish") },
    { text: "if true; then echo {{v}}; fi > x.txt", later: "sh run.sh 2>/dev/null; Pin < x.txt", runs: false, shells: POSIX_SHELLS },
    { text: "for i in 1; do cat <<EOF\n{{v}}\nEOF\ndone > x.txt", later: "Pin < x.txt", runs: false, shells: POSIX_SHELLS },
    { text: "begin; echo {{v}}; end > x.sh", later: "cat x.sh | Pin", runs: false, shells: ["fish"] },
  ];
  const shellsByName: Record<string, Shell> = { bash: SHELLS[0], zsh: SHELLS[1], dash: SHELLS[3], fish: SHELLS[4] };

  it.each(COMPOUND)("$text, then “$later”: refused when the file runs ($runs)", ({ text, later, runs, shells }) => {
    const batch = later ? [text, later] : [text];
    for (const label of shells) {
      const shell = shellsByName[label];
      const filled = fillForShell(text, saved("touch M"), shell.dialect, new Set(), batch);
      if (runs) {
        expect(placeRefusals(text, shell.dialect, { batch }), label).toMatchObject([{ name: "v", why: "fileRuns", about: "x.sh" }]);
        expect(filled, label).toMatchObject({ refused: "fileRuns", about: "x.sh" });
        // What a real shell does with the value there: it runs it.
        const put = shell.dialect === "fish" || text.includes("<<") ? "$V" : '"$V"';
        const { left } = run(shell, [assignVariable("V", "touch M", shell.dialect)!, text.replace("{{v}}", put), later]);
        expect(left, label).toContain("M");
      } else {
        expect(placeRefusals(text, shell.dialect, { batch }), label).toEqual([]);
        const { records, left } = run(shell, [(filled as Filled).typed, later]);
        expect(records.map(String), label).toEqual(["touch M\n"]);
        expect(left, label).not.toContain("M");
      }
    }
  });

  it("refuses the variable that carries the value there, and fills where the file is only read", () => {
    expect(placeRefusals("x={{v}}", "bash", { batch: ["x={{v}}", 'echo "$x" > x.sh', "sh x.sh"] })).toMatchObject([{ why: "fileRuns", about: "x.sh" }]);
    expect(placeRefusals("echo {{v}} > x.txt", "bash", { batch: ["echo {{v}} > x.txt", "cat x.txt", "sh deploy.sh"] })).toEqual([]);
    expect(placeRefusals("echo {{v}} > x.sh", "bash", { batch: ["echo {{v}} > x.sh", "cat x.sh"] })).toEqual([]);
  });
});
