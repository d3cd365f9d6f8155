/**
 * The interface's font list, started at the first family the system has. The web view
 * spends about 15 ms of the page's first layout on each family of a list that it cannot
 * find, and the families before the first one it finds never draw a character, so the list
 * from that family on draws the same text. Settled before the first layout.
 */
import { isFramework } from "../../framework/core";
import { backend } from "../backend";

/**
 * The generic families, which the web view resolves without looking them up. Not system-ui:
 * this web view looks that one up like a named family, and misses it.
 */
const GENERIC = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy"]);

/** The families of a CSS font list as written, quotes kept. */
export function splitFamilies(list: string): string[] {
  const out: string[] = [];
  let current = "";
  let quote = "";
  for (const ch of list) {
    if (quote) {
      current += ch;
      if (ch === quote) quote = "";
    } else if (ch === '"' || ch === "'") {
      current += ch;
      quote = ch;
    } else if (ch === ",") {
      out.push(current.trim());
      current = "";
    } else {
      current += ch;
    }
  }
  out.push(current.trim());
  return out.filter((f) => f !== "");
}

/** A family's name: without its quotes, a bare name's spaces as one. */
function familyName(family: string): string {
  const q = family[0];
  if ((q === '"' || q === "'") && family.endsWith(q) && family.length >= 2) return family.slice(1, -1);
  return family.split(/\s+/).join(" ");
}

/** The named families a list starts with, up to its first generic one. */
export function leadingNamed(families: string[]): string[] {
  const at = families.findIndex((f) => GENERIC.has(f.toLowerCase()));
  return (at < 0 ? families : families.slice(0, at)).map(familyName);
}

/**
 * The list from the first of its leading named families that the system has (`found`, an
 * index into them; null when none is), or null when it stays as it is.
 */
export function listFrom(families: string[], found: number | null): string[] | null {
  const named = leadingNamed(families).length;
  if (found !== null && !(Number.isInteger(found) && found >= 0 && found < named)) return null;
  const start = found ?? named;
  return start > 0 && start < families.length ? families.slice(start) : null;
}

/** Once the page's style sheets are in: the first script may run before them. */
function styleSheetsLoaded(): Promise<void> {
  const pending = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((l) => !l.sheet);
  return Promise.all(
    pending.map(
      (link) =>
        new Promise<void>((resolve) => {
          link.addEventListener("load", () => resolve(), { once: true });
          link.addEventListener("error", () => resolve(), { once: true });
        }),
    ),
  ).then(() => {});
}

/**
 * Settles the list, waiting at most `ms` for it: a system whose font caches are being
 * rebuilt answers late, and a list settled after the first layout still draws the same.
 * Never fails.
 */
export function settleUiFontWithin(ms: number): Promise<void> {
  const settled = settleUiFont().catch(() => {});
  return Promise.race([settled, new Promise<void>((resolve) => setTimeout(resolve, ms))]);
}

/** Asks the backend which family of `--font-ui` the system has and starts the list there. */
export async function settleUiFont(root: HTMLElement = document.documentElement): Promise<void> {
  if (!isFramework()) return;
  await styleSheetsLoaded();
  const families = splitFamilies(getComputedStyle(root).getPropertyValue("--font-ui"));
  const named = leadingNamed(families);
  if (!named.length) return;
  const found = await backend.uiFontFamily(named);
  const list = listFrom(families, found);
  if (list) root.style.setProperty("--font-ui", list.join(", "));
}
