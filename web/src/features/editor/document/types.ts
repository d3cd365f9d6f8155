/** The shapes a text document shares with the editor engine, below both of them. */

import type { DocumentFormat, RemoteRef } from "../../../workbench";

export type { DocumentFormat, RemoteRef };

/** What unloading keeps: the selection and the bookmarks. */
export interface Kept {
  selection: { anchor: number; head: number }[];
  main: number;
  bookmarks: readonly number[];
}

/** What the engine reads of a document to configure its editor. */
export interface EngineDocument {
  readonly path: string | null;
  readonly remote: RemoteRef | null;
  readonly language: string;
  readonly format: DocumentFormat;
  readonly readonly: boolean;
  readonly wrap: boolean | null;
  readonly infoColumns: boolean;
}
