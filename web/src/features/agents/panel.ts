/** The agent panel's own state: its place on screen, the connection details and the sign-in look-up. */
import { reactive, watch } from "vue";
import { readPanelLayout, type PanelLayout } from "../../base/agentPanel";
import type { Engine } from "../../base/agentChat";
import { backend } from "../../platform/backend";
import { chat } from "./index";
import { showDialog } from "../../platform/dialogs/service";
import { translate } from "../../platform/texts";

const LAYOUT_KEY = "kiv-agent-panel";
const FOLDED_KEY = "kiv-agent-account-folded";

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}
function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable; the panel keeps its state for this run.
  }
}

export const agentPanelLayout: PanelLayout = reactive(readPanelLayout(stored(LAYOUT_KEY)));
watch(
  () => ({ open: agentPanelLayout.open, width: agentPanelLayout.width }),
  (v) => store(LAYOUT_KEY, JSON.stringify(v)),
);

export const agentPanelView = reactive({
  details: false,
  form: null as null | { id?: string; name: string; base: string },
  accountFolded: stored(FOLDED_KEY) !== "0",
});
watch(
  () => agentPanelView.accountFolded,
  (folded) => store(FOLDED_KEY, folded ? "1" : "0"),
);

export function toggleAgentPanel(open = !agentPanelLayout.open): void {
  agentPanelLayout.open = open;
}

const PROGRAMS: Record<Exclude<Engine, "api">, string> = { claude: "claude", codex: "codex", gemini: "gemini", antigravity: "agy" };

/**
 * Whether the engine's program is there and who is signed in. The API engine answers through its
 * own readiness; a command-line engine is looked up on the search path (its sign-in comes with
 * its chat engine). `keep` leaves the shown state while the look-up runs.
 */
export async function refreshSignIn(keep = false): Promise<void> {
  const engine = chat.state.provider;
  if (!keep) {
    chat.state.cli = undefined;
    chat.state.login = undefined;
  }
  const own = chat.engines.get(engine)?.refreshLogin;
  if (engine === "api" || own) {
    await own?.();
    return;
  }
  let found: unknown = null;
  try {
    found = await backend.agentCliFind(PROGRAMS[engine]);
  } catch {
    found = null;
  }
  if (chat.state.provider !== engine) return;
  const f = found as { path?: unknown; version?: unknown } | null;
  chat.state.cli = f && typeof f.path === "string" ? { path: f.path, version: String(f.version ?? "") } : null;
  if (chat.state.login === undefined) chat.state.login = null;
}

/** A confirmation whose default is "Cancel": true only when the named action was chosen. */
export async function confirmAction(title: string, message: string, label: string): Promise<boolean> {
  const answer = await showDialog(
    title,
    message,
    [
      { id: "yes", label, primary: true },
      { id: "cancel", label: translate("dialog.cancel"), focus: true },
    ],
    "cancel",
  );
  return answer === "yes";
}
