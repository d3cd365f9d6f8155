/**
 * The reactive state of a window's analysis: the target, its report, what was read live, the views.
 * Holds no operation; knows nothing of the backend or of how the state is filled.
 */
import { reactive } from "vue";
import type { Candidate, ConsoleRun, Obj, Report, SectionItem, View } from "./report";

/** The data view's state as a fresh target starts it. */
export const initialData = () => ({
  tables: null as Obj[] | null,
  driver: "",
  database: "",
  loading: false,
  error: null as string | null,
  table: null as string | null,
  sql: "",
  result: null as Obj | null,
  running: false,
  queryError: null as string | null,
  structure: null as Obj | null,
  tab: "data" as "data" | "structure",
});

export function createAnalysisState() {
  return reactive({
    target: null as Candidate | null,
    candidates: [] as Candidate[],
    report: null as Report | null,
    loading: false,
    error: null as string | null,
    missed: null as string | null,
    view: { kind: "overview" } as View,
    history: [] as View[],
    showEmpty: false,
    php: null as Obj | null,
    phpLoading: false,
    phpError: null as string | null,
    run: { php: "", runAs: null as string | null, decided: false },
    info: null as Obj | null,
    infoLoading: false,
    infoError: null as string | null,
    live: {} as Record<string, { items?: SectionItem[]; error?: string; at: number }>,
    liveLoading: {} as Record<string, boolean>,
    source: {} as Record<string, "static" | "live">,
    model: {} as Record<string, { loading?: boolean; data?: Obj; error?: string }>,
    console: { runs: [] as ConsoleRun[], input: "", history: [] as string[] },
    data: initialData(),
    queues: null as Obj | null,
    queuesLoading: false,
    queuesError: null as string | null,
    filters: {} as Record<string, string>,
    sorts: {} as Record<string, { field: string; desc: boolean } | null>,
  });
}

export type AnalysisState = ReturnType<typeof createAnalysisState>;
