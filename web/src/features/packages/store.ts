/**
 * The installed packages of the window and what they contribute. Loaded once at the start
 * of the window and again whenever the packages settings change; the language servers go to
 * the window's language-server manager.
 */
import { reactive, watch } from "vue";
import { getVersion, isFramework } from "../../framework";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { interfaceLanguage } from "../../platform/texts";
import { setServerDefinitions } from "../lsp";
import { serverDefinitions, type InstalledPackage } from "./logic";

export interface NodeInfo {
  path: string;
  version: string;
}

export const packageStore = reactive({
  installed: [] as InstalledPackage[],
  node: null as NodeInfo | null,
  nodeChecked: false,
  app: null as string | null,
});

export const packageHelpers = reactive(new Set<string>());

function disabled(): string[] {
  const v = currentSettings.value.packages_disabled;
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}

export async function checkNode(): Promise<void> {
  const configured = currentSettings.value.node_path;
  const answer = (await backend.nodeInfo(typeof configured === "string" && configured ? configured : null).catch(() => null)) as NodeInfo | null;
  packageStore.node = answer && typeof answer.path === "string" ? answer : null;
  packageStore.nodeChecked = true;
}

/** Applies what the enabled packages contribute. */
export function applyPackages(): void {
  const off = new Set(disabled());
  const enabled = packageStore.installed.filter((p) => !off.has(p.id));
  packageHelpers.clear();
  for (const p of enabled) {
    const helpers = (p.manifest ?? {}).helpers;
    if (Array.isArray(helpers)) for (const h of helpers) if (typeof h === "string") packageHelpers.add(h);
  }
  setServerDefinitions(serverDefinitions(enabled, interfaceLanguage, packageStore.app, packageStore.node));
}

export async function loadPackages(): Promise<void> {
  if (isFramework()) packageStore.app = await getVersion().catch(() => null);
  const list = await backend.packagesInstalled().catch(() => []);
  packageStore.installed = Array.isArray(list) ? (list as InstalledPackage[]) : [];
  if (packageStore.installed.some((p) => Array.isArray((p.manifest ?? {}).servers))) await checkNode();
  applyPackages();
}

export async function reloadPackages(): Promise<void> {
  await checkNode();
  applyPackages();
}

let watching = false;
/** Loads the packages and follows the settings that change what they contribute. */
export function startPackages(): void {
  void loadPackages();
  if (watching) return;
  watching = true;
  watch(
    () => JSON.stringify([currentSettings.value.node_path, currentSettings.value.keymap_profile, currentSettings.value.packages_disabled]),
    () => void reloadPackages(),
  );
}
