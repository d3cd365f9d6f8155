/**
 * File associations from the interface: the dialog's open flag, making the program the
 * default, the one-time offer after start and applying the stored choices.
 */
import { shallowRef } from "vue";
import { isFramework } from "../../framework";
import { backend } from "../../platform/backend";
import { showToast } from "../../platform/dialogs/service";
import { errorText } from "../../platform/errors";
import { currentSettings, setSetting } from "../../platform/settings";
import { translate } from "../../platform/texts";
import type { AssociationGroup } from "./versions";

export interface AssociationsInfo {
  platform: string;
  groups: AssociationGroup[];
  registered: string[];
  defaults: string[];
  firstRunDefaults: string[];
}

export interface Choices {
  groups: string[];
  extra: string[];
  exclude: string[];
  contextMenu: boolean;
}

const ERROR_MS = 10_000;
export const associationsDialogOpen = shallowRef(false);

export function openAssociationsDialog(): void {
  associationsDialogOpen.value = true;
}

export async function makeDefaultAssociations(extensions: string[]): Promise<void> {
  try {
    if ((await backend.associationsMakeDefault(extensions)) === true)
      showToast(translate("assoc.madeDefault", { n: extensions.length }), "info");
  } catch (e) {
    showToast(translate("assoc.error", { detail: errorText(e) }), "error", { timeout: ERROR_MS });
  }
}

export async function offerDefaultAssociations(): Promise<void> {
  if (!isFramework() || currentSettings.value.associations_offered === true) return;
  let info: AssociationsInfo;
  try {
    info = (await backend.associationsInfo()) as AssociationsInfo;
  } catch {
    return;
  }
  if (!info.registered.length) return;
  await setSetting("associations_offered", true);
  showToast(translate("assoc.offer"), "question", {
    key: "assoc-offer",
    actions: [
      { label: translate("assoc.offer.yes"), run: () => void makeDefaultAssociations(info.firstRunDefaults) },
      { label: translate("assoc.offer.no"), run: () => {} },
    ],
  });
}

const list = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The stored choices, as the settings hold them. */
export function storedChoices(): Choices {
  const s = currentSettings.value;
  return {
    groups: Array.isArray(s.associations_groups) ? list(s.associations_groups) : ["web", "data", "config", "scripts", "text", "other"],
    extra: list(s.associations_extra),
    exclude: list(s.associations_exclude),
    contextMenu: s.associations_context_menu !== false,
  };
}

/** Writes the choices and installs them; the number of extensions registered. */
export async function applyChoices(choices: Choices): Promise<number> {
  await setSetting("associations_groups", choices.groups);
  await setSetting("associations_extra", choices.extra);
  await setSetting("associations_exclude", choices.exclude);
  await setSetting("associations_context_menu", choices.contextMenu);
  const registered = (await backend.associationsApply(choices)) as string[];
  return registered.length;
}

/** `app.integrateSystem`: the stored choices, without the dialog. */
export async function integrateSystem(): Promise<void> {
  try {
    const n = (await backend.associationsApply(storedChoices())) as string[];
    showToast(translate("assoc.applied", { n: n.length }), "info");
  } catch (e) {
    showToast(translate("assoc.error", { detail: errorText(e) }), "error", { timeout: ERROR_MS });
  }
}
