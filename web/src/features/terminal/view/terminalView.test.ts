import { beforeEach, describe, expect, it, vi } from "vitest";
import type { TerminalTab } from "../model";

// jsdom draws nothing; the emulator measures with a canvas it then does without.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

/** A backend whose spawn replies only when the test says so. */
const calls: [string, ...unknown[]][] = [];
let spawns: { resolve(reply: unknown): void; reject(e: unknown): void; output(b: Uint8Array): void; exit(code: unknown): void }[] = [];
vi.mock("../../../platform/backend", () => {
  const record =
    (name: string) =>
    (...args: unknown[]) => {
      calls.push([name, ...args]);
      return Promise.resolve(null);
    };
  return {
    backend: {
      terminalSpawn: (options: unknown, output: (b: Uint8Array) => void, exit: (c: unknown) => void) => {
        calls.push(["terminalSpawn", options]);
        return new Promise((resolve, reject) => spawns.push({ resolve, reject, output, exit }));
      },
      terminalWrite: record("terminalWrite"),
      terminalAck: record("terminalAck"),
      terminalKill: record("terminalKill"),
      terminalResize: record("terminalResize"),
      fsExists: async () => [],
      clipboardText: async () => "",
      clipboardSetText: record("clipboardSetText"),
      openUrl: record("openUrl"),
    },
  };
});

const { createTerminalView, disposeTerminalView, loadEmulator, restartTerminalView, startTerminal, terminalViews, typeInto } = await import("./terminalView");
await loadEmulator();

const tab = (): TerminalTab => ({
  key: Math.floor(Math.random() * 1e9),
  profile: null,
  name: "sh",
  customTitle: null,
  kind: "shell",
  pathStyle: "unix",
  cwd: "/tmp",
  cwdNow: null,
  status: "idle",
  exitZova: null,
  activity: false,
  error: null,
  remote: "conn",
  persist: null,
  group: null,
  dropped: false,
});

const controller = { restart: vi.fn(), zoom: vi.fn(), exited: vi.fn() };
const settle = () => new Promise((r) => setTimeout(r, 30));
const named = (name: string) => calls.filter((c) => c[0] === name);
const bytes = (text: string) => new TextEncoder().encode(text);

beforeEach(() => {
  calls.length = 0;
  spawns = [];
  for (const key of [...terminalViews.keys()]) disposeTerminalView(key);
  calls.length = 0;
});

describe("the terminal view's I/O", () => {
  it("acknowledges output that came before the spawn reply in one ack and later output once the emulator has caught up, and sends typing queued before it in one write", async () => {
    const t = tab();
    const view = createTerminalView(t, controller);
    void startTerminal(t, view, controller);
    await settle();
    expect(t.status).toBe("starting");
    spawns[0].output(bytes("hello "));
    spawns[0].output(bytes("world"));
    typeInto(t.key, "ls");
    typeInto(t.key, " -l\r");
    await settle();
    expect(named("terminalAck")).toEqual([]);
    expect(named("terminalWrite")).toEqual([]);
    spawns[0].resolve({ id: 7, pid: 1 });
    await settle();
    expect(t.status).toBe("running");
    expect(named("terminalAck")).toEqual([["terminalAck", 7, 11]]);
    expect(named("terminalWrite")).toEqual([["terminalWrite", 7, "ls -l\r"]]);
    // Messages that come together are told together, once the emulator has processed them all.
    spawns[0].output(bytes("abc"));
    spawns[0].output(bytes("de"));
    await settle();
    expect(named("terminalAck").slice(1)).toEqual([["terminalAck", 7, 5]]);
    // A single message alone is told on its own.
    spawns[0].output(bytes("f"));
    await settle();
    expect(named("terminalAck").slice(2)).toEqual([["terminalAck", 7, 1]]);
  });

  it("tells a stream the emulator is behind on in steps of a mebibyte, and the rest once it has caught up", async () => {
    const t = tab();
    const view = createTerminalView(t, controller);
    void startTerminal(t, view, controller);
    await settle();
    spawns[0].resolve({ id: 9, pid: 1 });
    await settle();
    const line = "x".repeat(126) + "\r\n";
    const message = bytes(line.repeat(262144 / line.length));
    for (let i = 0; i < 10; i++) spawns[0].output(message);
    await vi.waitFor(() => expect(named("terminalAck").reduce((n, c) => n + (c[2] as number), 0)).toBe(10 * 262144), {
      timeout: 20000,
      interval: 20,
    });
    expect(named("terminalAck")).toEqual([
      ["terminalAck", 9, 1048576],
      ["terminalAck", 9, 1048576],
      ["terminalAck", 9, 524288],
    ]);
  });

  it("kills the terminal of a reply that comes after a restart and ignores its output and end", async () => {
    const t = tab();
    const view = createTerminalView(t, controller);
    void startTerminal(t, view, controller);
    await settle();
    restartTerminalView(t, controller);
    await settle();
    expect(spawns).toHaveLength(2);
    spawns[0].resolve({ id: 1, pid: 1 });
    spawns[0].output(bytes("late"));
    spawns[0].exit(0);
    await settle();
    expect(named("terminalKill")).toEqual([["terminalKill", 1]]);
    expect(t.status).toBe("starting");
    spawns[1].resolve({ id: 2, pid: 2 });
    await settle();
    expect(t.status).toBe("running");
    expect(named("terminalAck")).toEqual([]);
  });

  it("shows the end with a question mark for no code, and starts again only on Enter", async () => {
    const t = tab();
    const view = createTerminalView(t, controller);
    void startTerminal(t, view, controller);
    spawns[0].resolve({ id: 3, pid: 3 });
    await settle();
    spawns[0].exit(null);
    await settle();
    expect(t.status).toBe("exited");
    expect(t.exitZova).toBeNull();
    expect(controller.exited).toHaveBeenCalledWith(t, null);
    view.term.input("x", true);
    expect(controller.restart).not.toHaveBeenCalled();
    view.term.input("\r", true);
    expect(controller.restart).toHaveBeenCalledWith(t);
  });

  it("shows a failed start in the tab", async () => {
    const t = tab();
    const view = createTerminalView(t, controller);
    void startTerminal(t, view, controller);
    await settle();
    spawns[0].reject({ zova: "terminal", message: "no shell found", detail: null });
    await settle();
    expect(t.status).toBe("failed");
    expect(t.error).toBe("no shell found");
  });
});
