/**
 * The audit log of the AI assistant's terminal tools: every command, keys, batch or console
 * action appended, per session, to a log in the batch folder's "agente-ia" logs.
 */
import { backend } from "../../platform/backend";
import { translate } from "../../platform/texts";
import { remoteConnections } from "../../workbench";
import { terminals } from "../terminal";
import { folderSetting } from "./store";

export interface AuditEntry {
  kind: "command" | "keys" | "batch" | "console";
  /** The terminal the action went to, or a place of its own. */
  terminal?: number | null;
  where?: string;
  input?: string;
  output?: string;
  state?: string | null;
  zova?: number | null;
  seconds?: number | null;
}

const two = (n: number) => String(n).padStart(2, "0");
const day = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
const clock = (d: Date, sep: string) => `${two(d.getHours())}${sep}${two(d.getMinutes())}${sep}${two(d.getSeconds())}`;

const sessions = new Map<string, { name: string; start: Date; client: string; written: boolean }>();

function placeOf(entry: AuditEntry): string {
  const tab = entry.terminal != null ? terminals.find((t) => t.key === entry.terminal) : undefined;
  if (!tab) return entry.where ?? "";
  let place = translate("agent.audit.thisComputer");
  if (tab.remote) {
    const r = remoteConnections()?.record(tab.remote) as { name?: string; host?: string; user?: string; port?: number } | null | undefined;
    place = r ? `${r.name || r.host} (${r.user ?? ""}@${r.host ?? ""}:${r.port ?? 22})` : tab.remote;
  }
  return translate("agent.audit.terminal", { n: tab.key, title: tab.customTitle || tab.name, place, folder: tab.cwdNow ?? tab.cwd ?? "" });
}

/** Appends one entry to the session's audit log; its path, or null when it could not be written. */
export async function appendAuditEntry(args: Record<string, unknown>, entry: AuditEntry): Promise<string | null> {
  const session = typeof args._session === "string" ? args._session : "chat";
  const client = typeof args._client === "string" && args._client.trim() !== "" ? args._client.trim() : translate("agent.audit.chat");
  let s = sessions.get(session);
  if (!s) {
    const start = new Date();
    s = { name: `${day(start)}_${clock(start, "-")}__${client}`, start, client, written: false };
    sessions.set(session, s);
  }
  const now = new Date();
  const lines: string[] = [];
  if (!s.written) lines.push(translate("agent.audit.header", { client: s.client, when: `${day(s.start)} ${clock(s.start, ":")}`, window: document.title }), "");
  lines.push(`[${day(now)} ${clock(now, ":")}] ${translate(`agent.audit.kind.${entry.kind}`)} · ${placeOf(entry)}`);
  for (const l of (entry.input ?? "").split("\n")) if (entry.input) lines.push(`$ ${l}`);
  if (entry.output) lines.push(entry.output);
  const facts: string[] = [];
  if (entry.state) facts.push(translate("agent.audit.state", { state: entry.state }));
  if (entry.zova != null) facts.push(translate("agent.audit.zova", { code: entry.zova }));
  if (entry.seconds != null) facts.push(translate("agent.audit.seconds", { s: entry.seconds }));
  if (facts.length > 0) lines.push(`→ ${facts.join(" · ")}`);
  lines.push("", "");
  try {
    const path = (await backend.batchAppendLog(folderSetting(), "agente-ia", s.name, lines.join("\n"))) as string;
    s.written = true;
    return typeof path === "string" ? path : null;
  } catch {
    return null;
  }
}

/** The same function under the name the AI tools use. */
export const writeAgentAudit = appendAuditEntry;
