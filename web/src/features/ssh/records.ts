/**
 * Connection records and "connections.json": defaults, new ids, reading and writing the
 * file, the specification sent to `ssh_connect`, display names, the panel's filter and
 * sections, and the failure messages of connecting. No backend, no DOM.
 */

export type AuthKind = "password" | "key" | "agent";

export interface ConnectionRecord {
  id: string;
  name: string;
  group: string;
  color: string | null;
  host: string;
  port: number;
  user: string;
  auth: AuthKind | string;
  keyPath: string | null;
  jump: string | null;
  remotePath: string;
  readOnly: boolean;
  favorite: boolean;
  keepalive: number;
  persist: string;
  agent: boolean;
  last?: number;
  /** Fields this version does not know are kept and written back. */
  [field: string]: unknown;
}

export const CONNECTION_COLORS = ["#e5534b", "#e8a33d", "#4fbf86", "#4a9eff", "#d36fd1", "#8b949e"] as const;

export const CONNECTIONS_FILE = "connections.json";

/** The defaults every record is laid over (without an id). */
export function recordDefaults(): Omit<ConnectionRecord, "id"> {
  return {
    name: "",
    group: "",
    color: null,
    host: "",
    port: 22,
    user: "",
    auth: "password",
    keyPath: null,
    jump: null,
    remotePath: "",
    readOnly: false,
    favorite: false,
    keepalive: 30,
    persist: "auto",
    agent: true,
  };
}

/** "c", the time in base 36, then four base-36 characters of a random fraction. */
export function newConnectionId(now: number = Date.now(), random: number = Math.random()): string {
  const fraction = random.toString(36).split(".")[1] ?? "";
  return `c${now.toString(36)}${fraction.padEnd(4, "0").slice(0, 4)}`;
}

/** A new record with the defaults and a new id. */
export function newRecord(fields: Partial<ConnectionRecord> = {}): ConnectionRecord {
  return { ...recordDefaults(), id: newConnectionId(), ...fields } as ConnectionRecord;
}

/**
 * "connections.json" as read: its records, and what this version does not understand, which
 * every write keeps: the object's other keys and the array's entries that are no records.
 */
export interface ConnectionsFile {
  /** The file's object as it was read. */
  data: Record<string, unknown>;
  /** The array's entries in order: a record by its id, or anything else kept as it stands. */
  slots: ({ id: string } | { keep: unknown })[];
  list: ConnectionRecord[];
}

/** FNV-1a over the UTF-16 units of a text, from `seed`. */
function fnv1a(text: string, seed: number): number {
  let h = seed >>> 0;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193) >>> 0;
  return h;
}

/**
 * The id of a record typed without one: made from its text and how many identical ones come
 * before it, so every window (and every read) gives it the same id until one writes it.
 */
function derivedId(text: string, nth: number, taken: ReadonlySet<string>): string {
  for (let round = 0; ; round++) {
    const key = `${nth}:${round}:${text}`;
    const id = `c${fnv1a(key, 0x811c9dc5).toString(36)}${fnv1a(key, 0x01000193).toString(36)}`;
    if (!taken.has(id)) return id;
  }
}

const hasOwnId = (e: Record<string, unknown>) => typeof e.id === "string" && e.id !== "";

/**
 * The file's text as records; null when it is not a readable JSON object. Every object of the
 * array is a record, laid over the defaults with all its fields; one without a text id gets one.
 */
export function readConnections(text: string): ConnectionsFile | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof data !== "object" || data === null || Array.isArray(data)) return null;
  const file: ConnectionsFile = { data: data as Record<string, unknown>, slots: [], list: [] };
  const entries = (data as { connections?: unknown }).connections;
  if (!Array.isArray(entries)) return file;
  const isRecord = (e: unknown): e is Record<string, unknown> => typeof e === "object" && e !== null && !Array.isArray(e);
  const taken = new Set(entries.filter(isRecord).filter(hasOwnId).map((e) => e.id as string));
  const seen = new Map<string, number>();
  for (const entry of entries) {
    if (!isRecord(entry)) {
      file.slots.push({ keep: entry });
      continue;
    }
    let id = entry.id as string;
    if (!hasOwnId(entry)) {
      const text = JSON.stringify(entry);
      const nth = seen.get(text) ?? 0;
      seen.set(text, nth + 1);
      id = derivedId(text, nth, taken);
      taken.add(id);
    }
    file.slots.push({ id });
    file.list.push({ ...recordDefaults(), ...entry, id } as ConnectionRecord);
  }
  return file;
}

/**
 * The file's text: two-space indentation and a final newline. Laid over `file` (the file as
 * read before the change), each record takes the place of the one read with its id, the
 * entries that are no records stay where they were, new records go last, and the object's
 * other keys stay.
 */
export function connectionsText(list: readonly ConnectionRecord[], file: ConnectionsFile | null = null): string {
  const waiting = new Map<string, ConnectionRecord[]>();
  for (const r of list) waiting.set(r.id, [...(waiting.get(r.id) ?? []), r]);
  const placed = new Set<ConnectionRecord>();
  const connections: unknown[] = [];
  for (const slot of file?.slots ?? []) {
    if ("keep" in slot) connections.push(slot.keep);
    else {
      const r = waiting.get(slot.id)?.shift();
      if (r) {
        connections.push(r);
        placed.add(r);
      }
    }
  }
  for (const r of list) if (!placed.has(r)) connections.push(r);
  return `${JSON.stringify({ ...(file?.data ?? {}), connections }, null, 2)}\n`;
}

/** The name in the list: the name, else the host. */
export function displayName(r: { name?: string; host?: string } | null | undefined): string {
  return (r?.name || r?.host || "").toString();
}

