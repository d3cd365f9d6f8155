/**
 * The release notes of one version, picked out of the site's changelog page. The page is
 * parsed into an inert document (no script runs, nothing loads) and only its text is kept:
 * the dialog writes the runs as text nodes, so the page's markup never enters ours.
 */

export interface Run {
  text: string;
  bold?: boolean;
  /** Inline code: the page's `code` or `kbd`. */
  zova?: boolean;
}

export interface NotesGroup {
  title: string;
  items: Run[][];
}

export interface ReleaseNotes {
  version: string;
  date: string;
  groups: NotesGroup[];
}

const TEXT_NODE = 3;
const ELEMENT_NODE = 1;

function runsOf(node: Node, bold: boolean, out: Run[]): void {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === TEXT_NODE) {
      const text = (child.textContent ?? "").replace(/\s+/g, " ");
      if (text !== "") out.push(bold ? { text, bold } : { text });
    } else if (child.nodeType === ELEMENT_NODE) {
      const tag = (child as Element).localName;
      if (tag === "code" || tag === "kbd") out.push(bold ? { text: child.textContent ?? "", zova: true, bold } : { text: child.textContent ?? "", zova: true });
      else runsOf(child, bold || tag === "b" || tag === "strong", out);
    }
  }
}

/** Runs of an element, neighbours with the same flags joined. */
export function elementRuns(element: Element): Run[] {
  const raw: Run[] = [];
  runsOf(element, false, raw);
  const joined: Run[] = [];
  for (const run of raw) {
    const last = joined.at(-1);
    if (last && !!last.bold === !!run.bold && !!last.zova === !!run.zova) last.text += run.text;
    else joined.push({ ...run });
  }
  return joined;
}

function itemRuns(li: Element): Run[] {
  const runs = elementRuns(li);
  if (runs.length > 0) {
    runs[0].text = runs[0].text.replace(/^\s+/, "");
    const last = runs[runs.length - 1];
    last.text = last.text.replace(/\s+$/, "");
  }
  return runs.filter((r) => r.text !== "");
}

export function parseReleaseNotes(page: string, version: string): ReleaseNotes | null {
  const doc = new DOMParser().parseFromString(page, "text/html");
  const root = doc.getElementById(`v${version}`);
  if (!root) return null;
  const date = (root.querySelector(".release__date")?.textContent ?? "").trim();
  const groups: NotesGroup[] = [];
  for (const child of Array.from(root.children)) {
    const tag = child.localName;
    if (tag === "h3") groups.push({ title: (child.textContent ?? "").trim(), items: [] });
    else if (tag === "ul" || tag === "ol") {
      if (groups.length === 0) groups.push({ title: "", items: [] });
      const group = groups[groups.length - 1];
      for (const li of Array.from(child.children)) {
        if (li.localName !== "li") continue;
        const runs = itemRuns(li);
        if (runs.length > 0) group.items.push(runs);
      }
    }
  }
  return groups.length > 0 ? { version, date, groups } : null;
}

/** The system and its architecture as the web view's user agent tells them. */
export function systemText(ua: string): string {
  const system = ua.includes("Windows") ? "Windows" : ua.includes("Mac OS X") || ua.includes("Macintosh") ? "macOS" : ua.includes("Linux") ? "Linux" : "?";
  const arch = /arm64|aarch64/i.test(ua) ? "ARM64" : /x64|x86_64|Win64|WOW64|amd64/i.test(ua) ? "x64" : "";
  return arch ? `${system} ${arch}` : system;
}

/** The web engine and its version, or the empty text. */
export function engineText(ua: string): string {
  const edge = /Edg\/([\d.]+)/.exec(ua);
  if (edge) return `WebView2 ${edge[1]}`;
  const webkit = /AppleWebKit\/([\d.]+)/.exec(ua);
  return webkit ? `WebKit ${webkit[1]}` : "";
}

/** The copied details: product and version, core, system, and the engine when known. */
export function aboutLines(
  facts: { app: string; core: string; system: string; engine: string },
  translate: (key: string) => string,
): string {
  const lines = [`Kiv Zova ${facts.app}`, `${translate("about.core")}: ${facts.core}`, `${translate("about.system")}: ${facts.system}`];
  if (facts.engine) lines.push(facts.engine);
  return lines.join("\n");
}
