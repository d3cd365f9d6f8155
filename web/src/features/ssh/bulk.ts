/**
 * The bulk dialog's text: one server per line (a name, then user@host:port), checked
 * against the stored records and the imported Bitvise profiles. No backend, no DOM.
 */
import type { ConnectionRecord } from "./records";

export type BulkProblem = "server" | "port" | "user" | "exists" | "repeated";

export interface BulkLine {
  number: number;
  name: string;
  user: string;
  host: string;
  port: number;
  problem: BulkProblem | null;
}

export interface BitviseProfile {
  name: string;
  host: string;
  port: number;
  user: string;
  path: string;
  problem?: string | null;
}

export const BULK_PROBLEM_KEYS: Record<BulkProblem, string> = {
  port: "ssh.bulk.badPort",
  server: "ssh.bulk.noServer",
  user: "ssh.bulk.noUser",
  exists: "ssh.bulk.exists",
  repeated: "ssh.bulk.repeated",
};

const ADDRESS = /^(?:([^@\s]+)@)?([A-Za-z0-9._-]+|\[[0-9a-fA-F:]+\])(?::(\d{1,5}))?$/;

/** Parses the text area: every non-empty line that is not a "#" comment, numbered from 1. */
export function parseBulk(text: string, defaultUser: string, stored: readonly ConnectionRecord[], profiles: readonly BitviseProfile[] = []): BulkLine[] {
  const out: BulkLine[] = [];
  const seen = new Set<string>();
  const lines = text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== "" && !l.startsWith("#"));
  lines.forEach((line, i) => {
    const tokens = line.split(/\s+/);
    const last = tokens[tokens.length - 1];
    const m = ADDRESS.exec(last);
    const isAddress = m !== null && /[@.:]/.test(last);
    const name = isAddress ? tokens.slice(0, -1).join(" ").trim() : line;
    const brokenProfile = profiles.some((p) => p.name === line && (!p.host || p.problem));
    let problem: BulkProblem | null = null;
    let host = "";
    let port = 22;
    let user = defaultUser.trim();
    if (!isAddress || brokenProfile) problem = "server";
    if (m && isAddress) {
      host = m[2].replace(/^\[|\]$/g, "");
      port = m[3] !== undefined ? Number(m[3]) : 22;
      if (m[1] !== undefined) user = m[1];
    }
    if (problem === null) {
      if (port < 1 || port > 65535) problem = "port";
      else if (!user) problem = "user";
    }
    if (problem === null) {
      const key = `${user}@${host.toLowerCase()}:${port}`;
      if (stored.some((r) => r.host.toLowerCase() === host.toLowerCase() && r.user === user && (r.port || 22) === port)) problem = "exists";
      else if (seen.has(key)) problem = "repeated";
      seen.add(key);
    }
    out.push({ number: i + 1, name: name || host, user, host, port, problem });
  });
  return out;
}

/** Whether a line stands for an imported profile without a problem. */
export function matchesProfile(line: BulkLine, p: BitviseProfile): boolean {
  return !p.problem && p.name === line.name && p.host.toLowerCase() === line.host.toLowerCase() && p.port === line.port && p.user === line.user;
}

/** The line the Bitvise import appends for a profile. */
export function profileLine(p: BitviseProfile): string {
  if (!p.host || p.problem) return p.name;
  const host = p.host.includes(":") ? `[${p.host}]` : p.host;
  return `${p.name} ${p.user ? `${p.user}@` : ""}${host}:${p.port}`;
}

/** The text with lines appended: after the text trimmed at its end and a line feed, each ending in one. */
export function appendLines(text: string, lines: readonly string[]): string {
  const head = text.trimEnd();
  return `${head ? `${head}\n` : ""}${lines.map((l) => `${l}\n`).join("")}`;
}
