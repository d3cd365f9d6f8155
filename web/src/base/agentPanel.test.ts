import { describe, expect, it } from "vitest";
import {
  claudeLogin,
  codexLogin,
  geminiLogin,
  dragWidth,
  fullInput,
  markdownBlocks,
  mcpClientEntries,
  readPanelLayout,
  shortAccount,
  shortInput,
  shownInput,
  toolNameShown,
  usagePct,
  usageText,
  usageTitle,
  validBase,
} from "./agentPanel";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);
const fmt = (n: number) => String(n);
const spent = { input: 0, cacheRead: 0, cacheWrite: 0, output: 0 };

describe("the stored panel layout", () => {
  it.each([
    ['{"open":true,"width":2000}', { open: true, width: 1400 }],
    ['{"open":true}', { open: true, width: 440 }],
    ['{"open":false,"width":100}', { open: false, width: 340 }],
    ['{"width":"wide"}', { open: false, width: 440 }],
    ["not json", { open: false, width: 440 }],
    [null, { open: false, width: 440 }],
  ])("%s reads as %j", (stored, expected) => {
    expect(readPanelLayout(stored)).toEqual(expected);
  });

  it("a drag keeps 360 pixels for the rest of the window and at least 340", () => {
    expect(dragWidth(900, 1000)).toBe(640);
    expect(dragWidth(200, 1000)).toBe(340);
    expect(dragWidth(500, 1000)).toBe(500);
  });
});

describe("the usage line", () => {
  it("is the plan's percent without tokens, marked from 80", () => {
    const u = { utilization: 0.853, window: "five_hour", status: "allowed" };
    expect(usagePct(u)).toBe(85);
    expect(usageText("claude", u, spent, t, fmt)).toBe('agent.chat.usage {"pct":"85"}');
    expect(usagePct({ ...u, tokens: 10 })).toBeNull();
  });

  it("lists the plan's windows when it has them", () => {
    const u = { utilization: 0.3, window: "", status: "", windows: [{ label: "5 h", pct: 30 }, { label: "week", pct: 12 }] };
    expect(usageText("codex", u, spent, t, fmt)).toBe('agent.chat.usageOf {"parts":"5 h 30% · week 12%"}');
  });

  it("counts tokens and the cache share for the API engine", () => {
    const u = { utilization: 0, window: "", status: "", tokens: 1200 };
    const s = { input: 100, cacheRead: 300, cacheWrite: 0, output: 50 };
    expect(usageText("api", u, s, t, fmt)).toBe('agent.api.usage {"n":"1200","cache":"75"}');
    expect(usageText("api", u, spent, t, fmt)).toBe('agent.api.usage {"n":"1200","cache":"0"}');
    expect(usageText("gemini", u, s, t, fmt)).toBe('agent.chat.tokens {"n":"1200"}');
    expect(usageTitle("api", u, s, 900, t, fmt)).toBe('agent.api.usageTitle {"input":"100","read":"300","write":"0","output":"50","context":"900"}');
    expect(usageTitle("gemini", u, s, 0, t, fmt)).toBe("agent.chat.tokensTitle");
    expect(usageText("api", null, s, t, fmt)).toBeNull();
  });
});

describe("tools and inputs as shown", () => {
  it.each([
    ["mcp__kiv-code__read_file", "read_file"],
    ["mcp__github__create_issue", "github: create_issue"],
    ["Bash", "Bash"],
  ])("%s shows as %s", (name, shown) => expect(toolNameShown(name)).toBe(shown));

  it("cuts the short input at 140 characters and indents the full one", () => {
    expect(shortInput("x".repeat(141))).toBe(`${"x".repeat(140)}…`);
    expect(shortInput({ path: "a" })).toBe('{"path":"a"}');
    expect(fullInput({ path: "a" })).toBe('{\n  "path": "a"\n}');
    expect(fullInput("plain")).toBe("plain");
  });

  it.each([
    ["abc", 3, { text: "abc", hidden: 0, total: 3 }],
    ["abcd", 3, { text: "abc", hidden: 1, total: 4 }],
    ["ab😀c", 3, { text: "ab", hidden: 3, total: 5 }],
    [{ a: 1 }, 4, { text: "{\n  ", hidden: 8, total: 12 }],
  ])("shows %j within %i characters", (input, max, shown) => expect(shownInput(input, max)).toEqual(shown));

  it("shortens an address to its local part and the domain's first label", () => {
    expect(shortAccount("ana.souza@example.com.br")).toBe("ana.souza@example…");
    expect(shortAccount("API key")).toBeNull();
  });
});

