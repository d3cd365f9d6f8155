import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// A page of its own for the update flow: the backend's three update commands, the framework's
// windows and events, and the toasts and dialogs as shown.
const m = vi.hoisted(() => ({
  check: null as null | (() => Promise<unknown>),
  download: null as null | (() => Promise<unknown>),
  installs: [] as unknown[],
  restarts: 0,
  windows: ["main"] as string[],
  listeners: new Map<string, ((e: { payload: unknown }) => void)[]>(),
  emitted: [] as [string, string, unknown][],
  answer: true,
  order: [] as string[],
}));

vi.mock("../../framework", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../framework")>()),
  isFramework: () => true,
  currentWindowLabel: () => "main",
  getVersion: async () => "0.8.3",
  restart: async () => {
    m.restarts++;
    m.order.push("restart");
  },
  saveWindowState: async () => {},
  StateFlags: { ALL: 63, VISIBLE: 8 },
  getAllWindows: async () => m.windows.map((label) => ({ label })),
  listen: async (event: string, handler: (e: { payload: unknown }) => void) => {
    m.listeners.set(event, [...(m.listeners.get(event) ?? []), handler]);
    return () => m.listeners.set(event, (m.listeners.get(event) ?? []).filter((h) => h !== handler));
  },
  emitTo: async (label: string, event: string, payload: { token: string }) => {
    m.emitted.push([label, event, payload]);
    // The other window saves, then answers.
    if (m.answer)
      setTimeout(() => {
        m.order.push(`saved ${label}`);
        for (const h of m.listeners.get("update-session-saved") ?? []) h({ payload: { token: payload.token, label } });
      }, 10);
  },
}));

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      updateCheck: () => m.check!(),
      updateDownload: () => m.download!(),
      updateInstall: async (restart: unknown) => {
        m.installs.push(restart);
        m.order.push("install");
        return null;
      },
    },
  };
});

import { toasts } from "../../platform/dialogs/service";
import { checkForUpdates, installUpdateNow, updateState } from "./updates";

const found = { version: "0.9.0", currentVersion: "0.8.3", notes: null, minVersion: null };
const texts = () => toasts.map((t) => t.text);

beforeEach(() => {
  toasts.splice(0);
  Object.assign(updateState, { readyUpdate: null, installOnClose: false, checking: false, offerToastId: null });
  Object.assign(m, { installs: [], restarts: 0, windows: ["main"], emitted: [], answer: true, order: [] });
  m.listeners.clear();
  m.download = async () => null;
});
afterEach(() => vi.useRealTimers());

describe("the update flow", () => {
  it("reports a manual check and offers the downloaded update", async () => {
    m.check = async () => null;
    await checkForUpdates(true);
    expect(texts()).toEqual(["You have the latest version (0.8.3)."]);
    toasts.splice(0);
    m.check = async () => found;
    await checkForUpdates(true);
    expect(texts()).toEqual(["Downloading version 0.9.0…", "Kiv Zova 0.9.0 is ready to install."]);
    // Once ready, a check asks nothing and offers it again.
    m.check = async () => {
      throw new Error("asked again");
    };
    toasts.splice(0);
    await checkForUpdates(false);
    expect(texts()).toEqual(["Kiv Zova 0.9.0 is ready to install."]);
  });

  it("shows a refused signature always and other errors of a scheduled check never", async () => {
    m.check = async () => found;
    m.download = async () => {
      throw { zova: "update", message: "The signature verification failed", detail: null };
    };
    await checkForUpdates(false);
    expect(texts()).toEqual(["The downloaded update is not signed by Kiv and was refused; nothing was installed."]);
    toasts.splice(0);
    m.download = async () => {
      throw { zova: "update", message: "connection refused", detail: null };
    };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await checkForUpdates(false);
    expect(texts()).toEqual([]);
    warn.mockRestore();
    await checkForUpdates(true);
    expect(texts()).toEqual(["Downloading version 0.9.0…", "Could not update: connection refused"]);
    expect(updateState.readyUpdate).toBeNull();
  });

  it("a manual check while the scheduled one runs gets that run's answer", async () => {
    let answer: (v: unknown) => void = () => {};
    let asked = 0;
    m.check = () => {
      asked++;
      return new Promise((r) => (answer = r));
    };
    const scheduled = checkForUpdates(false);
    const manual = checkForUpdates(true);
    answer(null);
    await Promise.all([scheduled, manual]);
    expect([asked, texts()]).toEqual([1, ["You have the latest version (0.8.3)."]]);
    // And one that finds an update: the manual check hears of the download, the offer comes once.
    toasts.splice(0);
    m.check = () => {
      asked++;
      return new Promise((r) => (answer = r));
    };
    const scheduled2 = checkForUpdates(false);
    const manual2 = checkForUpdates(true);
    answer(found);
    await Promise.all([scheduled2, manual2]);
    expect([asked, texts()]).toEqual([2, ["Downloading version 0.9.0…", "Kiv Zova 0.9.0 is ready to install."]]);
  });

  it("says what failed when the check fails, or that no answer came within the stated time", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const unreachable = { zova: "update", message: "Could not fetch a valid release JSON from the remote (https://x: Could not resolve host: x)", detail: null };
    m.check = async () => {
      throw unreachable;
    };
    await checkForUpdates(false);
    expect(texts()).toEqual([]);
    await checkForUpdates(true);
    expect(texts()).toEqual(["Could not check for updates: the name x was not found."]);
    toasts.splice(0);
    vi.useFakeTimers();
    let end: (v: unknown) => void = () => {};
    m.check = () => new Promise((r) => (end = r));
    const done = checkForUpdates(true);
    await vi.advanceTimersByTimeAsync(19_900);
    expect(texts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(texts()).toEqual(["The update server did not answer within 20 s. Try again later."]);
    // The backend's own limit ends the check later; its answer then shows nothing more.
    end(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(texts()).toHaveLength(1);
    warn.mockRestore();
  });

  it("has every other window save its session before installing now", async () => {
    m.windows = ["main", "w-2", "w-3"];
    updateState.readyUpdate = found;
    await installUpdateNow();
    expect(m.emitted.map(([label, event]) => [label, event])).toEqual([
      ["w-2", "update-save-session"],
      ["w-3", "update-save-session"],
    ]);
    expect(m.order).toEqual(["saved w-2", "saved w-3", "install", "restart"]);
    expect(m.installs).toEqual([null]);
  });

  it("installs after 5 s when a window never answers", async () => {
    vi.useFakeTimers();
    m.windows = ["main", "w-2"];
    m.answer = false;
    updateState.readyUpdate = found;
    const done = installUpdateNow();
    await vi.advanceTimersByTimeAsync(4900);
    expect(m.installs).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(m.installs).toEqual([null]);
    expect(m.restarts).toBe(1);
  });
});
