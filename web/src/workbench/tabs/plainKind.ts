/** Registers the plain read-only text tabs that stand in until the code editor's own are there. */
import { registerFallbackTabKind, setFallbackDocuments } from "./kinds";
import { plainDocuments } from "./plain";
import PlainTextView from "./PlainTextView.vue";

export function registerPlainTextTabs(): void {
  setFallbackDocuments(plainDocuments);
  registerFallbackTabKind({ kind: "text", view: PlainTextView, mount: "group" });
}
