import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { probeLine, readProbe } from "./shellProbe";

const NONCE = 4711;

describe("reading the probe's answer", () => {
  it.each([
    ["bash", "__kiv_sh4711|5.2.15(1)-release|||||", { dialect: "bash", name: "bash" }],
    ["zsh", "__kiv_sh4711||5.9||||", { dialect: "zsh", name: "zsh" }],
    ["fish", "__kiv_sh4711|||3.6.0|||", { dialect: "fish", name: "fish" }],
    ["dash", "__kiv_sh4711||||||", { dialect: "posix", name: "sh" }],
    ["mksh", "__kiv_sh4711||||@(#)MIRBSD KSH R59 2020/10/31||", { dialect: "other", name: "ksh" }],
    ["yash", "__kiv_sh4711|||||2.54|", { dialect: "other", name: "yash" }],
    ["a leaked version", "__kiv_sh4711|5.2||3.6.0|||", { dialect: "other", name: "bash/fish" }],
    ["under the typed line and a prompt", `me@box:~$ ${probeLine(NONCE)}\n__kiv_sh4711|5.2|||||\nme@box:~$ `, { dialect: "bash", name: "bash" }],
  ])("%s", (_, screen, shell) => {
    expect(readProbe(screen, NONCE)).toEqual(shell);
  });

  it.each([
    ["the typed line alone", `>>> ${probeLine(NONCE)}`],
    ["Python's error", `>>> ${probeLine(NONCE)}\n  File "<stdin>", line 1\nIndentationError: unexpected indent\n>>> `],
    ["an older probe's answer", "__kiv_sh1234|5.2|||||"],
    ["an answer cut by the edge of the screen", "__kiv_sh4711|5.2|||"],
  ])("finds no answer in %s", (_, screen) => {
    expect(readProbe(screen, NONCE)).toBeNull();
  });
});

describe("the probe in real shells", () => {
  // Each reads the line as typed at its prompt would be; none may print an error.
  it.each([
    ["bash", ["bash", "-c"], "bash"],
    ["bash --posix", ["bash", "--posix", "-c"], "bash"],
    ["zsh", ["zsh", "-c"], "zsh"],
    ["zsh -f", ["zsh", "-f", "-c"], "zsh"],
    ["dash", ["dash", "-c"], "posix"],
    ["sh", ["sh", "-c"], "posix"],
    ["fish", ["fish", "--no-config", "-c"], "fish"],
  ])("%s answers as itself, without an error", (_, [program, ...args], dialect) => {
    const r = spawnSync(program, [...args, probeLine(NONCE)], { encoding: "utf8", env: { PATH: process.env.PATH, HOME: process.env.HOME } });
    expect(r.stderr).toBe("");
    expect(r.status).toBe(0);
    expect(readProbe(r.stdout, NONCE)?.dialect).toBe(dialect);
  });

  it.each([
    ["bash", ["bash", "-c"], 'echo "$HISTCONTROL"', "ignorespace"],
    ["zsh", ["zsh", "-f", "-c"], "[[ -o histignorespace ]] && echo private", "private"],
  ])("%s keeps the blank-led lines after it out of its history", (_, [program, ...args], check, seen) => {
    const r = spawnSync(program, [...args, `${probeLine(NONCE)}; ${check}`], { encoding: "utf8" });
    expect(r.stdout).toContain(seen);
  });

  it("gets no answer from Python's prompt", () => {
    const r = spawnSync("python3", ["-i", "-q"], { input: `${probeLine(NONCE)}\n`, encoding: "utf8" });
    expect(r.stderr).toMatch(/Error/);
    expect(readProbe(r.stdout + r.stderr, NONCE)).toBeNull();
  });
});
