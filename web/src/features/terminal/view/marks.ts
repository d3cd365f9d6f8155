/**
 * The marks that shell integration prints, read from their OSC payloads: prompt and input
 * starts and command ends (OSC 133), and the folder (OSC 7, 633 "P;Cwd=", 1337
 * "CurrentDir="). Pure text work; the view decides what to do with them.
 */

export type PromptMark = { kind: "A" } | { kind: "more" } | { kind: "B" } | { kind: "C" } | { kind: "D"; code: number | null } | { kind: "other" };

/** An OSC 133 payload: "A" ("more" with "k=s", a continuation prompt), "B", "C", "D" with an optional exit code, or anything else. */
export function parse133(data: string): PromptMark {
  const fields = data.split(";");
  switch (fields[0]) {
    case "A":
      return fields.slice(1).includes("k=s") ? { kind: "more" } : { kind: "A" };
    case "B":
      return { kind: "B" };
    case "C":
      return { kind: "C" };
    case "D": {
      const raw = fields[1];
      if (raw === undefined || raw.trim() === "") return { kind: "D", code: null };
      const code = Number(raw);
      return { kind: "D", code: Number.isFinite(code) ? code : null };
    }
    default:
      return { kind: "other" };
  }
}

function decode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** The folder of an OSC 7 payload: a file URI's path (after the host), else the trimmed text; URI-decoded. */
export function folderOf7(data: string): string {
  let text = data.trim();
  if (text.toLowerCase().startsWith("file://")) {
    const rest = text.slice("file://".length);
    const slash = rest.indexOf("/");
    text = slash < 0 ? "" : rest.slice(slash);
  }
  const path = decode(text);
  return /^\/[A-Za-z]:/.test(path) ? path.slice(1) : path;
}

/** The folder of an OSC 633 payload ("P;Cwd=" and a path), else null. */
export function folderOf633(data: string): string | null {
  return data.startsWith("P;Cwd=") ? data.slice("P;Cwd=".length) : null;
}

/** The folder of an OSC 1337 payload ("CurrentDir=" and a path), else null. */
export function folderOf1337(data: string): string | null {
  return data.startsWith("CurrentDir=") ? data.slice("CurrentDir=".length) : null;
}

export type PathStyle = "windows" | "msys" | "wsl" | "unix";

/** Where a tab's paths live: its style, its profile (the WSL distribution) and the system. */
export interface PathPlace {
  pathStyle: string;
  profile: string | null;
  windows: boolean;
}

const WSL_DRIVE = /^\/mnt\/([A-Za-z])(\/.*)?$/;
const MSYS_DRIVE = /^\/([A-Za-z])(\/.*)?$/;

/**
 * A path the shell of a local tab reported, in the form the editor uses: WSL and MSYS drive
 * paths become drive paths, other WSL paths the distribution's network path; on Windows
 * every "/" becomes a backslash. Elsewhere the path stays as it is.
 */
export function localFormOf(path: string, place: PathPlace): string {
  let out = path;
  const drive = (m: RegExpMatchArray) => `${m[1].toUpperCase()}:${m[2] ?? "/"}`;
  if (place.pathStyle === "wsl") {
    const m = path.match(WSL_DRIVE);
    if (m) out = drive(m);
    else if (path.startsWith("/") && place.profile) out = `\\\\wsl.localhost\\${place.profile.replace(/^wsl:/, "")}${path}`;
  } else if (place.pathStyle === "msys") {
    const m = path.match(MSYS_DRIVE);
    if (m) out = drive(m);
  }
  return place.windows ? out.replaceAll("/", "\\") : out;
}

/** Drops "." parts and lets ".." remove the part before it, never the first one. */
export function normalizeParts(path: string, separator: "/" | "\\"): string {
  const parts = path.split(/[\\/]/);
  const out: string[] = [];
  for (const [i, part] of parts.entries()) {
    if (part === "." && i > 0) continue;
    if (part === ".." && out.length > 0) {
      if (out.length > 1) out.pop();
      continue;
    }
    out.push(part);
  }
  return out.join(separator);
}

function isAbsolute(path: string, windows: boolean): boolean {
  return windows ? /^[A-Za-z]:/.test(path) || path.startsWith("\\\\") : path.startsWith("/");
}

/**
 * A path printed in a local tab, as a path of this computer: converted by the tab's style,
 * joined to the folder (the shell's last folder, else the start folder, else the first
 * project folder) when relative, with "." and ".." parts resolved.
 */
export function resolveTerminalPath(candidate: string, place: PathPlace, folder: string | null): string {
  let path = place.pathStyle === "wsl" || place.pathStyle === "msys" ? localFormOf(candidate, { ...place, windows: false }) : candidate;
  if (!isAbsolute(path, place.windows) && folder) {
    const rest = path.replace(/^\.[\\/]/, "");
    path = `${folder.replace(/[\\/]+$/, "")}/${rest}`;
  }
  if (place.windows) path = path.replaceAll("/", "\\");
  return normalizeParts(path, place.windows ? "\\" : "/");
}

/** A path with an extension, then optionally ":12:5", "(12, 5)" or " on line 12". */
export const FILE_LINK =
  /(?<![\w/\\:.-])((?:[A-Za-z]:[\\/]|\.{1,2}[\\/]|~[\\/]|[\\/])?(?:[\w.@+~-]+[\\/])*[\w@+~-][\w.@+~-]*\.[A-Za-z][\w]{0,9})(?::(\d+)(?::(\d+))?|\((\d+)(?:,\s*(\d+))?\)|,? on line (\d+))?/g;

const URL_BEFORE = /[A-Za-z][A-Za-z0-9+.-]*:\/\/\S*$/;

export interface LinkCandidate {
  /** Index of the match in the row's text, and its length. */
  start: number;
  length: number;
  path: string;
  line: number | null;
  col: number | null;
}

/** The file-path candidates of one row's text, skipping those that continue a URL. */
export function fileLinkCandidates(text: string): LinkCandidate[] {
  const out: LinkCandidate[] = [];
  for (const m of text.matchAll(FILE_LINK)) {
    const start = m.index ?? 0;
    if (URL_BEFORE.test(text.slice(0, start))) continue;
    const num = (s: string | undefined) => (s === undefined ? null : Number(s));
    out.push({
      start,
      length: m[0].length,
      path: m[1],
      line: num(m[2] ?? m[4] ?? m[6]),
      col: num(m[3] ?? m[5]),
    });
  }
  return out;
}
