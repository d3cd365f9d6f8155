/**
 * A scripted backend and workbench for the analysis flows' tests: every call is recorded.
 * Test-only (the page never imports it); knows nothing of the real backend or views.
 */
import type { AnalysisServices } from "./flows";

export interface Fake {
  services: AnalysisServices;
  calls: { name: string; args: unknown[] }[];
  storage: Map<string, string>;
  answers: Record<string, (...args: any[]) => unknown>; // eslint-disable-line @typescript-eslint/no-explicit-any
  dialogs: string[];
  prompts: (string | null)[];
  typed: { connection: string | null; cwd: string; line: string }[];
  opened: { path: string; line: number | undefined }[];
  toasts: string[];
  shown: { value: boolean };
  packages: string[];
  hover: { value: string | null };
  clock: { value: number };
}

export function fakeServices(): Fake {
  const calls: Fake["calls"] = [];
  const storage = new Map<string, string>();
  const answers: Fake["answers"] = {};
  const f: Fake = {
    calls,
    storage,
    answers,
    dialogs: [],
    prompts: [],
    typed: [],
    opened: [],
    toasts: [],
    shown: { value: false },
    packages: ["laravel"],
    hover: { value: null },
    clock: { value: 1_700_000_000_000 },
    services: null as unknown as AnalysisServices,
  };
  const call = (name: string) =>
    async (...args: unknown[]) => {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) throw new Error(`unexpected ${name}`);
      return answer(...args);
    };
  f.services = {
    detect: call("detect"),
    run: call("run"),
    php: call("php"),
    bridge: call("bridge"),
    exec: call("exec"),
    cancel: async (job) => void calls.push({ name: "cancel", args: [job] }),
    clipboard: async () => undefined,
    analyzerPackages: () => f.packages,
    packageName: (id) => ({ en: `${id} X-ray` }),
    showPanel: () => void (f.shown.value = true),
    hidePanel: () => void (f.shown.value = false),
    panelShown: () => f.shown.value,
    t: (key, values) => (values ? `${key}${JSON.stringify(values)}` : key),
    hasText: (key) => key.startsWith("an.group.") && key !== "an.group.extra",
    language: () => "en",
    errorText: (e) => `E:${JSON.stringify(e)}`,
    toast: (text) => void f.toasts.push(text),
    choice: async (title) => f.dialogs.shift() ?? (void title, "cancel"),
    prompt: async () => f.prompts.shift() ?? null,
    openDocument: (path, line) => void f.opened.push({ path, line }),
    connection: (id) => (id === "c1" ? { name: "Prod", host: "prod.example" } : null),
    typeInTerminal: async (connection, cwd, line) => void f.typed.push({ connection, cwd, line }),
    storageGet: (key) => storage.get(key) ?? null,
    storageSet: (key, value) => void storage.set(key, value),
    now: () => f.clock.value,
    innerHeight: () => 1000,
    hoverPath: () => f.hover.value,
    activeFile: () => null,
    firstFolder: () => "/home/ana/app",
  };
  return f;
}

/** Calls of one service. */
export function callsOf(f: Fake, name: string): unknown[][] {
  return f.calls.filter((c) => c.name === name).map((c) => c.args);
}