/** user@host:port, the user only when set and the port only when set and not 22. */
export function addressOf(r: { user?: string; host?: string; port?: number }): string {
  const user = r.user ? `${r.user}@` : "";
  const port = r.port && r.port !== 22 ? `:${r.port}` : "";
  return `${user}${r.host ?? ""}${port}`;
}

export interface ConnSpec {
  id: string;
  name: string;
  host: string;
  port: number;
  user: string;
  auth: string;
  keyPath: string | null;
  keepalive: number;
  jump: ConnSpec | null;
  unattended?: boolean;
}

const MAX_JUMP_DEPTH = 3;

/** The specification of a record; jumps go at most three levels deep and never to the record itself. */
export function connSpec(record: ConnectionRecord, list: readonly ConnectionRecord[], depth = 0): ConnSpec {
  const via = record.jump ? list.find((r) => r.id === record.jump) : undefined;
  return {
    id: record.id,
    name: record.name || record.host,
    host: record.host,
    port: record.port || 22,
    user: record.user,
    auth: record.auth,
    keyPath: record.keyPath ?? null,
    keepalive: record.keepalive || 30,
    jump: via && via.id !== record.id && depth < MAX_JUMP_DEPTH ? connSpec(via, list, depth + 1) : null,
  };
}

export interface FailureError {
  zova?: string;
  message?: string;
  detail?: string | null;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The message of a failed connection; null when none is shown (cancelled, host key declined). */
export function failureMessage(error: unknown, record: ConnectionRecord, translate: Translate, errorText: (e: unknown) => string): string | null {
  const e = (typeof error === "object" && error !== null ? error : {}) as FailureError;
  const code = typeof e.zova === "string" ? e.zova : "";
  const name = displayName(record);
  const detail = e.detail || e.message || (code ? "" : String(error));
  switch (code) {
    case "ssh.cancelled":
    case "ssh.hostKeyRejected":
      return null;
    case "ssh.auth":
      return translate("ssh.error.auth", { name, user: record.user });
    case "ssh.connect":
      return translate("ssh.error.connect", { name, host: record.host, detail });
    case "ssh.hostKeyChanged":
      return translate("ssh.error.hostKeyChanged", { name, detail });
    case "ssh.key":
      return translate("ssh.error.key", { name, detail });
    default:
      return translate("ssh.error.other", { name, detail: errorText(error) });
  }
}

/** Seconds before reconnection attempt `n` (from 0). */
export function retryDelaySeconds(n: number): number {
  const waits = [2, 5, 10, 20, 30, 60];
  return waits[Math.min(n, waits.length - 1)];
}

/** How long automatic reconnection goes on after a drop. */
export const RETRY_WINDOW_MS = 15 * 60 * 1000;

/** Codes after which automatic reconnection tries again. */
export const RETRYABLE = new Set(["ssh.connect", "ssh.protocol", "ssh.offline"]);

/** Whether a record passes the panel's filter text and favorites toggle. */
export function matchesFilter(r: ConnectionRecord, filter: string, onlyFavorites: boolean): boolean {
  if (onlyFavorites && !r.favorite) return false;
  const f = filter.trim().toLowerCase();
  if (!f) return true;
  return [displayName(r), addressOf(r), r.group ?? ""].join(" ").toLowerCase().includes(f);
}

export interface Section {
  /** The trimmed group; "" for the ungrouped section, which comes last. */
  group: string;
  records: ConnectionRecord[];
}

const collator = new Intl.Collator();

/** The panel's sections: one per trimmed group by name, "Others" last; favorites first in each. */
export function sectionsOf(list: readonly ConnectionRecord[]): Section[] {
  const groups = new Map<string, ConnectionRecord[]>();
  for (const r of list) {
    const g = (r.group ?? "").trim();
    groups.set(g, [...(groups.get(g) ?? []), r]);
  }
  const order = [...groups.keys()].filter((g) => g !== "").sort((a, b) => collator.compare(a, b));
  if (groups.has("")) order.push("");
  const byRow = (a: ConnectionRecord, b: ConnectionRecord) =>
    a.favorite !== b.favorite ? (a.favorite ? -1 : 1) : collator.compare(displayName(a), displayName(b));
  return order.map((group) => ({ group, records: [...groups.get(group)!].sort(byRow) }));
}

/** What the host field fills: user@host:port split, or null when it is not one address. */
export function parseHostField(text: string): { user: string | null; host: string; port: number | null } | null {
  const m = /^\s*(?:([^@\s]+)@)?([^:\s]+)(?::(\d+))?\s*$/.exec(text);
  if (!m) return null;
  return { user: m[1] ?? null, host: m[2], port: m[3] !== undefined ? Number(m[3]) : null };
}

/** The records with the group `from` (trimmed) renamed to `to` (trimmed); null when nothing changes. */
export function renameGroupIn(list: readonly ConnectionRecord[], from: string, to: string): ConnectionRecord[] | null {
  const old = from.trim();
  const next = to.trim();
  let changed = false;
  const out = list.map((r) => {
    if ((r.group ?? "").trim() !== old || r.group === next) return r;
    changed = true;
    return { ...r, group: next };
  });
  return changed ? out : null;
}

/** The records without `id`, and with every jump through it cleared. */
export function removeFrom(list: readonly ConnectionRecord[], id: string): ConnectionRecord[] {
  return list.filter((r) => r.id !== id).map((r) => (r.jump === id ? { ...r, jump: null } : r));
}

/** The records with `record` in place of the one with its id, or appended. */
export function upsertInto(list: readonly ConnectionRecord[], record: ConnectionRecord): ConnectionRecord[] {
  const at = list.findIndex((r) => r.id === record.id);
  if (at < 0) return [...list, record];
  const out = [...list];
  out[at] = record;
  return out;
}
