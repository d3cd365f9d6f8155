/** The open flags of the about and what's-new dialogs, and the fetch of one version's notes. */
import { shallowRef } from "vue";
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { parseReleaseNotes } from "./notes";
import type { ReleaseNotes } from "./notes";

export const aboutOpen = shallowRef(false);
/** The version whose notes are shown; the empty text shows nothing. */
export const whatsNewVersion = shallowRef("");

export function openWhatsNew(version: string): void {
  whatsNewVersion.value = version;
}

/** Where the page comes from; WebDriver scripts hand in pages of their own. */
export const notesSource = { page: (proxy: string | null): Promise<unknown> => backend.releaseNotesPage(proxy) };

export async function fetchReleaseNotes(version: string): Promise<ReleaseNotes | null> {
  const proxy = typeof currentSettings.value.proxy === "string" ? currentSettings.value.proxy.trim() : "";
  const page = await notesSource.page(proxy === "" ? null : proxy);
  return parseReleaseNotes(typeof page === "string" ? page : "", version);
}
