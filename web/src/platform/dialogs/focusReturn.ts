// Giving the keyboard back when an overlay (the palette, a dialog, a popup, a picker) closes.
// A plain focus() lets WebKit scroll the element into view: an editor's content element is
// scrolled to its start, so the view jumps to the top of the file while the caret stays put.
// Knows nothing of the overlays nor of the editor.

/**
 * Focuses `el` where it is, scrolling neither it nor any of its parents; one that has left the
 * page (or is no element) is left alone. Answers whether `el` has the focus now.
 */
export function focusInPlace(el: Element | null | undefined): boolean {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  const own = ownFocus.get(el);
  if (own) {
    own();
    return document.activeElement === el;
  }
  // WebKit honours preventScroll; the positions are put back as well for whatever would not.
  const kept: [Element, number, number][] = [];
  for (let at: Element | null = el; at; at = at.parentElement) kept.push([at, at.scrollTop, at.scrollLeft]);
  el.focus({ preventScroll: true });
  for (const [at, top, left] of kept) {
    if (at.scrollTop !== top) at.scrollTop = top;
    if (at.scrollLeft !== left) at.scrollLeft = left;
  }
  return document.activeElement === el;
}

const ownFocus = new WeakMap<Element, () => void>();

/**
 * Lets `el` take the keyboard back its own way. An editor's content element must: focused
 * from outside, WebKit puts the page's selection at its start, which the editor would read
 * as the caret moved to the top of the file; the editor's own focus puts its selection back.
 * That focus must not scroll either.
 */
export function focusesItself(el: Element, focus: () => void): void {
  ownFocus.set(el, focus);
}

/** What has the keyboard now, to give back later: null when nothing does (the page's body). */
export function focusedElement(): HTMLElement | null {
  const el = document.activeElement;
  return el instanceof HTMLElement && el !== document.body ? el : null;
}

/**
 * For an overlay that opens now: remembers what has the keyboard and answers the function that
 * gives it back, in place, once the overlay has left the page (a focus trap still listening
 * while it goes would pull the focus back in), unless what the overlay did took it elsewhere.
 */
export function focusReturner(): () => void {
  const back = focusedElement();
  return () =>
    void setTimeout(() => {
      if (focusedElement() === null) focusInPlace(back);
    }, 0);
}
