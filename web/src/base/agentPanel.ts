/**
 * The agent panel's rules that need no window: the stored layout, the usage line, tool names
 * and inputs as shown, the short form of an e-mail address, the blocks of a streamed answer,
 * and the MCP client lines of the agent settings.
 */
import type { Translate } from "./agentChat";
import { headOf } from "./agentTerminal";

export const PANEL_MIN = 340;
export const PANEL_DEFAULT = 440;
export const PANEL_MAX = 1400;

export interface PanelLayout {
  open: boolean;
  width: number;
}

/** The stored {open, width}; anything unreadable gives the defaults. */
export function readPanelLayout(stored: string | null): PanelLayout {
  let value: unknown = null;
  try {
    value = stored ? JSON.parse(stored) : null;
  } catch {
    value = null;
  }
  const o = (value && typeof value === "object" ? value : {}) as { open?: unknown; width?: unknown };
  const w = typeof o.width === "number" && Number.isFinite(o.width) ? Math.min(PANEL_MAX, Math.max(PANEL_MIN, o.width)) : PANEL_DEFAULT;
  return { open: o.open === true, width: w };
}

/** The width a drag of the edge gives: at least 340, leaving 360 to the rest of the window. */
export function dragWidth(width: number, windowWidth: number): number {
  return Math.max(PANEL_MIN, Math.min(width, windowWidth - 360));
}

export interface Usage {
  utilization: number;
  window: string;
  status: string;
  tokens?: number;
  windows?: { label: string; pct: number }[];
}
export interface Spent {
  input: number;
  cacheRead: number;
  cacheWrite: number;
  output: number;
}

/** The plan's use in percent, only when the usage carries no token count. */
export function usagePct(usage: Usage | null): number | null {
  if (!usage || usage.tokens !== undefined) return null;
  return Math.round(usage.utilization * 100);
}

export const cachePercent = (input: number, read: number, write: number) => {
  const all = input + read + write;
  return all === 0 ? 0 : Math.round((read / all) * 100);
};

export function usageText(engine: string, usage: Usage | null, spent: Spent, t: Translate, format: (n: number) => string): string | null {
  if (!usage) return null;
  if (usage.tokens !== undefined) {
    if (engine === "api") return t("agent.api.usage", { n: format(usage.tokens), cache: format(cachePercent(spent.input, spent.cacheRead, spent.cacheWrite)) });
    return t("agent.chat.tokens", { n: format(usage.tokens) });
  }
  if (usage.windows?.length) return t("agent.chat.usageOf", { parts: usage.windows.map((w) => `${w.label} ${format(w.pct)}%`).join(" · ") });
  return t("agent.chat.usage", { pct: format(usagePct(usage) ?? 0) });
}

export function usageTitle(engine: string, usage: Usage | null, spent: Spent, lastContext: number, t: Translate, format: (n: number) => string): string {
  if (engine === "api" && usage)
    return t("agent.api.usageTitle", {
      input: format(spent.input),
      read: format(spent.cacheRead),
      write: format(spent.cacheWrite),
      output: format(spent.output),
      context: format(lastContext),
    });
  return t(usage?.tokens !== undefined ? "agent.chat.tokensTitle" : "agent.chat.usageTitle");
}

/** Our own MCP server's prefix goes; another server's shows as "server: tool". */
export function toolNameShown(name: string): string {
  for (const own of ["mcp__kiv-code__", "mcp__kiv-zova__"]) if (name.startsWith(own)) return name.slice(own.length);
  const m = /^mcp__(.+?)__(.+)$/.exec(name);
  return m ? `${m[1]}: ${m[2]}` : name;
}

const asText = (input: unknown) => (typeof input === "string" ? input : (JSON.stringify(input) ?? String(input)));

export function shortInput(input: unknown): string {
  const text = asText(input);
  return text.length > 140 ? `${text.slice(0, 140)}…` : text;
}

export function fullInput(input: unknown): string {
  return typeof input === "string" ? input : (JSON.stringify(input, null, 2) ?? String(input));
}

/** The most of a tool's input that a permission prompt or a tool card shows. */
export const INPUT_SHOWN = 20_000;

/** A tool's input as shown: its head, and how many characters of the whole were left out. */
export function shownInput(input: unknown, max = INPUT_SHOWN): { text: string; hidden: number; total: number } {
  const text = fullInput(input);
  if (text.length <= max) return { text, hidden: 0, total: text.length };
  const head = headOf(text, max);
  return { text: head, hidden: text.length - head.length, total: text.length };
}

