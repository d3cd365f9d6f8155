// Settings reach every open view at once, with no tab switch: a table of setting kinds
// (theme both ways, wrap, minimap, rulers, line highlight, white space, font size, tab size)
// by where the change comes from (the dialog's preview, its Save, the palette or the View
// menu, settings.json saved in a tab, the desktop's light or dark preference). One program
// per source; three groups: a text editor, a second text editor, a compare of two panes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { ALT, CTRL, SHIFT, chord, click, clickTab, keys, runAction, shot, startEditor, waitUntil } from "./lib.mjs";

const A = `const alpha = 1;
function greet(name: string): string {
return "hello " + name + " and a rather long tail of words that runs on past the right edge of the pane when the lines do not wrap, so that wrapping shows";
}
const gap =\t2;
`;
const C = `const gamma = 3;\nlet delta = gamma + 1;\n`;

const DARK = "Kiv Grafite";
const LIGHT = "Kiv Papel";

/**
 * Every shown code editor: whether it is a compare pane, and what it draws. The token colour is
 * that of the keyword "const"; `want` holds what the root's theme properties give now.
 */
const SNAPSHOT = `
  const colour = (value) => { const p = document.createElement('span'); p.style.color = value; document.body.appendChild(p); const c = getComputedStyle(p).color; p.remove(); return c; };
  const want = { keyword: colour('var(--token-keyword)'), bg: colour('var(--editor-bg)') };
  const editors = [...document.querySelectorAll('.group .cm-editor')].filter((e) => e.offsetParent !== null && e.getBoundingClientRect().width > 0);
  return { want, editors: editors.map((e) => {
    const content = e.querySelector('.cm-content');
    const line = e.querySelector('.cm-line');
    const number = [...e.querySelectorAll('.cm-lineNumbers .cm-gutterElement')].find((g) => g.textContent === '1');
    const keyword = [...e.querySelectorAll('.cm-line span')].find((s) => s.textContent === 'const');
    return {
      compare: e.closest('.cm-mergeView') !== null,
      text: line ? line.textContent.slice(0, 12) : '',
      wrap: content.classList.contains('cm-lineWrapping'),
      minimap: e.querySelector('.cm-minimap') !== null,
      rulers: e.querySelectorAll('.cm-ruler').length,
      activeLine: e.querySelector('.cm-activeLine') !== null,
      space: e.querySelector('.cm-highlightSpace') !== null,
      font: getComputedStyle(line ?? content).fontSize,
      lineHeight: line ? Math.round(line.getBoundingClientRect().height) : 0,
      numberHeight: number ? Math.round(number.getBoundingClientRect().height) : 0,
      tab: getComputedStyle(content).tabSize,
      keyword: keyword ? getComputedStyle(keyword).color : null,
      bg: getComputedStyle(e).backgroundColor,
    };
  }) };`;

/** The kinds: the value each source sets, and what every editor (`e`) then shows. */
const KINDS = {
  "theme, dark to light": { key: "theme", value: LIGHT, from: DARK, each: (e, want) => e.keyword === want.keyword && e.bg === want.bg },
  "theme, light to dark": { key: "theme", value: DARK, from: LIGHT, each: (e, want) => e.keyword === want.keyword && e.bg === want.bg },
  wrap: { key: "word_wrap", value: true, each: (e) => e.wrap },
  minimap: { key: "minimap", value: true, each: (e) => e.compare || e.minimap },
  rulers: { key: "rulers", value: [80], each: (e) => e.compare || e.rulers === 1 },
  "line highlight": { key: "highlight_line", value: false, each: (e) => !e.activeLine },
  "white space": { key: "draw_white_space", value: "all", each: (e) => e.compare || e.space },
  "font size": { key: "font_size", value: 21, each: (e) => e.font === "21px" && Math.abs(e.numberHeight - e.lineHeight) <= 1 && e.lineHeight > 21 },
  "tab size": { key: "tab_size", value: 7, each: (e) => e.compare || e.tab === "7" },
};

async function snapshot(session) {
  return session.execute(SNAPSHOT);
}

