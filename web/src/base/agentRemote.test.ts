import { describe, expect, it } from "vitest";
import { agyRemoteArgs, claudeRemoteArgs, createLinkScanner, exitCodeText, programLine, rcKey } from "./agentRemote";

const enc = (s: string) => new TextEncoder().encode(s);
const CLAUDE = "https://claude.ai/code/session_01AbCdEf23";
const UUID = "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b";
const AGY = `https://antigravity.google/remote/${UUID}`;

describe("the remote-session link in the output", () => {
  it.each([
    ["split across chunks with colours in the middle", "claude", [`Remote: \x1b[1;36mhttps://claude.ai/co`, `de/sess\x1b[0m`, `ion_01AbCdEf23\r\n`, "\x1b[2K> "], null, CLAUDE],
    ["an escape cut between chunks", "claude", ["https://claude.ai/code/session_01AbCd\x1b[", "0mEf23 "], null, CLAUDE],
    ["an OSC title and a charset switch around it", "claude", ["\x1b]0;claude\x07\x1b(Bopen ", `${CLAUDE} now`], null, CLAUDE],
    ["a multi-byte character split between chunks", "claude", [Uint8Array.from([0xc3]), Uint8Array.from([0xa9]), ` ${CLAUDE}`, "\r\n│"], null, CLAUDE],
    ["Antigravity with -v2 and a known session", "antigravity", [`Link: ${AGY}-v2 ready`], "conv-42", `${AGY}?p=c%2Fconv-42`],
    ["Antigravity without a session", "antigravity", [`${AGY}\n`, " "], null, AGY],
    ["Claude's link is not taken for Antigravity", "antigravity", [CLAUDE], null, null],
    ["no link yet", "claude", ["Starting…\r\n", "https://claude.ai/code/"], null, null],
    ["a link at the chunk's end waits for what follows", "claude", ["https://claude.ai/code/session_01AbCd"], null, null],
    ["a link ending its line is whole, even with nothing after it", "antigravity", [`${AGY.slice(0, 45)}`, `${AGY.slice(45)}-v2\x1b[0m\r\n`], "c-1", `${AGY}?p=c%2Fc-1`],
    ["a line break then more of the link's characters is still one line", "claude", [`${CLAUDE.slice(0, -4)}\r\n`, `${CLAUDE.slice(-4)} `], null, CLAUDE],
  ] as const)("%s", (_name, provider, chunks, session, want) => {
    const scan = createLinkScanner(provider, () => session);
    let got: string | null = null;
    for (const c of chunks) got = scan.feed(typeof c === "string" ? enc(c) : c);
    expect(got).toBe(want);
  });

  it("keeps the last 4,000 characters: a link in them is found, one pushed out is not", () => {
    const found = createLinkScanner("claude", () => null);
    found.feed(enc("x".repeat(9000)));
    expect(found.feed(enc(`${CLAUDE} `))).toBe(CLAUDE);
    expect(found.tail.length).toBe(4000);

    const lost = createLinkScanner("claude", () => null);
    lost.feed(enc("https://claude.ai/code/session_"));
    lost.feed(enc("y".repeat(4000)));
    expect(lost.feed(enc("01AbCdEf23"))).toBeNull();
  });

  it("stops scanning once a link is known", () => {
    const scan = createLinkScanner("claude", () => null);
    scan.feed(enc(`${CLAUDE} `));
    expect(scan.feed(enc("https://claude.ai/code/session_Other9"))).toBe(CLAUDE);
  });
});

describe("the programs' lines", () => {
  it.each([
    ["ask", null, []],
    ["kiv", "s-1", ["--allowedTools", "mcp__kiv-code", "--resume", "s-1"]],
    ["all", null, ["--permission-mode", "bypassPermissions"]],
  ] as const)("Claude Code in mode %s", (mode, sessionId, extra) => {
    expect(claudeRemoteArgs({ title: "proj", config: "/run/cfg.json", prompt: "P", mode, sessionId })).toEqual([
      "--remote-control",
      "Kiv Zova · proj",
      "--mcp-config",
      "/run/cfg.json",
      "--append-system-prompt",
      "P",
      ...extra,
    ]);
  });

  it("Antigravity CLI per mode", () => {
    expect(agyRemoteArgs("ask", "c1")).toEqual(["--remote-control", "--conversation", "c1"]);
    expect(agyRemoteArgs("all", "c1")).toEqual(["--remote-control", "--dangerously-skip-permissions", "--conversation", "c1"]);
    expect(agyRemoteArgs("kiv", "c1")).toEqual(["--remote-control", "--settings", '{"permissions":{"allow":["mcp(kiv-code/*)"]}}', "--conversation", "c1"]);
  });

  it("batch files run through cmd.exe, in any case", () => {
    expect(programLine("C:\\npm\\claude.CMD", ["-x"])).toEqual({ program: "cmd.exe", arguments: ["/d", "/s", "/c", "C:\\npm\\claude.CMD", "-x"] });
    expect(programLine("/usr/bin/claude", ["-x"])).toEqual({ program: "/usr/bin/claude", arguments: ["-x"] });
  });

  it("keys and exit codes", () => {
    expect(rcKey("agent.rc.ended", "claude")).toBe("agent.rc.ended");
    expect(rcKey("agent.rc.ended", "antigravity")).toBe("agent.rc.ended.antigravity");
    expect([exitCodeText(1), exitCodeText(null), exitCodeText(undefined)]).toEqual(["1", "—", "—"]);
  });
});
