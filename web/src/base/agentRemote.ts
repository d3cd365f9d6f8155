/**
 * Remote Control of the command-line agents without a window: the text keys per engine, the
 * programs' arguments and the remote-session link found in their output.
 */
import type { PermissionMode } from "./agentChat";

export type RemoteCli = "claude" | "antigravity";

export const TAIL_MAX = 4000;
export const RC_FOLDED_KEY = "kiv-agent-rc-folded";

/** The key itself for Claude Code, the key followed by "." and the engine for the others. */
export const rcKey = (key: string, provider: RemoteCli) => (provider === "claude" ? key : `${key}.${provider}`);

// Escape (CSI) and operating-system (OSC, up to the bell) sequences, then the line breaks.
const CSI = /\x1b\[[0-9;?]*[A-Za-z]/g;
const OSC = /\x1b\][^\x07]*\x07/g;
const BREAKS = /[\r\n]/g;

export const plainText = (text: string) => text.replace(OSC, "").replace(CSI, "").replace(BREAKS, "");

const CLAUDE_LINK = /https:\/\/claude\.ai\/code\/session_[A-Za-z0-9]+/;
const AGY_LINK = /(https:\/\/[A-Za-z0-9.-]*antigravity[A-Za-z0-9.-]*\/[A-Za-z0-9/_-]*?)([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})(?:-v\d+)?/;

/** The link in a tail of output, rebuilt for Antigravity with the conversation when known. */
export function findLink(tail: string, provider: RemoteCli, agySession: string | null): string | null {
  const m = tail.match(provider === "claude" ? CLAUDE_LINK : AGY_LINK);
  if (!m) return null;
  if (provider === "claude") {
    // A session id that reaches the end may go on in the next chunk (or on the next line).
    return m.index! + m[0].length === tail.length ? null : m[0];
  }
  // The UUID has its fixed length and what may follow it ("-v2") is dropped: the link is whole.
  return `${m[1]}${m[2]}${agySession ? `?p=c%2F${agySession}` : ""}`;
}

/**
 * Follows the program's output while no link is known: chunks decoded as a stream (a character
 * split between chunks is kept), escapes removed, the last 4,000 characters kept.
 */
export function createLinkScanner(provider: RemoteCli, agySession: () => string | null) {
  const decoder = new TextDecoder("utf-8");
  let raw = "";
  let tail = "";
  let link: string | null = null;
  return {
    feed(bytes: Uint8Array): string | null {
      if (link) return link;
      raw += decoder.decode(bytes, { stream: true });
      // An escape cut at the chunk's end waits for the rest.
      const cut = raw.lastIndexOf("\x1b");
      let ready = raw;
      if (cut >= 0 && /^\x1b(\[[0-9;?]*|\][^\x07]*)?$/.test(raw.slice(cut)) && raw.length - cut < 256) {
        ready = raw.slice(0, cut);
        raw = raw.slice(cut);
      } else raw = "";
      tail = (tail + plainText(ready)).slice(-TAIL_MAX);
      link = findLink(tail, provider, agySession());
      return link;
    },
    get link() {
      return link;
    },
    get tail() {
      return tail;
    },
  };
}

/** Claude Code with its remote-control flag, pointed at the editor's MCP server. */
export function claudeRemoteArgs(o: { title: string; config: string; prompt: string; mode: PermissionMode; sessionId: string | null }): string[] {
  const args = ["--remote-control", `Kiv Zova · ${o.title}`, "--mcp-config", o.config, "--append-system-prompt", o.prompt];
  if (o.mode === "kiv") args.push("--allowedTools", "mcp__kiv-code");
  if (o.mode === "all") args.push("--permission-mode", "bypassPermissions");
  if (o.sessionId) args.push("--resume", o.sessionId);
  return args;
}

/** Antigravity CLI with its remote-control flag on its conversation. */
export function agyRemoteArgs(mode: PermissionMode, conversation: string): string[] {
  const args = ["--remote-control"];
  if (mode === "all") args.push("--dangerously-skip-permissions");
  if (mode === "kiv") args.push("--settings", JSON.stringify({ permissions: { allow: ["mcp(kiv-code/*)"] } }));
  args.push("--conversation", conversation);
  return args;
}

/** Windows batch files run through cmd.exe. */
export function programLine(path: string, args: string[]): { program: string; arguments: string[] } {
  if (/\.(cmd|bat)$/i.test(path)) return { program: "cmd.exe", arguments: ["/d", "/s", "/c", path, ...args] };
  return { program: path, arguments: args };
}

/** The exit code as the ended text shows it. */
export const exitCodeText = (code: unknown) => (typeof code === "number" && Number.isFinite(code) ? String(code) : "—");