/** Waits, with no tab switch, until every shown editor shows the kind's value; `groups` editors at least. */
async function shows(session, kind, { editors = 4, texts = null, skip = null } = {}) {
  let last = null;
  try {
    await waitUntil(async () => {
      last = await snapshot(session);
      if (skip) last.editors = last.editors.filter((e) => !e.text.startsWith(skip));
      if (last.editors.length < editors) return false;
      if (texts && !texts.every((t) => last.editors.some((e) => e.text.startsWith(t)))) return false;
      return last.editors.every((e) => kind.each(e, last.want));
    }, 15000, kind.key);
  } catch (error) {
    error.message += `\n${JSON.stringify(last, null, 1)}`;
    throw error;
  }
  return last;
}

/** Three groups: a.ts, c.ts, and a compare of a.ts with its saved text. */
async function threeGroups(session) {
  const moveTo = async (title, group) => {
    await session.execute(`const tab = [...document.querySelectorAll('.tab')].find((t) => t.querySelector('.tab__title')?.textContent === ${JSON.stringify(title)});
      const r = tab.getBoundingClientRect(); tab.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: r.left + 10, clientY: r.top + 5 }));`);
    await session.waitFor("return [...document.querySelectorAll('.menu__item')].some((m) => m.querySelector('.menu__label')?.textContent.trim() === arguments[0])".replace("arguments[0]", JSON.stringify(MOVE)));
    await session.execute(`[...document.querySelectorAll('.menu__item')].find((m) => m.querySelector('.menu__label')?.textContent.trim() === ${JSON.stringify(MOVE)}).dispatchEvent(new MouseEvent('mouseenter'))`);
    const label = `${GROUP} ${group}`;
    await session.waitFor(`return [...document.querySelectorAll('.menu__item')].some((m) => m.textContent.trim() === ${JSON.stringify(label)})`);
    await session.execute(`[...document.querySelectorAll('.menu__item')].find((m) => m.textContent.trim() === ${JSON.stringify(label)}).click()`);
  };
  await session.waitFor("return document.querySelectorAll('.tab').length === 2");
  await chord(session, ALT, SHIFT, "3");
  await session.waitFor("return document.querySelectorAll('.group').length === 3");
  await moveTo("c.ts", 2);
  await session.waitFor(`return ${SHOWN}.length === 2`);
  // The compare opens in the active group (the second, c.ts's) and moves on to the third.
  await session.execute("return window.__KIV_PLATFORM__.runCommand('compare.withSaved')");
  await session.waitFor("return document.querySelector('.cm-mergeView') !== null");
  const compareTitle = await session.execute("return [...document.querySelectorAll('.tab .tab__title')].map((t) => t.textContent).find((t) => t.includes('↔'))");
  await moveTo(compareTitle, 3);
  await session.waitFor(`return document.querySelectorAll('.group')[2].querySelector('.cm-mergeView') !== null && ${SHOWN}.length === 4`);
  await session.waitFor("return [...document.querySelectorAll('.group .cm-line span')].filter((s) => s.textContent === 'const').length >= 4");
}

/** The code editors the groups show (an empty group keeps a hidden one). */
const SHOWN = "[...document.querySelectorAll('.group .cm-editor')].filter((e) => e.offsetParent !== null && e.getBoundingClientRect().width > 0)";

let MOVE = "Move to group";
let GROUP = "Group";

async function boot(lang, settings) {
  const app = await startEditor({ lang, config: { "settings.json": JSON.stringify(settings) }, files: { "a.ts": A, "c.ts": C } });
  await threeGroups(app.session);
  return app;
}

// ---- the sources

/** A real click on the active tab of group `n`, which makes that group the active one. */
async function focusGroup(session, n) {
  await session.execute(`document.querySelectorAll('[data-e2e-click]').forEach((e) => e.removeAttribute('data-e2e-click'));
    document.querySelectorAll('.group')[${n}].querySelector('.tab--active').setAttribute('data-e2e-click', '')`);
  await click(session, "[data-e2e-click]");
  await session.waitFor(`return document.querySelectorAll('.group')[${n}].classList.contains('group--active')`);
}

