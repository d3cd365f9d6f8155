/**
 * Opening compare tabs (text, large-file, folders), the compare actions each view registers
 * and the status text each shows. One open tab per pair of sides.
 */
import { reactive } from "vue";
import { activateTab, allTabs, openCompareTab } from "../../workbench";
import type { CompareTab } from "../../workbench";
import { captionsFor, compareTitle } from "./diff";
import { lastComponent, samePath, sideFromPath } from "./sides";
import type { TextSide } from "./sides";

export interface CompareActions {
  next(): void;
  previous(): void;
  copyToRight(): void;
  copyToLeft(): void;
}

/** By compare tab id (or "sync"). */
export const compareActions = new Map<string, CompareActions>();
/** The status text of each compare tab, by tab id. */
export const compareStatus = reactive(new Map<string, string>());

export interface TextSpec {
  mode: "text";
  left: TextSide;
  right: TextSide;
  captions: [string, string] | null;
}

export interface PathSpec {
  mode: "large" | "folders";
  left: string;
  right: string;
}

function sameSide(a: TextSide | string, b: TextSide | string): boolean {
  if (typeof a === "string" || typeof b === "string") return typeof a === "string" && typeof b === "string" && samePath(a, b);
  if (a.path !== null || b.path !== null) return samePath(a.path, b.path);
  return a.label === b.label;
}

function existing(mode: string, left: TextSide | string, right: TextSide | string): CompareTab | null {
  for (const t of allTabs()) {
    if (t.kind !== "compare" || t.spec.mode !== mode) continue;
    const s = t.spec as unknown as TextSpec | PathSpec;
    if (sameSide(s.left, left) && sameSide(s.right, right)) return t;
  }
  return null;
}

/** Opens (or activates) a text compare; captions default to the differing folders of two same-named files. */
export function openTextCompare(left: TextSide, right: TextSide, captions: [string, string] | null = null): CompareTab {
  const found = existing("text", left, right);
  if (found) {
    activateTab(found.id);
    return found;
  }
  let caps = captions;
  if (!caps && left.name === right.name && left.path && right.path) caps = captionsFor(left.path, right.path);
  const spec: TextSpec = { mode: "text", left, right, captions: caps };
  return openCompareTab(spec as unknown as CompareTab["spec"], compareTitle(left.name, right.name, caps));
}

function openPathCompare(mode: "large" | "folders", left: string, right: string): CompareTab {
  const found = existing(mode, left, right);
  if (found) {
    activateTab(found.id);
    return found;
  }
  const a = lastComponent(left);
  const b = lastComponent(right);
  const caps = a === b ? captionsFor(left, right) : null;
  const spec: PathSpec = { mode, left, right };
  return openCompareTab(spec as unknown as CompareTab["spec"], compareTitle(a, b, caps));
}

export const openLargeCompare = (left: string, right: string) => openPathCompare("large", left, right);
export const openFolderCompare = (left: string, right: string) => openPathCompare("folders", left, right);

/** Compares two files: a text compare, or the large-file compare when either is large. */
export async function compareFiles(left: string, right: string): Promise<void> {
  const [a, b] = await Promise.all([sideFromPath(left), sideFromPath(right)]);
  if (a === null || b === null) return;
  if (a === "large" || b === "large") openLargeCompare(left, right);
  else openTextCompare(a, b);
}
