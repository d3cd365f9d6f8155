/**
 * The batch tools: saved command batches and their logs, and running one in a terminal step by
 * step while waiting for its end. Knows nothing of single commands or persistent sessions.
 */
import { newTerminal, cursorLine, type TerminalTab } from "../../terminal";
import { batchLogText, batchRuns, batchStore, isExists, loadBatchStore, readBatchFile, saveNamedBatch, startBatch, writeAgentAudit, type BatchRun } from "../../batches";
import { parseBatch } from "../../../base/batch/parse";
import { booleanArg, optionalString, requiredString, tailTruncate, ToolError } from "../../../base/agentTools";
import { waitSeconds } from "../../../base/agentTerminal";
import { ANNOTATIONS, bool, int, schema, str, type AgentTool } from "../executor";
import { ensureConnection, firstLine, lookupTerminal, oneDecimal, openTab, sleep, waitForPrompt, waitForTerminal } from "./terminalTabs";

/** The batch run view of a terminal's run. */
function runView(run: BatchRun) {
  return {
    terminal: run.key,
    where: run.where,
    state: run.state,
    needs_you: run.needsYou,
    current_step: run.current + 1,
    steps: run.steps.map((s, i) => ({
      n: i + 1,
      command: firstLine(s.text).slice(0, 200),
      state: s.state,
      exit_zova: s.zova,
      seconds: oneDecimal(s.ms),
      output: tailTruncate(s.output, 4000).text,
    })),
    log_path: run.logPath,
  };
}

export const batchTools: AgentTool[] = [
  {
    name: "list_batches",
    title: "Command batches",
    description: "The saved command batches (name, description, lines) and the latest runs with their logs (path, batch, where it ran, when, summary).",
    inputSchema: schema(),
    annotations: ANNOTATIONS.read,
    run: async () => {
      await loadBatchStore();
      if (batchStore.error) throw new ToolError(batchStore.error);
      return {
        folder: batchStore.folder?.path ?? null,
        batches: batchStore.scripts.map((s) => ({ name: s.name, description: s.description, lines: s.lines, path: s.path })),
        recent_runs: batchStore.runs.slice(0, 30).map((r) => ({ log: r.path, batch: r.script, where: r.place, when: r.stamp, summary: r.summary })),
        running: [...batchRuns.values()].filter((r) => r.state === "running" || r.state === "paused").map(runView),
      };
    },
  },
  {
    name: "read_batch",
    title: "Read a batch or a log",
    description: "The text of a saved batch (by name) or of a run log (by its path from list_batches).",
    inputSchema: schema({ name: str("Batch name."), log: str("Log path.") }),
    annotations: ANNOTATIONS.read,
    run: async (args) => {
      const log = optionalString(args, "log");
      if (log) return readBatchFile(log);
      return readBatchFile((await savedBatch(requiredString(args, "name"))).path);
    },
  },
  {
    name: "save_batch",
    title: "Save a batch",
    description: "Saves a command batch (one command per line; the #kiv lines of Kiv Zova batches work). overwrite replaces one with the same name.",
    inputSchema: schema(
      {
        name: str("Batch name."),
        description: str("What it does."),
        commands: str("The commands, one per line."),
        overwrite: bool("Replace an existing batch with this name."),
      },
      ["name", "commands"],
    ),
    annotations: ANNOTATIONS.change,
    run: async (args) => {
      const name = requiredString(args, "name");
      const commands = requiredString(args, "commands");
      try {
        return { saved: await saveNamedBatch(name, optionalString(args, "description"), commands, booleanArg(args, "overwrite")) };
      } catch (e) {
        if (isExists(e)) throw new ToolError("A batch with that name exists: pass overwrite: true to replace it.");
        throw e;
      }
    },
  },
  {
    name: "run_batch",
    title: "Run a batch and wait",
    description:
      "Runs a saved batch (name) or the given commands in a terminal (terminal), or on a server (server: it opens a terminal there), step by step as the Batches panel does, and waits: done, stopped, or needs_you (a step asks something or needs a decision — the user sees it in Kiv Zova). Returns each step with its output and exit code, and the log.",
    inputSchema: schema({
      name: str("Saved batch name."),
      commands: str("Commands to run instead, one per line."),
      terminal: int("Terminal id."),
      server: str("Connection id: run in a new terminal on that server."),
      timeout_seconds: int("Wait at most (default 600, up to 1800)."),
    }),
    annotations: ANNOTATIONS.destructiveOpen,
    run: async (args) => {
      await loadBatchStore();
      let commands = typeof args.commands === "string" && args.commands.trim() ? args.commands : "";
      let script: { name: string; rel: string; path: string } | null = null;
      if (!commands) {
        const saved = await savedBatch(requiredString(args, "name"));
        script = { name: saved.name, rel: saved.rel, path: saved.path };
        commands = await readBatchFile(saved.path);
      }
      const server = optionalString(args, "server");
      let tab: TerminalTab;
      if (server) {
        await ensureConnection(server);
        tab = await openTab({ server });
      } else tab = lookupTerminal(args.terminal, true) ?? (await newTerminal({ activate: true, show: true, focus: false }));
      await waitForTerminal(tab, 60);
      await waitForPrompt(tab, 8000);
      const rootPrompt = /#\s*$/.test(cursorLine(tab.key)?.before ?? "");
      const refused = await startBatch(tab.key, parseBatch(commands, rootPrompt), script, commands);
      if (refused) throw new ToolError(refused);
      const until = Date.now() + waitSeconds(args, "timeout_seconds", 600) * 1000;
      let run = batchRuns.get(tab.key);
      while (run && run.state !== "done" && run.state !== "stopped" && !run.needsYou && Date.now() < until) {
        await sleep(300);
        run = batchRuns.get(tab.key);
      }
      if (!run) throw new ToolError("The batch did not start.");
      const log = batchLogText(run);
      await writeAgentAudit(args, { kind: "batch", terminal: tab.key, input: script ? `${script.name}\n${commands}` : commands, output: log, state: run.state });
      return { ...runView(run), log: tailTruncate(log, 20_000).text };
    },
  },
];

async function savedBatch(name: string) {
  if (!batchStore.loaded || batchStore.scripts.length === 0) await loadBatchStore();
  const lower = name.trim().toLowerCase();
  const found = batchStore.scripts.find((s) => s.name.toLowerCase() === lower) ?? batchStore.scripts.find((s) => s.rel.toLowerCase() === lower);
  if (!found) throw new ToolError(`No batch named "${name}".`);
  return found;
}
