/** What the key assistant and the keys window compute: names, texts of key places, .ppk paths. */

export interface KeyInfo {
  path: string;
  public: string;
  algorithm: string;
  fingerprint: string;
  comment: string;
  encrypted: boolean;
}

export interface KeyPlace {
  connection: string;
  host?: string;
  user?: string;
  since?: number;
  checked?: number;
}

/** The last part of a path. */
export function baseName(path: string): string {
  return path.split(/[\\/]/).filter((p) => p !== "").pop() ?? path;
}

/** "id_ed25519" when free, else "id_ed25519_kivcode", else that name followed by 2, 3, … */
export function defaultKeyName(keys: readonly { path: string }[]): string {
  const taken = new Set(keys.map((k) => baseName(k.path)));
  if (!taken.has("id_ed25519")) return "id_ed25519";
  const base = "id_ed25519_kivcode";
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}${n}`)) return `${base}${n}`;
}

/** Whether a key file name is acceptable: letters, digits, "_" or "-" first, then dots too. */
export function validKeyName(name: string): boolean {
  return /^[A-Za-z0-9_-][A-Za-z0-9._-]*$/.test(name);
}

/** The key's path with its extension replaced by ".ppk" (appended when it has none). */
export function ppkPath(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const name = path.slice(cut + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? `${path.slice(0, cut + 1)}${name.slice(0, dot)}.ppk` : `${path}.ppk`;
}

/** The comment of a new key: "kiv-code " and today's date (UTC). */
export function keyComment(now: Date = new Date()): string {
  return `kiv-code ${now.toISOString().slice(0, 10)}`;
}

/** The key places of a fingerprint as the keys window reads them. */
export function placesOf(places: unknown, fingerprint: string): KeyPlace[] {
  if (typeof places !== "object" || places === null) return [];
  const list = (places as Record<string, unknown>)[fingerprint];
  return Array.isArray(list) ? list.filter((p): p is KeyPlace => typeof p === "object" && p !== null && typeof p.connection === "string") : [];
}

/** The keys of the folder as the backend lists them (entries without a path dropped). */
export function readKeys(raw: unknown): KeyInfo[] {
  if (!Array.isArray(raw)) return [];
  return raw.filter((k): k is KeyInfo => typeof k === "object" && k !== null && typeof k.path === "string");
}
