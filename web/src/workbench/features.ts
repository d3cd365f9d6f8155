/**
 * The features the first frame does not need. Each comes as a chunk of its own, imported
 * once the window shows; what they add to the mount and after-boot lists runs as soon as
 * they have loaded, and "kiv:ready" marks the moment every feature is there.
 */
import { awaitArrivingCommands } from "../platform/commands/registry";
import { mark } from "./boot";
import { afterBootTasks, mountStarters } from "./seams";

export type FeatureLoader = () => Promise<unknown>;

let loading: Promise<void> | null = null;

/** Loads the list once, whatever the number of calls; a feature that fails to load leaves the others. */
export function loadLateFeatures(list: readonly FeatureLoader[]): Promise<void> {
  loading ??= (async () => {
    const starters = mountStarters.length;
    const tasks = afterBootTasks.length;
    const results = await Promise.allSettled(list.map((load) => load()));
    for (const result of results) if (result.status === "rejected") console.error(result.reason);
    for (const start of mountStarters.slice(starters)) Promise.resolve().then(start).catch(() => {});
    for (const task of afterBootTasks.slice(tasks)) Promise.resolve().then(task).catch(() => {});
    mark("kiv:ready");
  })();
  awaitArrivingCommands(loading);
  return loading;
}