describe("answer blocks", () => {
  it("cut at blank lines, keeping a fenced block whole with its blank lines", () => {
    const text = "Intro line\nmore\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n# Title\nend";
    expect(markdownBlocks(text)).toEqual(["Intro line\nmore", "```js\nconst a = 1;\n\nconst b = 2;\n```", "- one\n- two", "| a | b |\n|---|---|\n| 1 | 2 |", "# Title", "end"]);
  });

  it("a delta changes only the last block", () => {
    const before = markdownBlocks("A paragraph.\n\n```\ncode");
    const after = markdownBlocks("A paragraph.\n\n```\ncode\nmore");
    expect(after.slice(0, -1)).toEqual(before.slice(0, -1));
    expect(after.length).toBe(before.length);
  });
});

describe("the MCP client lines", () => {
  const [claude, gemini, codex] = mcpClientEntries("http://127.0.0.1:47821/mcp");
  it("name the server kiv-code and carry the token given", () => {
    expect(claude.text("T0K")).toBe('claude mcp add --scope user --transport http kiv-code http://127.0.0.1:47821/mcp --header "Authorization: Bearer T0K"');
    expect(gemini.text("T0K")).toBe('gemini mcp add --scope user --transport http --header "Authorization: Bearer T0K" kiv-code http://127.0.0.1:47821/mcp');
    expect(codex.text("T0K")).toBe('[mcp_servers.kiv-code]\nurl = "http://127.0.0.1:47821/mcp"\nhttp_headers = { "Authorization" = "Bearer T0K" }');
    expect([claude.kind, gemini.kind, codex.kind]).toEqual(["terminal", "terminal", "file"]);
  });
  it("run here through the agents' own settings files, with lines that carry no token", () => {
    expect(claude.setup).toEqual({ client: "claude", file: "~/.claude.json", check: "claude mcp list" });
    expect(gemini.setup).toEqual({ client: "gemini", file: "~/.gemini/settings.json", check: "gemini mcp list" });
    expect(codex.setup).toBeUndefined();
  });
});

describe("the custom provider's address", () => {
  it.each([
    ["http://192.168.0.10:8080/v1", true],
    ["HTTPS://api.example.com/v1", true],
    ["  https://x  ", true],
    ["ftp://example.com/v1", false],
    ["http://", false],
    ["https:// example.com", false],
    ["https:///v1", false],
  ])("%s → %s", (base, ok) => expect(validBase(base)).toBe(ok));
});

describe("sign-in answers of the command-line agents", () => {
  it("reads Claude Code's auth status", () => {
    expect(claudeLogin('{"loggedIn":true,"authMethod":"claude.ai","email":"a@b.com","orgName":"Acme","subscriptionType":"max"}')).toEqual({
      loggedIn: true,
      method: "claude.ai",
      account: "a@b.com · Acme (Max)",
    });
    expect(claudeLogin('{"loggedIn":true,"authMethod":"api_key"}')).toEqual({ loggedIn: true, method: "api_key" });
    expect(claudeLogin('{"loggedIn":false}')).toEqual({ loggedIn: false, method: "" });
    expect(() => claudeLogin("not json")).toThrow();
  });

  it.each([
    ["Logged in using ChatGPT\n", { loggedIn: true, method: "ChatGPT" }],
    ["\nLOGGED IN USING an API key  ", { loggedIn: true, method: "an API key" }],
    ["Not logged in\n", { loggedIn: false, method: "" }],
  ])("reads Codex's login status %j", (out, login) => expect(codexLogin(out)).toEqual(login));

  it("turns Gemini CLI's personal account away", () => {
    expect(geminiLogin({ method: "oauth-personal", account: "ana@gmail.com" })).toEqual({ loggedIn: false, method: "oauth-personal", account: "ana@gmail.com", blocked: true });
    expect(geminiLogin({ method: "API key", account: null })).toEqual({ loggedIn: true, method: "API key" });
    expect(geminiLogin(null)).toEqual({ loggedIn: false, method: "" });
  });
});
