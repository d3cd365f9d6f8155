/**
 * The favourite and recent projects as the projects panel lists them: kept between its
 * showings, so it opens with the list it showed last while reading it again, and read once
 * before its first showing (see index.ts), so it never opens saying there are none.
 */
import { shallowRef } from "vue";
import { recentProjects, type RecentProjectRecord } from "../../workbench";

/** The list; null until it has been read once. */
export const recentRecords = shallowRef<RecentProjectRecord[] | null>(null);

/** Reads the list again; a failed read gives an empty one. */
export async function readRecentRecords(): Promise<void> {
  recentRecords.value = (await recentProjects.value?.list().catch(() => [])) ?? [];
}
