/** Go to definition: the providers, then the servers; one place opens, several open the places popup. */
import type { EditorView } from "@codemirror/view";
import { showToast } from "../../platform/dialogs/service";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { activeTextTab, openPath, quietLocations, recordLocation, seams } from "../../workbench";
import { documentIdentity } from "../editor/codemirror";
import { showPlaces, type Place } from "../icons";
import { providers } from "./providers";
import { clientsWith, hasLanguageServer, syncOfPath } from "./manager";
import { lineStarts, offsetToPosition, uriToPath } from "./uri";
import { findUsages, lineReader } from "./usages";

export interface Target {
  path: string;
  line: number;
  col: number;
}

/** The places of a definition answer: a Location, Locations or LocationLinks; non-file URIs dropped. */
export function answerPlaces(answer: unknown): Target[] {
  const list = Array.isArray(answer) ? answer : answer ? [answer] : [];
  const out: Target[] = [];
  for (const a of list as Record<string, unknown>[]) {
    const uri = (a?.targetUri ?? a?.uri) as unknown;
    const range = (a?.targetSelectionRange ?? a?.range) as { start?: { line?: number; character?: number } } | undefined;
    const path = typeof uri === "string" ? uriToPath(uri) : null;
    if (!path) continue;
    out.push({ path, line: (range?.start?.line ?? 0) + 1, col: (range?.start?.character ?? 0) + 1 });
  }
  return out;
}

/** An ignore pattern as an expression over the whole path, case ignored. */
export function ignoreExpression(pattern: string): RegExp {
  let re = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "*" && pattern[i + 1] === "*") {
      re += ".*";
      i++;
      if (pattern[i + 1] === "/") i++;
    } else if (c === "*") re += "[^/]*";
    else if (c === "?") re += "[^/]";
    else re += c.replace(/[.+^${}()|[\]\\]/g, "\\$&");
  }
  return new RegExp(`^${re}$`, "i");
}

/** Drops ignored places (unless all are), puts those in the project folder first and drops repeats. */
export function rankPlaces(places: readonly Target[], ignore: unknown, folder: string | null): Target[] {
  const patterns = (Array.isArray(ignore) ? ignore : []).filter((p): p is string => typeof p === "string" && p !== "").map(ignoreExpression);
  const kept = places.filter((p) => !patterns.some((re) => re.test(p.path.replace(/\\/g, "/"))));
  const list = kept.length ? kept : [...places];
  const inside = (p: Target) => !!folder && p.path.toLowerCase().startsWith(folder.replace(/[\\/]+$/, "").toLowerCase() + (folder.includes("\\") ? "\\" : "/"));
  const ordered = [...list.filter(inside), ...list.filter((p) => !inside(p))];
  const seen = new Set<string>();
  return ordered.filter((p) => {
    const key = `${p.path.toLowerCase()}\n${p.line}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Each place's folder shown from the parent of the places' common folder, with the first place's separator. */
export function placeFolders(paths: readonly string[]): string[] {
  if (!paths.length) return [];
  const sep = paths[0].includes("\\") && !paths[0].includes("/") ? "\\" : "/";
  const folders = paths.map((p) => p.split(/[\\/]/).slice(0, -1));
  let common = folders[0].length;
  for (const f of folders) {
    let i = 0;
    while (i < common && i < f.length && f[i].toLowerCase() === folders[0][i].toLowerCase()) i++;
    common = i;
  }
  const from = Math.max(0, common - 1);
  return folders.map((f) => f.slice(from).join(sep));
}

/** Records where the cursor is, opens the place and records where it landed. */
export async function navigate(view: EditorView, place: Target): Promise<void> {
  const tab = activeTextTab();
  if (tab) recordLocation({ tabId: tab.id, path: tab.doc.path, pos: view.state.selection.main.head }, true);
  quietLocations(800);
  const line = place.line || 1;
  const col = place.col || 1;
  const opened = await openPath(place.path, { line, col });
  if (opened?.kind !== "text" || !opened.doc.loaded) return;
  const text = opened.doc.text();
  const starts = lineStarts(text);
  const at = starts[Math.min(line, starts.length) - 1];
  const end = line < starts.length ? starts[line] - 1 : text.length;
  recordLocation({ tabId: opened.id, path: opened.doc.path, pos: Math.min(at + col - 1, end) }, true);
}

/** `zova.gotoDefinition` at a position (the cursor by default). */
export async function gotoDefinition(view: EditorView, pos = view.state.selection.main.head): Promise<void> {
  const identity = view.state.facet(documentIdentity);
  let places: Target[] = [];
  for (const p of providers) {
    if (!p.definition) continue;
    const got = await p.definition(identity, view.state, pos).catch(() => null);
    if (got?.length) {
      places = got.map((p) => ({ path: p.path, line: p.line, col: p.col ?? 1 }));
      break;
    }
  }
  const doc = syncOfPath(identity.path);
  if (!places.length && doc) {
    for (const { client, uri, text } of clientsWith(doc, "definitionProvider")) {
      try {
        const answer = await client.request("textDocument/definition", { textDocument: { uri }, position: offsetToPosition(text, pos) }, { timeout: 8000 });
        places = answerPlaces(answer);
        if (places.length) break;
      } catch {
        // Another server may know.
      }
    }
  }
  if (!places.length) {
    const covered = providers.some((p) => p.covers?.(identity));
    if ((doc && hasLanguageServer(doc)) || covered) showToast(translate("lsp.noDefinition"), "info", { timeout: 2500 });
    else showToast(translate("lsp.noServer"), "info", { timeout: 10000 });
    return;
  }
  const here = identity.path;
  if (places.length === 1 && here && places[0].path.toLowerCase() === here.toLowerCase() && places[0].line === view.state.doc.lineAt(pos).number) {
    await findUsages(view, pos);
    return;
  }
  const folder = identity.path ? (seams.rootFolders().find((f) => identity.path!.toLowerCase().startsWith(f.toLowerCase())) ?? null) : null;
  const ranked = rankPlaces(places, currentSettings.value.zova_ignore, folder);
  if (ranked.length === 1) {
    await navigate(view, ranked[0]);
    return;
  }
  const coords = view.coordsAtPos(pos);
  const read = lineReader();
  const where = placeFolders(ranked.map((p) => p.path));
  const shown: Place[] = await Promise.all(ranked.map(async (p, i) => ({ ...p, text: await read(p.path, p.line), where: where[i] })));
  showPlaces({
    x: coords ? coords.left : 200,
    y: coords ? coords.bottom + 4 : 200,
    title: translate("lsp.definitions"),
    places: shown,
    choose: (place) => void navigate(view, place),
  });
}
