/**
 * Makes the interface font's sizes and weights that popups and dialogs use before they first
 * open. This web view builds a font at a new size or weight on the first layout that shows
 * it, about 5 ms each: the settings dialog's first opening spent some 20 ms of its layout on
 * them. Each face is laid out out of sight in a task of its own, so none of them is long.
 */

/** A face as the CSS `font` shorthand starts: weight and size ("600 15px"). */
export type FontFace = string;

/** Lays out a word in each face, one face a turn of the event loop; resolves when all are made. */
export function primeFontFaces(faces: readonly FontFace[], family = "var(--font-ui)"): Promise<void> {
  return new Promise((resolve) => {
    let i = 0;
    const next = () => {
      if (i >= faces.length) return resolve();
      const probe = document.createElement("span");
      probe.textContent = "Ag";
      probe.setAttribute("aria-hidden", "true");
      probe.style.cssText = `position:fixed;left:-1000px;top:0;visibility:hidden;pointer-events:none;font:${faces[i++]} ${family}`;
      document.body.append(probe);
      void probe.offsetWidth;
      probe.remove();
      setTimeout(next, 0);
    };
    setTimeout(next, 0);
  });
}