/** "ana.souza@example.com" → "ana.souza@example…"; null when the label is no address. */
export function shortAccount(label: string): string | null {
  const m = /^([^@\s]+)@([^@.\s]+)\.[^@\s]+$/.exec(label);
  return m ? `${m[1]}@${m[2]}…` : null;
}

/**
 * An answer cut into blocks at blank lines outside code fences, each block keeping its own
 * lines; a streamed delta then changes only the last block, and only that one is drawn again.
 */
export function markdownBlocks(text: string): string[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const blocks: string[] = [];
  let current: string[] = [];
  let fenced = false;
  let table = false;
  const end = () => {
    if (current.length) blocks.push(current.join("\n"));
    current = [];
    table = false;
  };
  for (const line of lines) {
    if (/^\s*```/.test(line)) {
      if (!fenced) end();
      current.push(line);
      fenced = !fenced;
      if (!fenced) end();
      continue;
    }
    if (fenced) {
      current.push(line);
      continue;
    }
    if (line.trim() === "") {
      end();
      continue;
    }
    // A list item or heading starts a block of its own unless it continues a list.
    const isItem = /^\s*(?:[-*+]|\d+[.)])\s+/.test(line);
    const isHeading = /^\s*#{1,6}\s+/.test(line);
    const isRow = line.includes("|");
    if (isHeading) {
      end();
      blocks.push(line);
      continue;
    }
    if (current.length && isRow !== table && !isItem) end();
    current.push(line);
    table = isRow;
  }
  end();
  return blocks;
}

export interface McpClientEntry {
  name: string;
  kind: "terminal" | "file";
  after: string;
  text(token: string): string;
  /** Terminal kind: the agent whose own settings file takes the entry, that file, and the line that then shows it connected. */
  setup?: { client: "claude" | "gemini"; file: string; check: string };
}

/** The one-time lines that connect each command-line agent to the editor's MCP server. */
export function mcpClientEntries(url: string): McpClientEntry[] {
  return [
    {
      name: "Claude Code",
      kind: "terminal",
      after: "agent.mcp.claudeAfter",
      text: (token) => `claude mcp add --scope user --transport http kiv-code ${url} --header "Authorization: Bearer ${token}"`,
      setup: { client: "claude", file: "~/.claude.json", check: "claude mcp list" },
    },
    {
      name: "Gemini CLI",
      kind: "terminal",
      after: "agent.mcp.geminiAfter",
      text: (token) => `gemini mcp add --scope user --transport http --header "Authorization: Bearer ${token}" kiv-code ${url}`,
      setup: { client: "gemini", file: "~/.gemini/settings.json", check: "gemini mcp list" },
    },
    {
      name: "Codex",
      kind: "file",
      after: "agent.mcp.codexAfter",
      text: (token) => `[mcp_servers.kiv-code]\nurl = "${url}"\nhttp_headers = { "Authorization" = "Bearer ${token}" }`,
    },
  ];
}

/** What the provider form accepts as an API address. */
export const validBase = (base: string) => /^https?:\/\/[^\s/]/i.test(base.trim());

export interface EngineOption {
  value: string;
  label: string;
}

export type Login = { loggedIn: boolean; method: string; account?: string; blocked?: boolean };
const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

/** Claude Code's `auth status` JSON as the panel's sign-in. */
export function claudeLogin(stdout: string): Login {
  const o = JSON.parse(stdout) as { loggedIn?: unknown; authMethod?: unknown; email?: unknown; orgName?: unknown; subscriptionType?: unknown };
  const parts = [o.email, o.orgName].filter((v): v is string => typeof v === "string" && v !== "");
  let account = parts.length ? parts.join(" · ") : undefined;
  if (account && typeof o.subscriptionType === "string" && o.subscriptionType) account += ` (${cap(o.subscriptionType)})`;
  const login: Login = { loggedIn: o.loggedIn === true, method: typeof o.authMethod === "string" ? o.authMethod : "" };
  if (account) login.account = account;
  return login;
}

/** Codex's `login status` output (both streams) as the panel's sign-in. */
export function codexLogin(output: string): Login {
  const m = /logged in using (.*)/i.exec(output);
  return m ? { loggedIn: true, method: m[1].trim() } : { loggedIn: false, method: "" };
}

export function geminiLogin(auth: unknown): Login {
  const a = (auth && typeof auth === "object" ? auth : null) as { method?: unknown; account?: unknown } | null;
  const personal = a?.method === "oauth-personal";
  const login: Login = { loggedIn: !!a && !personal, method: typeof a?.method === "string" ? a.method : "" };
  if (typeof a?.account === "string") login.account = a.account;
  if (personal) login.blocked = true;
  return login;
}
