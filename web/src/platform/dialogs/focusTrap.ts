// Keeps Tab inside a modal box: its enabled fields and buttons in turn, round the ends.
// Knows nothing of the dialog it serves nor of its other keys.

/** The box's enabled fields and buttons, in the page's order. */
export function boxControls(box: HTMLElement | null): HTMLElement[] {
  return Array.from(box?.querySelectorAll<HTMLElement>("input, button") ?? []).filter((el) => !el.hasAttribute("disabled"));
}

/** Takes a Tab press: focuses the next control of the box (the one before with Shift), the first after the last. */
export function moveFocusInBox(e: KeyboardEvent, box: HTMLElement | null): void {
  e.preventDefault();
  const list = boxControls(box);
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
  list[next].focus();
}
