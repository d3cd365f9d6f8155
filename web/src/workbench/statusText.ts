/** Texts of the status bar that follow from data alone: encodings and the path parts. */
import { translate } from "../platform/texts";
import type { Tab } from "./tabs/types";
import { splitRemote } from "./tabs/store";

/** A row's `label` is the encoding's own name; a `key` names a text of the tables instead. */
export interface EncodingRow {
  encoding: string;
  bom: boolean;
  label: string;
  key?: string;
}

export const ENCODINGS: readonly EncodingRow[] = [
  { encoding: "utf-8", bom: false, label: "UTF-8" },
  { encoding: "utf-8", bom: true, label: "UTF-8 BOM", key: "status.encoding.utf8Bom" },
  { encoding: "utf-16le", bom: true, label: "UTF-16 LE" },
  { encoding: "utf-16be", bom: true, label: "UTF-16 BE" },
  { encoding: "windows-1252", bom: false, label: "Windows-1252" },
  { encoding: "iso-8859-1", bom: false, label: "ISO-8859-1" },
  { encoding: "iso-8859-15", bom: false, label: "ISO-8859-15" },
];

export const rowLabel = (row: EncodingRow) => (row.key ? translate(row.key) : row.label);

/** The label of a text document's encoding; the BOM only matters for UTF-8. */
export function encodingLabel(encoding: string, bom: boolean): string {
  const enc = encoding.toLowerCase();
  const row = ENCODINGS.find((r) => r.encoding === enc && (enc !== "utf-8" || r.bom === bom));
  return row ? rowLabel(row) : encoding.toUpperCase();
}

export const LARGE_ENCODINGS = ["utf-8", "windows-1252", "iso-8859-1", "iso-8859-15"] as const;

export function largeEncodingLabel(encoding: string, bom: boolean): string {
  if (encoding.toLowerCase() === "utf-8" && bom) return encodingLabel("utf-8", true);
  return encodingLabel(encoding, false);
}

const split = (path: string) => path.split(/[\\/]/).filter((p) => p !== "");

/** The path of the active tab as parts: the project folder's name and the rest, or the whole path. */
export function pathParts(
  tab: Tab,
  folders: readonly string[],
  connection: (id: string) => { name?: string; host?: string } | null,
): string[] {
  if (tab.kind === "text" && tab.doc.remote) return [tab.doc.remote.name, ...split(tab.doc.remote.path)];
  const path = tab.kind === "text" ? tab.doc.path : tab.kind === "large" ? tab.info.path : null;
  if (path === null) return tab.kind === "text" ? [tab.title] : [];
  const remote = splitRemote(path);
  if (remote) {
    const record = connection(remote.connection);
    return [record?.name || record?.host || remote.connection, ...split(remote.path)];
  }
  const lower = path.toLowerCase();
  for (const folder of folders) {
    const f = folder.toLowerCase().replace(/[\\/]+$/, "");
    if (lower === f || lower.startsWith(`${f}/`) || lower.startsWith(`${f}\\`)) {
      const name = split(folder).pop() ?? folder;
      return [name, ...split(path.slice(f.length))];
    }
  }
  return split(path);
}