const field = (key) => `[data-set-row="${key}"] #set-c-${key}`;
async function openDialog(session) {
  await session.execute("document.querySelector('.group .cm-content').focus()");
  await chord(session, CTRL, ALT, "s");
  await session.waitFor("return document.querySelector('[data-settings-dialog]') !== null", { timeout: 10000 });
  await session.waitFor("return document.querySelector('[data-set-filling]') === null");
}
/** Sets a row of the open dialog the way a user does: a switch clicked, a choice made, a number or list typed. */
async function setInDialog(session, key, value) {
  const section = ["theme", "font_size", "minimap"].includes(key) ? "appearance" : "editing";
  await session.execute(`document.querySelector('[data-set-section="${section}"]').click()`);
  await session.waitFor(`return document.querySelector('[data-set-row="${key}"]') !== null`);
  await session.execute(`document.querySelector('[data-set-row="${key}"]').scrollIntoView()`);
  if (typeof value === "boolean") {
    const sw = `[data-set-row="${key}"] .set-switch`;
    if ((await session.execute(`return document.querySelector('${sw}').getAttribute('aria-checked')`)) !== String(value)) {
      await session.execute(`document.querySelector('${sw}').click()`);
    }
    await session.waitFor(`return document.querySelector('${sw}').getAttribute('aria-checked') === '${value}'`);
  } else if (typeof value === "string") {
    await session.execute(`const s = document.querySelector('${field(key)}'); s.value = arguments[0]; s.dispatchEvent(new Event('change'));`, value);
  } else {
    await session.execute(`const f = document.querySelector('${field(key)}'); f.focus(); f.select();`);
    await keys(session, `${Array.isArray(value) ? value.join(", ") : value}\uE007`);
  }
}
const dialogClosed = (session) => session.waitFor("return document.querySelector('[data-settings-dialog]') === null", { timeout: 10000 });

const ROWS = Object.entries(KINDS);

