/**
 * The link provider that underlines existing file paths in a local view's output and opens them.
 * Knows nothing of the backend terminal's run, the marks or the panel beyond `ViewHost`.
 */
import type { ILink } from "@xterm/xterm";
import { backend } from "../../../platform/backend";
import { fileLinkCandidates, resolveTerminalPath } from "./marks";
import { host, isWindows, type TerminalView } from "./registry";

export function fileLinks(view: TerminalView) {
  return {
    provideLinks(y: number, callback: (links: ILink[] | undefined) => void): void {
      const line = view.term.buffer.active.getLine(y - 1);
      if (!line) return callback(undefined);
      // String index -> cell column: wide characters take two cells but one place in the text.
      const cellOf: number[] = [];
      let text = "";
      for (let x = 0; x < line.length; x++) {
        const cell = line.getCell(x);
        if (!cell || cell.getWidth() === 0) continue;
        const chars = cell.getChars() || " ";
        for (let i = 0; i < chars.length; i++) cellOf.push(x);
        text += chars;
      }
      const candidates = fileLinkCandidates(text.replace(/\s+$/, ""));
      if (candidates.length === 0) return callback(undefined);
      const tab = view.tab;
      const place = { pathStyle: tab.pathStyle, profile: tab.profile, windows: isWindows() };
      const folder = tab.cwdNow ?? tab.cwd ?? host.firstProjectFolder();
      const paths = candidates.map((c) => resolveTerminalPath(c.path, place, folder));
      backend
        .fsExists(paths)
        .then((answer) => {
          const found = Array.isArray(answer) ? answer : [];
          const links: ILink[] = [];
          candidates.forEach((c, i) => {
            if (found[i] !== false) return;
            links.push({
              range: { start: { x: cellOf[c.start] + 1, y }, end: { x: cellOf[c.start + c.length - 1] + 1, y } },
              text: text.slice(c.start, c.start + c.length),
              decorations: { underline: true, pointerCursor: true },
              activate: (event) => {
                if (event.ctrlKey || event.metaKey) host.openFile(paths[i], c.line, c.col);
              },
            });
          });
          callback(links.length > 0 ? links : undefined);
        })
        .catch(() => callback(undefined));
    },
  };
}
