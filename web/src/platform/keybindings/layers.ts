/**
 * The three layers of key bindings (built-in defaults, a keymap profile, the user's file)
 * and the active list they make. The active list is rebuilt only when a layer changes.
 */
import { shallowRef } from "vue";
import { formatKeys, normalizeKeys } from "../../base/keys";
import { defaultBindings } from "./defaults";
import type { ActiveBinding, KeyBinding, OriginBinding } from "./types";

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

let profile: KeyBinding[] = [];
let user: KeyBinding[] = [];
let base: OriginBinding[] = [];
/** Raised on every change of the active list, so views that show shortcuts re-render. */
export const bindingsVersion = shallowRef(0);
let active: ActiveBinding[] = [];

function withKeys<T extends KeyBinding>(b: T): T & { keys: string } {
  return { ...b, keys: normalizeKeys(b.keys ?? "") };
}

function rebuild(): void {
  const defaults = defaultBindings.map((b) => ({ ...withKeys(b), origin: "default" as const }));
  if (profile.length === 0) {
    base = defaults;
  } else {
    const taken = new Set(profile.map((b) => normalizeKeys(b.keys ?? "")));
    base = [...defaults.filter((b) => !taken.has(b.keys)), ...profile.map((b) => ({ ...withKeys(b), origin: "profile" as const }))];
  }
  const removals = user.filter((b) => b.command.startsWith("-"));
  const kept = base.filter(
    (b) =>
      !removals.some((r) => r.command.slice(1) === b.command && (typeof r.keys !== "string" || normalizeKeys(r.keys) === b.keys)),
  );
  const own = user.filter((b) => !b.command.startsWith("-") && typeof b.keys === "string").map(withKeys);
  active = [...kept.map(({ origin: _origin, ...b }) => b), ...own];
  bindingsVersion.value++;
}

/** Replaces the profile layer; entries without a text `keys` and `command` are dropped. */
export function setProfileBindings(entries: unknown): void {
  profile = (Array.isArray(entries) ? entries : [])
    .filter((e): e is KeyBinding => isObject(e) && typeof e.keys === "string" && typeof e.command === "string")
    .map((e) => ({ ...e }));
  rebuild();
}

/** Replaces the user layer with the objects that carry a text `command` (removal entries included). */
export function setUserBindings(entries: unknown): void {
  user = (Array.isArray(entries) ? entries : [])
    .filter((e): e is KeyBinding => isObject(e) && typeof e.command === "string")
    .map((e) => ({ ...e }));
  rebuild();
}

export function activeBindings(): readonly ActiveBinding[] {
  return active;
}

export function baseBindingsWithOrigin(): readonly OriginBinding[] {
  return base;
}

export function userBindings(): readonly KeyBinding[] {
  return user;
}

/** The display text of the first active binding of a command, or null. */
export function shortcutLabel(commandId: string): string | null {
  return shortcutLabels().get(commandId) ?? null;
}

// Made once per change of the active list: a list of every command's shortcut asks for them all.
let labels: { version: number; map: Map<string, string> } | null = null;

/** Each command's `shortcutLabel`, as a map of the commands that have one. */
export function shortcutLabels(): ReadonlyMap<string, string> {
  const version = bindingsVersion.value;
  if (labels?.version !== version) {
    const map = new Map<string, string>();
    for (const b of active) if (b.keys !== "" && !map.has(b.command)) map.set(b.command, formatKeys(b.keys));
    labels = { version, map };
  }
  return labels.map;
}

rebuild();
