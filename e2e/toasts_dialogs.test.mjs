// Toasts over dialogs in the real program: at 800×600, 1000×700 and the display's full size, toasts
// raised while the packages or the settings dialog is open never cover the dialog's head (title, tabs,
// close), its foot (its buttons) or its navigation, and a click on the dialog's close button reaches it.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { ALT, CTRL, chord, shot, startEditor } from "./lib.mjs";

const LONG = "Replaced 48 matches in 12 files. The files were saved; Undo in each tab takes the change back, and the local history keeps the text as it was.";

/** The rectangles of the open dialog's kept parts that a toast covers, by what they are. */
const covered = `
  const dialog = [...document.querySelectorAll('[aria-modal="true"]')].filter((d) => d.getBoundingClientRect().width > 0).pop();
  if (!dialog) return null;
  const keep = [...dialog.querySelectorAll('.modal-head, .modal-foot, .modal-head button, .modal-foot button, [role="tab"], [role="tablist"], nav')]
    .filter((e) => e.getBoundingClientRect().width > 0);
  const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
  if (toasts.length === 0) return null;
  const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  return keep.filter((k) => toasts.some((t) => hit(t, k.getBoundingClientRect()))).map((k) => k.className || k.tagName);`;

describe("toasts over dialogs", () => {
  let app;
  before(async () => {
    app = await startEditor();
  });
  after(() => app?.stop());

  const dialogs = [
    {
      name: "packages",
      open: (s) => s.execute("window.__KIV_PLATFORM__.runCommand('app.packages');"),
      ready: "return !!document.querySelector('.pkgs__box');",
      close: "[data-packages-x]",
    },
    {
      name: "settings",
      open: async (s) => {
        await s.execute("document.querySelector('.group--active .cm-content').focus()");
        await chord(s, CTRL, ALT, "s");
      },
      ready: "return !!document.querySelector('[data-settings-dialog]') && !document.querySelector('[data-set-filling]');",
      close: "[data-set-close]",
    },
  ];

  for (const [width, height] of [
    [800, 600],
    [1000, 700],
    [1280, 1024],
  ]) {
    for (const d of dialogs) {
      it(`keep clear of the ${d.name} dialog's head, foot and navigation at ${width}×${height}`, async () => {
        const { session } = app;
        try {
          await session.setWindowRect({ width, height });
          await session.waitFor(`return innerWidth <= ${width} && innerHeight <= ${height} && innerWidth > ${width - 40};`);
          await d.open(session);
          await session.waitFor(d.ready, { timeout: 20000 });
          await session.execute(`const p = window.__KIV_PLATFORM__; p.showToast(${JSON.stringify(LONG)}, "info", { timeout: 0 }); p.showToast("Saved.", "info", { timeout: 0 });`);
          // The stack is placed once it has measured the dialog: wait until it covers nothing kept.
          const hits = await session.waitFor(`const h = (() => { ${covered} })(); return h && h.length === 0 ? h : null;`, { timeout: 10000 }).catch(async () => session.execute(covered));
          assert.deepEqual(hits, []);
          await shot(session, `toasts-${d.name}-${width}x${height}`);
          // A real click on the close button lands on it, not on a toast.
          const at = await session.execute(`const b = document.querySelector('${d.close}').getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) };`);
          const top = await session.execute(`return document.elementFromPoint(${at.x}, ${at.y})?.closest('${d.close}') !== null;`);
          assert.equal(top, true, "the close button is the topmost element under its centre");
        } finally {
          await session.execute("const p = window.__KIV_PLATFORM__; for (const t of [...p.toasts]) p.dismissToast(t.id);");
          await session.execute(`document.querySelector('${d.close}')?.click();`);
          await session.waitFor("return ![...document.querySelectorAll('[aria-modal=\"true\"]')].some((d) => d.getBoundingClientRect().width > 0);", { timeout: 10000 });
        }
      });
    }
  }
});
