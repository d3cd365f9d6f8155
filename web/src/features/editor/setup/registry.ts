/**
 * What other features add to every editor: they register loaders, not built extensions, so
 * registering pulls in no part of the editor component. The engine runs the loaders when it
 * loads; a loader registered after that runs at once and joins the editors made once it is done.
 */
import type { CompletionSource } from "@codemirror/autocomplete";
import type { Extension } from "@codemirror/state";

/** Gives an editor part, built on first use (usually by importing the module that builds it). */
export type PartLoader<T> = () => T | Promise<T>;

const extensions: (Extension | undefined)[] = [];
const sources: (CompletionSource | undefined)[] = [];
let languageServer: Extension = [];
let languageServerGeneration = 0;

let started = false;
const queued: (() => Promise<void>)[] = [];
const running: Promise<void>[] = [];
const comingFeatures: (() => Promise<unknown>)[] = [];

function take<T>(load: PartLoader<T>, put: (value: T) => void): void {
  const run = () =>
    Promise.resolve()
      .then(load)
      .then(put, (e: unknown) => console.error("editor part", e));
  if (started) running.push(run());
  else queued.push(run);
}

/** An extension of another feature (the Laravel values) for every editor made afterwards. */
export function addEditorExtension(load: PartLoader<Extension>): void {
  const at = extensions.push(undefined) - 1;
  take(load, (e) => (extensions[at] = e));
}

/** A completion source of another feature whose answers join the language's. */
export function addCompletionSource(load: PartLoader<CompletionSource>): void {
  const at = sources.push(undefined) - 1;
  take(load, (s) => (sources[at] = s));
}

/** What every editor made from now on holds in the language-server slot (the last given wins). */
export function setLanguageServerExtension(load: PartLoader<Extension>): void {
  const generation = ++languageServerGeneration;
  take(load, (e) => {
    if (generation === languageServerGeneration) languageServer = e;
  });
}

/**
 * A feature that adds parts to every editor but loads after the window shows: the engine loads
 * it first, so no editor is made without its parts. One that cannot load leaves its parts out.
 */
export function editorPartsFrom(feature: () => Promise<unknown>): void {
  if (!started) comingFeatures.push(feature);
}

/** Runs every loader registered so far (the engine awaits this before it makes any state). */
export async function resolveEditorParts(): Promise<void> {
  const coming = comingFeatures.splice(0);
  if (coming.length) await Promise.all(coming.map((load) => load().catch((e: unknown) => console.error("editor part", e))));
  started = true;
  running.push(...queued.splice(0).map((run) => run()));
  await Promise.all(running);
}

/** The resolved parts, in the order they were registered. */
export function addedExtensions(): Extension[] {
  return extensions.filter((e): e is Extension => e !== undefined);
}
export function addedSources(): CompletionSource[] {
  return sources.filter((s): s is CompletionSource => s !== undefined);
}
export function languageServerExtension(): Extension {
  return languageServer;
}
