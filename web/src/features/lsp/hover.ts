/** Hover documentation from the providers and, under `hover_docs`, the servers. */
import type { Extension } from "@codemirror/state";
import { EditorView, hoverTooltip, type Tooltip } from "@codemirror/view";
import { currentSettings } from "../../platform/settings";
import { documentIdentity } from "../editor/codemirror";
import { clientsWith, hasLanguageServer, syncOfPath } from "./manager";
import { renderMarkdown } from "../../platform/markdown";
import { modifierHeld, providers } from "./providers";
import { lineStarts, offsetToPosition, positionToOffset } from "./uri";


const escapePlain = (text: string) => text.replace(/[\\`*_[\]#]/g, (c) => "\\" + c);

/** The Markdown of a hover's `contents`. */
export function hoverMarkdown(contents: unknown): string {
  if (contents === null || contents === undefined) return "";
  if (typeof contents === "string") return contents;
  if (Array.isArray(contents))
    return contents
      .map(hoverMarkdown)
      .filter((t) => t.trim() !== "")
      .join("\n\n---\n\n");
  const c = contents as { kind?: unknown; language?: unknown; value?: unknown };
  const value = typeof c.value === "string" ? c.value : "";
  if (c.kind === "plaintext") return escapePlain(value);
  if (typeof c.language === "string") return "```" + c.language + "\n" + value + "\n```";
  return value;
}

const onlyAny = (md: string) => /^\s*```[^\n]*\n\s*any\s*\n```\s*$/.test(md);

export async function serverHover(doc: ReturnType<typeof syncOfPath>, pos: number): Promise<{ md: string; from: number; to: number } | null> {
  if (!doc) return null;
  const clients = clientsWith(doc, "hoverProvider");
  if (!clients.length) return null;
  const answers = await Promise.all(
    clients.map(async ({ client, uri, text }) => {
      try {
        const r = (await client.request("textDocument/hover", { textDocument: { uri }, position: offsetToPosition(text, pos) }, { timeout: 5000 })) as { contents?: unknown; range?: { start: unknown; end: unknown } } | null;
        return r ? { md: hoverMarkdown(r.contents), range: r.range, text } : null;
      } catch {
        return null;
      }
    }),
  );
  const kept = answers.filter((a): a is NonNullable<typeof a> => !!a && a.md.trim() !== "" && !onlyAny(a.md));
  if (!kept.length) return null;
  let from = pos;
  let to = pos;
  for (const a of kept) {
    if (!a.range) continue;
    const starts = lineStarts(a.text);
    from = positionToOffset(a.text, a.range.start as never, starts);
    to = positionToOffset(a.text, a.range.end as never, starts);
  }
  return { md: kept.map((a) => a.md).join("\n\n---\n\n"), from, to };
}

/** The hover tooltip of every editor. */
export function hoverExtension(): Extension {
  return hoverTooltip(
    async (view, pos): Promise<Tooltip | null> => {
      const mode = currentSettings.value.hover_docs ?? "ctrl";
      if (mode === "never") return null;
      const identity = view.state.facet(documentIdentity);
      const doc = syncOfPath(identity.path);
      const askServers = (mode === "always" || (mode === "ctrl" && modifierHeld())) && !!doc && hasLanguageServer(doc);
      const fromProviders = (async () => {
        for (const p of providers) {
          if (!p.hover) continue;
          const a = await p.hover(identity, view.state, pos).catch(() => null);
          if (a) return a;
        }
        return null;
      })();
      const [provided, served] = await Promise.all([fromProviders, askServers ? serverHover(doc, pos) : Promise.resolve(null)]);
      if (!provided && !served) return null;
      const from = provided ? provided.from : served!.from;
      const to = provided ? provided.to : served!.to;
      return {
        pos: from,
        end: to,
        above: true,
        create: () => {
          const dom = document.createElement("div");
          dom.className = "cm-lsp-tooltip";
          if (provided) dom.appendChild(provided.dom());
          if (provided && served) dom.appendChild(document.createElement("hr"));
          if (served) dom.appendChild(renderMarkdown(served.md));
          return { dom };
        },
      };
    },
    { hoverTime: 350, hideOnChange: true },
  );
}

/** The tooltips' look. */
export const tooltipTheme = EditorView.baseTheme({
  ".cm-tooltip .cm-lsp-tooltip": {
    maxWidth: "min(720px, 80vw)",
    maxHeight: "45vh",
    overflow: "auto",
    padding: "8px 12px",
    fontFamily: "var(--font-ui)",
    fontSize: "max(13px, calc(var(--editor-font-size, 14px) * 0.78))",
    lineHeight: "1.45",
  },
  ".cm-tooltip:has(.cm-lsp-tooltip)": { border: "1px solid var(--ui-border)", borderRadius: "6px", background: "var(--ui-bg-raised, inherit)", color: "var(--ui-text, inherit)" },
  ".cm-lsp-tooltip p": { margin: "0 0 6px" },
  ".cm-lsp-tooltip p:last-child, .cm-lsp-doc p:last-child": { marginBottom: "0" },
  ".cm-lsp-sig__line": { fontFamily: "var(--font-zova)", color: "var(--ui-text-muted, inherit)", whiteSpace: "pre-wrap" },
  ".cm-lsp-sig__line--active": { color: "var(--ui-text, inherit)" },
  ".cm-lsp-sig__param": { fontWeight: "700", textDecoration: "underline", color: "var(--ui-accent, inherit)" },
  ".cm-lsp-sig__doc": { marginTop: "6px", paddingTop: "6px", borderTop: "1px solid var(--ui-border)" },
  ".cm-tooltip.cm-completionInfo:has(.cm-lsp-doc)": { maxWidth: "min(560px, 50vw)", padding: "8px 12px" },
  ".cm-lsp-doc": {
    fontFamily: "var(--font-ui)",
    fontSize: "max(13px, calc(var(--editor-font-size, 14px) * 0.78))",
    lineHeight: "1.45",
    maxHeight: "45vh",
    overflow: "auto",
  },
  ".cm-lsp-doc p": { margin: "0 0 6px" },
  ".cm-lsp-doc .md-code, .cm-lsp-doc code": { fontFamily: "var(--font-zova)" },
  ".cm-lsp-doc .md-code": { margin: "0 0 6px", whiteSpace: "pre-wrap" },
  ".cm-lsp-tooltip .md-heading": { fontWeight: "600" },
  ".cm-lsp-tooltip .md-code, .cm-lsp-tooltip code": { fontFamily: "var(--font-zova)" },
  ".cm-lsp-tooltip .md-code": { margin: "0 0 6px", whiteSpace: "pre-wrap" },
  ".cm-lsp-tooltip hr": { border: "none", borderTop: "1px solid var(--ui-border)", margin: "6px 0" },
  ".cm-lsp-tooltip .md-table table": { borderCollapse: "collapse" },
  ".cm-lsp-tooltip .md-table td, .cm-lsp-tooltip .md-table th": { border: "1px solid var(--ui-border)", padding: "2px 6px" },
});
