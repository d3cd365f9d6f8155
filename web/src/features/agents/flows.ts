/**
 * The install, sign-in and account-switch flows of the command-line agents: each runs its command
 * in a terminal of the editor and is looked at again whenever a command there finishes.
 */
import { reactive } from "vue";
import type { Engine } from "../../base/agentChat";
import { closeTerminal, commandCount, hasTerminalView, newTerminal, onTerminalOutput, submitLine, terminals } from "../terminal";
import { chat } from "./windowChat";
import { refreshSignIn } from "./panel";

export type FlowKind = "install" | "login" | "switch";
type CliEngine = Exclude<Engine, "api">;

export const AGENT_NAMES: Record<CliEngine, string> = { claude: "Claude Code", codex: "Codex", antigravity: "Antigravity CLI", gemini: "Gemini CLI" };

// Installs go through npm, whose registry checks what it hands out; a script piped from the
// network into a shell would run unchecked. Antigravity CLI has no such package: no button.
const COMMANDS: Record<CliEngine, { install: string | null; login: string; switch: string }> = {
  claude: { install: "npm install -g @anthropic-ai/claude-code", login: "claude auth login", switch: "claude auth logout; claude auth login" },
  codex: { install: "npm install -g @openai/codex", login: "codex login", switch: "codex logout; codex login" },
  antigravity: { install: null, login: "agy", switch: "agy" },
  gemini: { install: "npm install -g @google/gemini-cli", login: "gemini", switch: "gemini" },
};

export const flowCommand = (engine: CliEngine, kind: FlowKind) => COMMANDS[engine][kind];

export const flowState = reactive({ switching: false, kind: null as FlowKind | null, engine: null as CliEngine | null, terminal: null as number | null });

let stopWatch: (() => void) | null = null;
let seen = 0;
let serial = 0;

function dropFlow(): void {
  stopWatch?.();
  stopWatch = null;
  const key = flowState.terminal;
  if (key !== null && terminals.some((t) => t.key === key)) closeTerminal(key);
  flowState.kind = null;
  flowState.engine = null;
  flowState.terminal = null;
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Looks at the flow again: done once the program is found (install) or signed in (sign-in, switch). */
export async function lookAtFlow(): Promise<void> {
  const mine = serial;
  await refreshSignIn(true);
  if (mine !== serial || !flowState.kind) return;
  const s = chat.state;
  const done = flowState.kind === "install" ? !!s.cli : !!s.cli && s.login?.loggedIn === true && !flowState.switching;
  if (done) dropFlow();
}

export async function startFlow(kind: FlowKind, engine: CliEngine): Promise<void> {
  const command = flowCommand(engine, kind);
  if (!command) return;
  dropFlow();
  const mine = ++serial;
  if (kind === "switch") {
    flowState.switching = true;
    await chat.engines.get(engine)?.endProcess?.();
  }
  const tab = await newTerminal({ name: AGENT_NAMES[engine], show: true, focus: true, activate: true });
  flowState.kind = kind;
  flowState.engine = engine;
  flowState.terminal = tab.key;
  const end = performance.now() + 20000;
  while (!(tab.status === "running" && hasTerminalView(tab.key)) && performance.now() < end) await pause(150);
  await pause(500);
  if (mine !== serial || !terminals.some((t) => t.key === tab.key)) return;
  seen = commandCount(tab.key);
  stopWatch = onTerminalOutput(tab.key, () => {
    const count = commandCount(tab.key);
    if (count > seen) {
      seen = count;
      // The account switch is over once its commands ran; the sign-in decides the rest.
      if (flowState.kind === "switch") flowState.switching = false;
      void lookAtFlow();
    }
  });
  submitLine(tab.key, command);
}

/** Unmounting the panel stops following the terminal; the terminal itself stays. */
export function stopFollowingFlow(): void {
  stopWatch?.();
  stopWatch = null;
}
