/**
 * Where the breadcrumbs take their symbols (the editor's outline) and problem counts (the
 * language servers). Reactive: the language servers' client comes after the window shows.
 */
import { shallowReactive } from "vue";
import type { TextTab } from "./types";

export interface CrumbSymbol {
  name: string;
  kind: string | number;
  /** Offset of the symbol in the document. */
  at: number;
}

export const breadcrumbSources: {
  /** The chain of symbols enclosing the cursor, outermost first. */
  symbols: ((tab: TextTab, cursor: number) => CrumbSymbol[]) | null;
  /** The diagnostics counts of the tab's file, or null when none are known. */
  problems: ((tab: TextTab) => { errors: number; warnings: number; infos: number } | null) | null;
  /** Whether the tab's language has a language server. */
  hasServer: ((tab: TextTab) => boolean) | null;
  /** Whether every language server of the tab's file has failed (reactive on the servers' status). */
  serverFailed: ((tab: TextTab) => boolean) | null;
  /** Moves the group's editor to a symbol (centred, focused). */
  reveal: ((tab: TextTab, groupId: string, symbol: CrumbSymbol) => void) | null;
} = shallowReactive({ symbols: null, problems: null, hasServer: null, serverFailed: null, reveal: null });
