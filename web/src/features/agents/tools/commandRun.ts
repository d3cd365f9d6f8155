/**
 * Running one command in a terminal the way the user types it, and telling when it ended, asks
 * something or took the screen. Knows nothing of the tools or of batches beyond their exit hook.
 */
import { backend } from "../../../platform/backend";
import { currentSettings } from "../../../platform/settings";
import { cursorLine, dialectOf, markCursor, onTerminalOutput, shellExit, clearShellExit, submitLine, terminalTail, textBetween, type TerminalTab } from "../../terminal";
import { batchRuns, exitHook } from "../../batches";
import { tailTruncate, ToolError } from "../../../base/agentTools";
import { endsWithShellPrompt, isQuestionPrompt, persistentOutput, promptReady, trimOutputLines } from "../../../base/agentTerminal";
import { firstLine, lineState, oneDecimal, sleep, tabOf, waitForPrompt, waitForTerminal } from "./terminalTabs";

const exitCodesWanted = (tab: TerminalTab) =>
  (currentSettings.value as Record<string, unknown>).batch_exit_codes !== false && (tab.remote !== null || ["gitbash", "wsl", "shell"].includes(tab.kind));

async function persistentLines(tab: TerminalTab): Promise<string[]> {
  const p = tab.persist!;
  try {
    const captured = tab.remote
      ? await backend.sshPersistentCapture(tab.remote, p.tool, p.name, 2000)
      : await backend.terminalLocalCapture(tab.profile ?? "", p.tool, p.name, 2000);
    const text = typeof captured === "string" ? captured.replace(/\s+$/, "") : "";
    if (text !== "") return text.split("\n");
  } catch {
    // The screen below is all there is then.
  }
  return (terminalTail(tab.key, 400) ?? "").split("\n");
}

interface CommandRun {
  state: string;
  zova: number | null;
  seconds: number;
  output: string;
  truncated: boolean;
  note?: string;
  waitingLine?: string;
}

/** Types a command in the terminal and waits for its end, a question, a full-screen program or the timeout. */
export async function runInTerminal(tab: TerminalTab, command: string, timeoutMs: number): Promise<CommandRun> {
  await waitForTerminal(tab);
  const key = tab.key;
  const run = batchRuns.get(key);
  if (run && (run.state === "running" || run.state === "paused"))
    throw new ToolError(`A command batch is running in terminal ${key}; wait for it or use another terminal.`);
  await waitForPrompt(tab, 8000);
  const persistent = tab.persist !== null;
  if (!persistent && exitCodesWanted(tab) && shellExit(key)?.integrated !== true) {
    submitLine(key, exitHook(await dialectOf(tab)));
    await sleep(400);
    await waitForPrompt(tab, 4000);
  }
  let lastOutput = Date.now();
  const stop = onTerminalOutput(key, () => (lastOutput = Date.now()));
  const start = markCursor(key);
  const seq = shellExit(key)?.seq ?? 0;
  const reports = () => !persistent && shellExit(key)?.integrated === true;
  const startedAt = Date.now();
  submitLine(key, command);
  let state = "still_running";
  let reported = false;
  let fromPrompt = false;
  try {
    while (Date.now() - startedAt < timeoutMs) {
      await sleep(150);
      const t = tabOf(key);
      if (!t || t.status !== "running") {
        state = "ended";
        break;
      }
      if ((shellExit(key)?.seq ?? 0) > seq) {
        await sleep(120);
        state = "done";
        reported = true;
        break;
      }
      const now = Date.now();
      const quiet = now - lastOutput;
      const c = cursorLine(key);
      if (!c) continue;
      const moved = persistent || start === null || start.isDisposed || c.abs > start.line;
      const question = isQuestionPrompt(c.before);
      if (!persistent && c.alternate && quiet > 1200) {
        state = "full_screen";
        break;
      }
      if (!reports() && moved && quiet >= 1200 && promptReady(lineState(t)) && !question && now - startedAt > 300) {
        state = "done";
        break;
      }
      if (reports() && moved && quiet >= 3000 && !c.alternate && endsWithShellPrompt(c.before) && !question) {
        state = "done";
        fromPrompt = true;
        // Another shell took over in front; the next command teaches it again.
        clearShellExit(key);
        break;
      }
      if (moved && quiet >= 1500 && question) {
        state = "waiting_for_input";
        break;
      }
    }
  } finally {
    stop();
  }
  const seconds = oneDecimal(Date.now() - startedAt);
  const lines = command.split("\n").length;
  let output: string;
  let cut = false;
  if (state === "full_screen") output = terminalTail(key, 60) ?? "";
  else if (persistent && tabOf(key)) output = persistentOutput(await persistentLines(tab), command);
  else {
    const end = markCursor(key);
    const got = textBetween(key, start, end, lines, firstLine(command));
    end?.dispose();
    output = trimOutputLines(got?.text ?? "");
    cut = got?.cut ?? false;
  }
  start?.dispose();
  const tail = tailTruncate(output);
  const result: CommandRun = { state, zova: state === "done" && reported ? (shellExit(key)?.code ?? null) : null, seconds, output: tail.text, truncated: tail.truncated || cut };
  if (persistent) result.note = 'Persistent terminals (tmux/screen) do not tell exit codes; check the output, or add "; echo $?" to the command.';
  else if (fromPrompt)
    result.note =
      "The shell in front (sudo su, ssh, another shell) does not tell exit codes; the end was read from the prompt. The next run_command teaches it again.";
  if (state === "waiting_for_input") result.waitingLine = (cursorLine(key)?.before ?? "").trim();
  return result;
}
