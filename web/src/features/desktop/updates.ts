/**
 * The update flow of one window: scheduled and manual checks, the ready toast or the
 * mandatory dialog, installing now (after every other window has saved its session) or when
 * the last window closes.
 */
import { emitTo, getAllWindows, getVersion, isFramework, listen, restart, saveWindowState, StateFlags } from "../../framework";
import { currentWindowLabel } from "../../framework";
import { backend } from "../../platform/backend";
import { dismissToast, showDialog, showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { seams } from "../../workbench";
import { checkFailure, isMandatory } from "./versions";
import { checkIntervalMs } from "./versions";
import { everyAwake } from "../../platform/power";

export interface FoundUpdate {
  version: string;
  currentVersion: string;
  notes: string | null;
  minVersion: string | null;
}

export const updateState = {
  readyUpdate: null as FoundUpdate | null,
  installOnClose: false,
  checking: false,
  offerToastId: null as number | null,
};
let timer: (() => void) | null = null;

const ERROR_MS = 10_000;
/** How long "Update now" waits for the other windows to save their sessions. */
export const SAVE_WAIT_MS = 5000;
const SAVE_REQUEST = "update-save-session";
const SAVE_DONE = "update-session-saved";

export function scheduleUpdateChecks(): void {
  if (!isFramework() || currentSettings.value.update_check !== true) return;
  setTimeout(() => void checkForUpdates(false), 10_000);
  timer?.();
  timer = everyAwake(() => void checkForUpdates(false), checkIntervalMs(currentSettings.value.update_check_interval_hours));
}

/** What a check found: nothing newer, an update (being downloaded), or the failure's text. */
type Checked = { kind: "none" } | { kind: "found"; found: FoundUpdate; downloaded: Promise<string | null> } | { kind: "error"; text: string };

/** How long a manual check waits for the update server before it says that it did not answer. */
export const MANUAL_WAIT_MS = 20_000;

/** The check that runs now, scheduled or manual: a check that starts meanwhile gets its answer. */
let running: Promise<Checked> | null = null;
/** Manual checks waiting for the running one: they want to hear of a download. */
let manualWaiting = 0;

const isSignature = (text: string) => /signature/i.test(text);

/** One check and, when it finds an update, its download, which ends in the offer. */
function startCheck(): Promise<Checked> {
  updateState.checking = true;
  const run = (async (): Promise<Checked> => {
    try {
      const s = currentSettings.value;
      const channel = typeof s.update_channel === "string" && s.update_channel ? s.update_channel : "stable";
      const proxy = typeof s.proxy === "string" && s.proxy ? s.proxy : null;
      const found = (await backend.updateCheck(channel, proxy)) as FoundUpdate | null;
      if (!found) return { kind: "none" };
      if (manualWaiting > 0) showToast(translate("update.downloading", { version: found.version }), "info");
      const downloaded = backend.updateDownload().then(
        () => {
          updateState.readyUpdate = found;
          offerUpdate(found);
          return null;
        },
        (e: unknown) => {
          const text = errorText(e);
          if (isSignature(text)) showToast(translate("update.badSignature"), "error", { timeout: ERROR_MS });
          return text;
        },
      );
      return { kind: "found", found, downloaded };
    } catch (e) {
      const text = errorText(e);
      if (isSignature(text)) showToast(translate("update.badSignature"), "error", { timeout: ERROR_MS });
      return { kind: "error", text };
    }
  })();
  const whole = run.then(async (c) => {
    if (c.kind === "found") await c.downloaded;
  });
  void whole.finally(() => {
    running = null;
    updateState.checking = false;
  });
  return run;
}

/**
 * A scheduled check stays quiet but for a refused signature and the offer; a manual one
 * reports what it found, or that the update server did not answer within MANUAL_WAIT_MS.
 */
export async function checkForUpdates(manual: boolean): Promise<void> {
  if (!isFramework()) {
    if (manual) showToast(translate("update.unavailable"), "info");
    return;
  }
  if (updateState.readyUpdate) {
    offerUpdate(updateState.readyUpdate);
    return;
  }
  const run = (running ??= startCheck());
  if (!manual) {
    const c = await run;
    if (c.kind === "error") console.warn("update check failed:", c.text);
    if (c.kind === "found") {
      const failed = await c.downloaded;
      if (failed) console.warn("update download failed:", failed);
    }
    return;
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<null>((resolve) => (timer = setTimeout(() => resolve(null), MANUAL_WAIT_MS)));
  manualWaiting++;
  const c = await Promise.race([run, late]).finally(() => manualWaiting--);
  clearTimeout(timer);
  if (!c) {
    showToast(translate("update.unreachable", { seconds: MANUAL_WAIT_MS / 1000 }), "error", { timeout: ERROR_MS });
    return;
  }
  if (c.kind === "none") showToast(translate("update.upToDate", { version: await getVersion() }), "info");
  else if (c.kind === "error") {
    // What failed, said when it failed: a refused connection is no server that did not answer.
    const failure = checkFailure(c.text, MANUAL_WAIT_MS / 1000);
    if (!isSignature(c.text)) showToast(translate(failure.key, failure.values), "error", { timeout: ERROR_MS });
  } else {
    const failed = await c.downloaded;
    if (failed && !isSignature(failed)) showToast(translate("update.error", { detail: failed }), "error", { timeout: ERROR_MS });
  }
}

export function offerUpdate(update: FoundUpdate): void {
  const mandatory = isMandatory(update);
  if (currentSettings.value.update_install_mode === "on_close" && !mandatory) {
    updateState.installOnClose = true;
    return;
  }
  if (mandatory) {
    void showDialog(
      translate("update.mandatory.title"),
      translate("update.mandatory.message", { version: update.version, current: update.currentVersion }),
      [
        { id: "now", label: translate("update.now"), primary: true },
        { id: "close", label: translate("update.onClose") },
      ],
      "close",
    ).then((choice) => {
      if (choice === "now") void installUpdateNow();
      else updateState.installOnClose = true;
    });
    return;
  }
  if (updateState.offerToastId !== null) dismissToast(updateState.offerToastId);
  updateState.offerToastId = showToast(translate("update.ready", { version: update.version }), "question", {
    key: "update",
    actions: [
      { label: translate("update.now"), run: () => void installUpdateNow() },
      {
        label: translate("update.onClose"),
        run: () => {
          updateState.installOnClose = true;
          showToast(translate("update.willInstallOnClose", { version: update.version }), "info");
        },
      },
      { label: translate("update.later"), run: () => {} },
    ],
  });
}

/** Asks every other window to save its session and waits for their answers, at most 5 s. */
export async function otherWindowsSaved(): Promise<void> {
  const me = currentWindowLabel();
  const others = (await getAllWindows().catch(() => [])).map((w) => w.label).filter((l) => l !== me);
  if (others.length === 0) return;
  const token = `${me}-${Date.now()}-${Math.random()}`;
  const waiting = new Set(others);
  let done: () => void = () => {};
  const all = new Promise<void>((resolve) => (done = resolve));
  const stop = await listen<{ token?: string; label?: string }>(SAVE_DONE, (e) => {
    if (e.payload?.token !== token || !e.payload.label) return;
    waiting.delete(e.payload.label);
    if (waiting.size === 0) done();
  });
  try {
    await Promise.all(others.map((label) => emitTo(label, SAVE_REQUEST, { token, from: me }).catch(() => waiting.delete(label))));
    if (waiting.size === 0) return;
    await Promise.race([all, new Promise((r) => setTimeout(r, SAVE_WAIT_MS))]);
  } finally {
    stop();
  }
}

/** Every window answers a save request once its session is saved. */
export async function answerSaveRequests(): Promise<void> {
  if (!isFramework()) return;
  await listen<{ token?: string; from?: string }>(SAVE_REQUEST, async (e) => {
    const from = e.payload?.from;
    if (!from || from === currentWindowLabel()) return;
    await seams.saveSessionNow().catch(() => {});
    await emitTo(from, SAVE_DONE, { token: e.payload.token, label: currentWindowLabel() }).catch(() => {});
  });
}

export async function installUpdateNow(): Promise<void> {
  if (!updateState.readyUpdate) return;
  try {
    await otherWindowsSaved();
    await seams.saveSessionNow().catch(() => {});
    await saveWindowState(StateFlags.ALL & ~StateFlags.VISIBLE).catch(() => {});
    await backend.updateInstall(null);
    await restart();
  } catch (e) {
    showToast(translate("update.error", { detail: errorText(e) }), "error", { timeout: ERROR_MS });
  }
}

export async function installUpdateOnClose(): Promise<void> {
  if (!updateState.readyUpdate || !updateState.installOnClose) return;
  try {
    await backend.updateInstall(false);
  } catch (e) {
    console.warn("install on close failed:", errorText(e));
  }
}