describe("a setting shows at once in every open editor", () => {
  describe("from the dialog's preview, and Cancel takes it back", () => {
    let app;
    before(async () => (app = await boot("en_US.UTF-8", {})));
    after(async () => app?.stop());
    for (const [name, kind] of ROWS) {
      it(name, async () => {
        const { session } = app;
        if (kind.from) {
          await openDialog(session);
          await setInDialog(session, kind.key, kind.from);
          await session.execute("document.querySelector('[data-set-save]').click()");
          await dialogClosed(session);
        }
        // The theme it starts from shows everywhere first, so the switch is a switch.
        if (kind.from) await shows(session, kind);
        const before = await snapshot(session);
        await openDialog(session);
        await setInDialog(session, kind.key, kind.value);
        await shows(session, kind);
        await session.execute("document.querySelector('[data-set-cancel]').click()");
        await dialogClosed(session);
        await waitUntil(async () => JSON.stringify(await snapshot(session)) === JSON.stringify(before), 15000, "the views as they were");
      });
    }
  });

  describe("from the dialog's Save", () => {
    let app;
    before(async () => (app = await boot("en_US.UTF-8", {})));
    after(async () => app?.stop());
    for (const [name, kind] of ROWS) {
      it(name, async () => {
        const { session } = app;
        if (kind.from) await shows(session, kind);
        await openDialog(session);
        await setInDialog(session, kind.key, kind.value);
        await session.execute("document.querySelector('[data-set-save]').click()");
        await dialogClosed(session);
        await shows(session, kind);
        assert.deepEqual(JSON.parse(app.configFile("settings.json").replace(/^\s*\/\/.*$/gm, ""))[kind.key], kind.value === DARK ? undefined : kind.value);
        if (kind.key === "theme") await shot(session, `settings-reach-en-${kind.value === LIGHT ? "light" : "dark"}`);
      });
    }
  });

  describe("from the palette and the View menu", () => {
    let app;
    before(async () => (app = await boot("en_US.UTF-8", {})));
    after(async () => app?.stop());

    it("theme, dark to light by View › Theme, and back by the palette's theme action", async () => {
      const { session } = app;
      await shows(session, KINDS["theme, light to dark"]);
      await focusGroup(session, 0);
      await session.execute("document.querySelector('.titlebar__menu .titlebar__button').click()");
      for (const label of ["View", "Theme"]) {
        const item = `[...document.querySelectorAll('.menu__item')].find((m) => m.querySelector('.menu__label')?.textContent.trim() === ${JSON.stringify(label)})`;
        await session.waitFor(`return ${item} !== undefined`);
        await session.execute(`${item}.dispatchEvent(new MouseEvent('mouseenter'))`);
      }
      const light = `[...document.querySelectorAll('.menu__item')].find((m) => m.querySelector('.menu__label')?.textContent.trim() === ${JSON.stringify(LIGHT)})`;
      await session.waitFor(`return ${light} !== undefined`);
      await session.execute(`${light}.click()`);
      await shows(session, KINDS["theme, dark to light"]);
      await focusGroup(session, 0);
      await runAction(session, `Theme: ${DARK}`);
      await shows(session, KINDS["theme, light to dark"]);
    });

    it("wrap, by the palette's Word wrap in the compare tab (the setting; in a text tab it is the tab's own)", async () => {
      const { session } = app;
      await focusGroup(session, 2);
      await runAction(session, "Word wrap");
      await shows(session, KINDS.wrap);
    });

    it("minimap, by the palette's View: Minimap", async () => {
      const { session } = app;
      await focusGroup(session, 0);
      await runAction(session, "Minimap");
      await shows(session, KINDS.minimap);
    });

    it("font size, by the palette's Zoom in", async () => {
      const { session } = app;
      await focusGroup(session, 0);
      for (let i = 0; i < 6; i++) await runAction(session, "Zoom in");
      await shows(session, KINDS["font size"]);
    });
  });

  describe("from settings.json saved in a tab, and a hidden document on its next show", () => {
    let app;
    before(async () => (app = await boot("en_US.UTF-8", {})));
    after(async () => app?.stop());
    /** Opens settings.json in the first group, types the whole object anew and saves it. */
    async function saveFile(session, settings) {
      await focusGroup(session, 0);
      await session.execute("return window.__KIV_PLATFORM__.runCommand('app.settingsFile')");
      await session.waitFor("return document.querySelector('.group .tab--active .tab__title')?.textContent === 'settings.json'");
      await session.waitFor("return document.querySelector('.group .cm-content').textContent.includes('{')");
      await session.execute("document.querySelector('.group .cm-content').focus()");
      await chord(session, CTRL, "a");
      await keys(session, JSON.stringify(settings));
      await session.waitFor(`return document.querySelector('.group .cm-content').textContent === ${JSON.stringify(JSON.stringify(settings))}`);
      await chord(session, CTRL, "s");
      await waitUntil(() => app.configFile("settings.json") === JSON.stringify(settings), 10000, "the saved file");
    }
    const all = {};
    for (const [name, kind] of ROWS) {
      it(name, async () => {
        const { session } = app;
        if (kind.from) {
          await saveFile(session, { ...all, [kind.key]: kind.from });
          await shows(session, kind, { editors: 3, texts: ["const gamma"], skip: "{" });
        }
        all[kind.key] = kind.value;
        await saveFile(session, all);
        // The first group shows settings.json now; c.ts and the compare's panes are checked.
        await shows(session, kind, { editors: 3, texts: ["const gamma"], skip: "{" });
      });
    }
    it("a.ts, hidden behind settings.json meanwhile, shows them all when shown again", async () => {
      const { session } = app;
      await clickTab(session, "a.ts");
      for (const [, kind] of ROWS.filter(([name]) => name !== "theme, dark to light")) await shows(session, kind, { texts: ["const alpha", "const gamma"] });
    });
  });

  describe("from the desktop's light or dark preference, following the system (Portuguese)", () => {
    let app;
    const prefer = (session, dark) => session.execute(`return window.__KIV_FRAMEWORK__.invoke('automation:prefer_dark', { dark: ${dark} })`);
    before(async () => {
      MOVE = "Mover para o grupo";
      GROUP = "Grupo";
      app = await boot("pt_BR.UTF-8", { theme_follow_system: true, theme_light: LIGHT, theme_dark: DARK });
    });
    after(async () => {
      MOVE = "Move to group";
      GROUP = "Group";
      await app?.stop();
    });
    it("theme, light to dark and back", async () => {
      const { session } = app;
      assert.equal(await session.execute("return document.documentElement.dataset.theme"), "light");
      await shows(session, KINDS["theme, dark to light"]);
      await prefer(session, true);
      await session.waitFor("return matchMedia('(prefers-color-scheme: dark)').matches");
      await shows(session, KINDS["theme, light to dark"]);
      await shot(session, "settings-reach-pt-dark");
      await prefer(session, false);
      await shows(session, KINDS["theme, dark to light"]);
      await shot(session, "settings-reach-pt-light");
    });
  });
});
