/**
 * The shapes of an analysis: the candidates, the report and its sections, the panel's views and console runs.
 * Only types and limits; knows nothing of the flows, the backend or the views.
 */
import type { Localized } from "../../base/localized";

/** The rows a section list shows at the most. */
export const MAX_ROWS = 2000;

/** A record as the backend answers it, read field by field. */
export type Obj = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

export type { Localized };

export interface Candidate {
  connection: string | null;
  root: string;
  pkg: string;
}
export interface SectionItem {
  name: string;
  path?: string;
  line?: number;
  fields?: Record<string, string | string[]>;
}
export interface Column {
  field: string;
  label?: Localized;
  kind?: string;
}
export interface Section {
  id: string;
  name: Localized;
  icon?: string;
  group?: string;
  items: SectionItem[];
  columns?: Column[];
  error?: string | null;
  truncated?: boolean;
  live?: { action?: string; mode?: string; label?: Localized; columns?: Column[]; detail?: string; panel?: string } | null;
}
export interface Report {
  name?: Localized;
  version?: string;
  files?: number;
  read?: number;
  truncated?: boolean;
  warnings?: { level: string; message: Localized; count?: number }[];
  facts?: { id: string; label: Localized; text?: Localized; value?: unknown }[];
  sections?: Section[];
  actions?: { group: string; args: string[]; label?: Localized; confirm?: boolean; danger?: boolean }[];
  runtime?: { kind?: string; bridge?: string; program?: string; features?: string[]; console?: string[]; consoleName?: string; placeholder?: Localized } | null;
}
export type View =
  | { kind: "overview" }
  | { kind: "choose" }
  | { kind: "section"; id: string }
  | { kind: "item"; section: string; name: string }
  | { kind: "console" }
  | { kind: "data"; table?: string | null }
  | { kind: "queues" };
export interface ConsoleRun {
  id: string;
  args: string[];
  label: string;
  result: { status?: number | null; stdout?: string; stderr?: string; ms?: number; stopped?: boolean; command?: string } | null;
  error: string | null;
  startedAt: number;
  /** What the command printed so far, while it runs. */
  live: { stdout: string; stderr: string };
}
