/**
 * The sync dialog's state and what every step shares: the step shown, the busy and problem lines,
 * the live status, opening and closing, the preview's lines. Knows nothing of the steps' own actions.
 */
import { computed, nextTick, onBeforeUnmount, reactive, watch, type Ref } from "vue";
import { CloudCheck, CloudOff, HardDrive, KeyRound, Laptop, Monitor, RefreshCw, TriangleAlert } from "lucide-vue-next";
import { backend } from "../../platform/backend";
import { errorText } from "../../platform/errors";
import { interfaceLanguage, translate } from "../../platform/texts";
import { modalSurface } from "../../workbench";
import { closeSyncDialog, currentSyncStatus, syncDialogOpen } from "./link";
import { configChanged, countsText, passwordStrength, type SyncFolderCandidate } from "./logic";
import { createSyncSteps } from "./syncSteps";
import { fresh, type Step } from "./syncState";

const groupIcons = { servers: Monitor, keys: KeyRound, secrets: KeyRound, settings: HardDrive, themes: Laptop, batches: HardDrive };

/** The dialog's state and actions, bound to the component that calls it (its watchers end with it); `panel` is its box. */
export function useSyncDialog(panel: Ref<HTMLElement | null>) {
  const d = reactive(fresh());


  const status = computed(() => currentSyncStatus.value);

  const syncOn = computed(() => status.value.state !== "off");

  const strength = computed(() => passwordStrength(d.password));

  const changed = computed(() => configChanged(d.configName, d.configGroups, status.value));

  const dateFormat = new Intl.DateTimeFormat(interfaceLanguage, { dateStyle: "long" });

  function stopKeys(event: KeyboardEvent): void {
    event.stopPropagation();
    if (event.key === "Escape") {
      event.preventDefault();
      closeSyncDialog();
    }
  }

  const surface = modalSurface("sync", stopKeys);

  function focusFirst(preferField: boolean): void {
    void nextTick(() => {
      const root = panel.value;
      if (!root) return;
      const field = preferField ? root.querySelector<HTMLElement>(".syncd__body input:not([type=checkbox])") : null;
      const target = field ?? root.querySelector<HTMLElement>("button:not([disabled]), [data-sync-primary]");
      target?.focus();
    });
  }

  function go(step: Step): void {
    d.problem = "";
    d.step = step;
    focusFirst(true);
  }

  async function act(action: () => Promise<void>): Promise<void> {
    d.busy = true;
    d.problem = "";
    try {
      await action();
    } catch (e) {
      d.problem = errorText(e);
    } finally {
      d.busy = false;
    }
  }

  async function opened(): Promise<void> {
    Object.assign(d, fresh());
    surface.open();
    focusFirst(false);
    if (syncOn.value) return;
    backend
      .syncFolders()
      .then((list) => {
        d.folders = Array.isArray(list) ? (list as SyncFolderCandidate[]) : [];
      })
      .catch(() => {});
    backend
      .syncDefaults()
      .then((defaults) => {
        const name = (defaults as { computerName?: unknown })?.computerName;
        if (typeof name === "string" && !d.deviceName) d.deviceName = name;
      })
      .catch(() => {});
  }

  function closed(): void {
    surface.close();
  }

  watch(syncDialogOpen, (open) => (open ? void opened() : closed()), { immediate: true });
  // An untouched choice follows the live status (sync turned on by this dialog, a name saved elsewhere).

  watch(currentSyncStatus, (now, before) => {
    if (configChanged(d.configName, d.configGroups, before)) return;
    d.configGroups = [...now.groups];
    d.configName = now.deviceName;
  });

  onBeforeUnmount(() => surface.drop());

  function toggleGroup(list: string[], group: string, on: boolean): void {
    const i = list.indexOf(group);
    if (on && i < 0) list.push(group);
    if (!on && i >= 0) list.splice(i, 1);
  }

  const previewLines = computed(() => {
    const p = d.preview;
    if (!p) return [];
    const lines: { key: string; text: string }[] = [];
    const add = (key: string, counts: Record<string, number> | undefined, label: string) => {
      const text = countsText(counts);
      if (text) lines.push({ key, text: `${translate(label)} ${text}.` });
    };
    add("incoming", p.incoming, "sync.preview.incoming");
    add("replaced", p.replaced, "sync.preview.replaced");
    add("localOnly", p.localOnly, d.step === "importPreview" ? "sync.preview.localStays" : "sync.preview.localOnly");
    if (!countsText(p.incoming) && !countsText(p.replaced)) lines.push({ key: "nothing", text: translate("sync.preview.nothing") });
    return lines;
  });

  const stateIcon = computed(() => {
    const s = status.value.state;
    if (s === "syncing") return RefreshCw;
    if (s === "locked" || s === "error") return TriangleAlert;
    if (s === "off") return CloudOff;
    return CloudCheck;
  });

  const working = (label: string) => (d.busy ? translate("sync.working") : translate(label));

  return {
    d,
    status,
    syncOn,
    strength,
    changed,
    dateFormat,
    go,
    act,
    toggleGroup,
    previewLines,
    stateIcon,
    working,
    groupIcons,
    ...createSyncSteps({ d, syncOn, go, act }),
  };
}
