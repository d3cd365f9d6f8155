/** Key bindings: layers, the active list, the dispatcher and the when-context keys. */
export type { KeyBinding, ActiveBinding, OriginBinding } from "./types";
export { defaultBindings } from "./defaults";
export {
  setProfileBindings,
  setUserBindings,
  activeBindings,
  baseBindingsWithOrigin,
  userBindings,
  shortcutLabel,
  shortcutLabels,
  bindingsVersion,
} from "./layers";
export { registerContextKey, contextKey } from "./context";
export type { ContextKeyName } from "./context";
export { installKeyHandlers, pendingChord, setDispatcherHooks, runCandidates, terminalPassthrough } from "./dispatcher";
export { normalizeKeys, formatKeys, eventStrokes } from "../../base/keys";
export { compileWhen } from "../../base/when";
