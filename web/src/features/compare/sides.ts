/**
 * The sides of a text compare and where they come from: an open tab, a text (clipboard,
 * saved version, HEAD, a history version) or a path read with the large-file limits.
 */
import { backend } from "../../platform/backend";
import type { Fingerprint } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { remoteAddress, remoteConnections, splitRemote, tabForPath } from "../../workbench";
import type { TextTab } from "../../workbench";
import { ensureTabText } from "../editor";

export interface TextSide {
  path: string | null;
  label: string;
  name: string;
  text: string;
  size: number | null;
  modified: number | null;
  fingerprint: Fingerprint | null;
  encoding: string;
  bom: boolean;
  lineEnding: string;
  readonly: boolean;
  tabId: string | null;
}

/** What a path gives: a side, the marker of a large file, or nothing (a toast said why). */
export type Loaded = TextSide | "large" | null;

const MB = 1024 * 1024;
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The editors hold line feeds only; a side's own line ending is written back at save. */
export const lfText = (text: string) => text.replace(/\r\n?/g, "\n");

export function lastComponent(path: string): string {
  return path.split(/[\\/]/).filter((p) => p !== "").pop() ?? path;
}

function remoteLabel(path: string): string {
  const where = splitRemote(path);
  if (!where) return path;
  const r = remoteConnections()?.record(where.connection);
  return `${r?.name || r?.host || where.connection}:${where.path}`;
}

/** The side of an open, loaded text tab; no tab binding (the compare keeps its own text). */
export function sideFromTab(tab: TextTab): TextSide {
  const d = tab.doc;
  const path = d.remote ? remoteAddress(d.remote.connection, d.remote.path) : d.path;
  return {
    path,
    label: d.remote ? `${d.remote.name}:${d.remote.path}` : d.path ?? d.name,
    name: d.name,
    text: d.text(),
    size: d.fingerprint?.size ?? null,
    modified: d.fingerprint?.modified ?? null,
    fingerprint: d.fingerprint ?? null,
    encoding: d.encoding || "utf-8",
    bom: d.bom,
    lineEnding: d.lineEnding || "lf",
    readonly: d.readonly,
    tabId: null,
  };
}

/** A read-only side holding a text. */
export function sideFromText(text: string, label: string, name: string): TextSide {
  return { path: null, label, name, text: lfText(text), size: null, modified: null, fingerprint: null, encoding: "utf-8", bom: false, lineEnding: "lf", readonly: true, tabId: null };
}

/** The side of a path: its loaded tab, else the file read with the large-file limits. */
export async function sideFromPath(path: string): Promise<Loaded> {
  const open = tabForPath(path);
  if (open?.kind === "large") return "large";
  if (open?.kind === "text" && (open.doc.loaded || (await ensureTabText(open)))) return sideFromTab(open);
  const name = lastComponent(path);
  const s = currentSettings.value;
  const limits = { maxBytes: num(s.large_file_threshold_mb, 32) * MB, maxLine: num(s.large_file_long_line_chars, 50000) };
  try {
    const where = splitRemote(path);
    const reply = where ? await backend.sshTextOpen(where.connection, where.path, limits) : await backend.textOpen(path, { ...limits, forceText: false });
    if (reply.kind === "large") return "large";
    if (reply.kind === "binary") {
      showToast(translate("compare.binary", { name }), "error", { timeout: 8000 });
      return null;
    }
    const fp = reply.fingerprint ?? null;
    return {
      path,
      label: where ? remoteLabel(path) : path,
      name: reply.name || name,
      text: lfText((reply as { text?: string }).text ?? ""),
      size: fp?.size ?? reply.size ?? null,
      modified: fp?.modified ?? null,
      fingerprint: fp,
      encoding: reply.encoding || "utf-8",
      bom: reply.bom === true,
      lineEnding: reply.lineEnding || "lf",
      // A server side is written back over SFTP, unless its connection is marked read-only.
      readonly: reply.readonly === true || (where !== null && remoteConnections()?.record(where.connection)?.readOnly === true),
      tabId: null,
    };
  } catch (error) {
    showToast(translate("error.open", { name, detail: errorText(error) }), "error", { timeout: 8000 });
    return null;
  }
}

/** Path equality of the tabs: the same text, or the same after a trailing separator. */
export function samePath(a: string | null, b: string | null): boolean {
  if (a === null || b === null) return false;
  const trim = (p: string) => p.replace(/[\\/]+$/, "");
  return trim(a) === trim(b);
}
