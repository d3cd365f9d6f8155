/** Code providers that answer the editor's questions without a server, asked before the servers. */
import type { EditorState } from "@codemirror/state";
import type { DocumentIdentity } from "../editor";

export interface HoverAnswer {
  from: number;
  to: number;
  dom(): Node;
}

export interface Provider {
  covers?(doc: DocumentIdentity): boolean;
  complete?(doc: DocumentIdentity, context: unknown): Promise<unknown> | undefined | null;
  hover?(doc: DocumentIdentity, state: EditorState, pos: number): Promise<HoverAnswer | null>;
  definition?(doc: DocumentIdentity, state: EditorState, pos: number): Promise<{ path: string; line: number; col?: number }[] | null>;
}

export const providers: Provider[] = [];

/** Appends a provider; providers are asked before the servers, in registration order. */
export function registerProvider(provider: Provider): void {
  providers.push(provider);
}

export const isMac = typeof navigator !== "undefined" && /Mac/i.test(navigator.platform ?? "");

/** The modifier of links and server hovers: Ctrl, Cmd on macOS. */
export const linkModifier = (e: { ctrlKey: boolean; metaKey: boolean }) => (isMac ? e.metaKey : e.ctrlKey);

let held = false;
if (typeof window !== "undefined") {
  const track = (e: KeyboardEvent | MouseEvent) => (held = linkModifier(e));
  window.addEventListener("keydown", track, true);
  window.addEventListener("keyup", track, true);
  window.addEventListener("mousemove", track, true);
  window.addEventListener("blur", () => (held = false));
}

/** Whether the modifier is held now, as the last key or mouse event told. */
export const modifierHeld = () => held;
