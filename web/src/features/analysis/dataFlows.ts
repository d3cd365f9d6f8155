/**
 * The analysis's database and queue views: the tables, a query and its pages, a table's structure, the
 * queues. Knows nothing of sections, the console or how the target was found.
 */
import type { View } from "./report";
import type { FlowContext } from "./services";

export function createDataFlows(c: FlowContext, go: (view: View) => void) {
  const { s, analysis } = c;
  let lastQueryJob: string | null = null;
  let structureLoading: string | null = null;

  async function loadTables(): Promise<void> {
    if (!(await c.ensureRunnable())) return;
    analysis.data.loading = true;
    analysis.data.error = null;
    try {
      const answer = await c.bridge("tables");
      analysis.data.tables = Array.isArray(answer.tables) ? answer.tables : [];
      analysis.data.driver = String(answer.driver ?? "");
      analysis.data.database = String(answer.database ?? "");
    } catch (error) {
      analysis.data.error = c.textOf(error);
    } finally {
      analysis.data.loading = false;
    }
  }

  async function query(options: { table?: string | null; sql?: string; offset?: number } = {}): Promise<void> {
    if (!(await c.ensureRunnable())) return;
    if (lastQueryJob) void s.cancel(lastQueryJob).catch(() => undefined);
    const job = c.newJobId();
    lastQueryJob = job;
    analysis.data.running = true;
    analysis.data.queryError = null;
    const offset = options.offset ?? 0;
    const params = options.table ? { table: options.table, offset, limit: 100 } : { sql: options.sql ?? analysis.data.sql, offset, limit: 100 };
    try {
      const answer = await c.bridge("query", params, job);
      const shown = analysis.data.result;
      if (offset > 0 && shown) analysis.data.result = { ...answer, rows: [...(shown.rows ?? []), ...(answer.rows ?? [])] };
      else {
        analysis.data.result = answer;
        analysis.data.sql = String(answer.sql ?? analysis.data.sql);
      }
    } catch (error) {
      analysis.data.queryError = c.textOf(error);
    } finally {
      analysis.data.running = false;
    }
  }

  async function openTable(table: string, tab?: "data" | "structure"): Promise<void> {
    if (tab) analysis.data.tab = tab;
    analysis.data.table = table;
    analysis.data.structure = null;
    analysis.data.result = null;
    if (analysis.view.kind === "data") analysis.view = { kind: "data", table };
    else go({ kind: "data", table });
    if (analysis.data.tab === "structure") void loadStructure(table);
    await query({ table });
  }

  async function loadStructure(table: string): Promise<void> {
    if (structureLoading === table) return;
    if (!(await c.ensureRunnable())) return;
    structureLoading = table;
    try {
      const answer = await c.bridge("columns", { table });
      if (analysis.data.table === table) analysis.data.structure = answer;
    } catch (error) {
      if (analysis.data.table === table) analysis.data.structure = { error: c.textOf(error) };
    } finally {
      if (structureLoading === table) structureLoading = null;
    }
  }

  async function loadQueues(): Promise<void> {
    if (!(await c.ensureRunnable())) return;
    analysis.queuesLoading = true;
    analysis.queuesError = null;
    try {
      analysis.queues = await c.bridge("queues");
    } catch (error) {
      analysis.queuesError = c.textOf(error);
    } finally {
      analysis.queuesLoading = false;
    }
  }

  return { loadTables, query, openTable, loadStructure, loadQueues };
}
