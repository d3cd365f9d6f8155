// The keybindings dialog in the real program: Ctrl+K Ctrl+S opens it; recording reports the
// clashes whose contexts can meet; a save keeps a `global` entry and the file's comments; the
// Sublime Text import brings fixture files in and leaves alone the user's files it cannot edit;
// About and What's new show what they should.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { ENTER, SHIFT, CTRL, ESCAPE, chord, keys, shot, startEditor } from "./lib.mjs";

const USER_BINDINGS = `// My own shortcuts
// kept by hand
[
  // works everywhere, even in the terminal
  { "keys": "f6", "command": "view.toggleMinimap", "global": true },
  { "keys": "f7", "command": "tabs.close" } // to be removed
]
`;

async function boot(lang, { bindings } = {}) {
  const app = await startEditor({ lang, config: bindings === undefined ? {} : { "keybindings.json": bindings } });
  return { ...app, file: app.configFile };
}

const row = (command) => `[data-kb-row^="${command} "]`;
async function openDialog(session) {
  await session.execute("document.querySelector('.group--active .cm-content').focus()");
  await chord(session, CTRL, "k");
  await chord(session, CTRL, "s");
  await session.waitFor("return document.querySelector('[data-kb-dialog]') !== null", { timeout: 5000 });
}
async function search(session, text) {
  await session.execute("const s = document.querySelector('[data-kb-search]'); s.focus(); s.value = ''; s.dispatchEvent(new Event('input'));");
  await keys(session, text);
}
const closeDialog = async (session) => {
  await session.execute("document.querySelector('[data-kb-search]').focus()");
  for (let i = 0; i < 3; i++) {
    if (!(await session.execute("return document.querySelector('[data-kb-dialog]') !== null"))) return;
    await chord(session, ESCAPE);
  }
  await session.waitFor("return document.querySelector('[data-kb-dialog]') === null");
};

describe("the keybindings dialog", () => {
  let app;
  before(async () => {
    app = await boot("en_US.UTF-8", { bindings: USER_BINDINGS });
  });
  after(async () => app?.stop());

  it("opens with Ctrl+K Ctrl+S and finds commands by name and by keys", async () => {
    const { session } = app;
    await openDialog(session);
    await shot(session, "keybindings-en-dark");
    await search(session, "duplicate");
    await session.waitFor(`return document.querySelector('${row("editor.duplicate")}') !== null`);
    await session.execute("document.querySelector('[data-kb-by-key]').click()");
    await chord(session, CTRL, "k");
    await session.waitFor(`return document.querySelector('${row("app.keybindings")}') !== null && document.querySelector('${row("editor.foldLevel1")}') !== null`);
    assert.equal(await session.execute(`return document.querySelector('${row("editor.duplicate")}')`), null);
    await chord(session, ESCAPE);
    await session.waitFor("return document.querySelector('[data-kb-by-key]').getAttribute('aria-pressed') === 'false'");
  });

  it("reports ctrl+shift+c's clash with file.copyPath and not terminal.copy", async () => {
    const { session } = app;
    await search(session, "editor.duplicate");
    await session.waitFor(`return document.querySelector('${row("editor.duplicate")} [data-kb-add]') !== null`);
    await session.execute(`document.querySelector('${row("editor.duplicate")} [data-kb-add]').click()`);
    await session.waitFor("return document.querySelector('[data-kb-recorder]') !== null");
    await chord(session, CTRL, SHIFT, "c");
    await session.waitFor("return document.querySelector('[data-kb-clashes]') !== null");
    const clashes = await session.execute("return [...document.querySelectorAll('[data-kb-clashes] li')].map((l) => l.textContent.trim())");
    assert.equal(clashes.length, 1, clashes.join(" | "));
    assert.match(clashes[0], /Ctrl\+Shift\+C/);
    assert.doesNotMatch(clashes[0], /terminal/i);
    await shot(session, "keybindings-en-recorder");
    // Enter with a clash listed saves nothing; Escape leaves the recorder.
    await chord(session, ENTER);
    assert.ok(await session.execute("return document.querySelector('[data-kb-recorder]') !== null"));
    await chord(session, ESCAPE);
    await session.waitFor("return document.querySelector('[data-kb-recorder]') === null");
  });

  it("saves a new shortcut and a removal in place: the global entry and the comments stay", async () => {
    const { session } = app;
    await search(session, "editor.duplicate");
    await session.execute(`document.querySelector('${row("editor.duplicate")} [data-kb-add]').click()`);
    await session.waitFor("return document.querySelector('[data-kb-recorder]') !== null");
    await chord(session, CTRL, "\uE00A", "j");
    await session.waitFor("return document.querySelector('[data-kb-save]') !== null && !document.querySelector('[data-kb-save]').disabled");
    await chord(session, ENTER);
    await session.waitFor(`return [...document.querySelectorAll('${row("editor.duplicate")} [data-kb-chip]')].some((c) => c.textContent.includes('Ctrl+Alt+J'))`, { timeout: 5000 });
    await search(session, "tabs.close");
    await session.waitFor(`return [...document.querySelectorAll('${row("tabs.close")} [data-kb-chip]')].some((c) => c.textContent.includes('F7'))`);
    await session.execute(`[...document.querySelectorAll('${row("tabs.close")} [data-kb-chip]')].find((c) => c.textContent.includes('F7')).querySelector('[data-kb-remove]').click()`);
    await session.waitFor(`return ![...document.querySelectorAll('${row("tabs.close")} [data-kb-chip]')].some((c) => c.textContent.includes('F7'))`);
    const text = app.file("keybindings.json");
    assert.match(text, /^\/\/ My own shortcuts\n\/\/ kept by hand\n\[/);
    assert.match(text, /\/\/ works everywhere, even in the terminal/);
    assert.match(text, /\{ "keys": "f6", "command": "view.toggleMinimap", "global": true \}/);
    assert.doesNotMatch(text, /f7/);
    assert.match(text, /\{"keys":"ctrl\+alt\+j","command":"editor.duplicate","when":"editorFocus"\}/);
    const parsed = JSON.parse(text.replace(/\/\/[^\n]*/g, ""));
    assert.equal(parsed.length, 2);
    await closeDialog(session);
  });

  it("imports Sublime Text's preferences and key map from its user folder", async () => {
    const { session, driver } = app;
    const user = join(driver.home, ".config", "sublime-text", "Packages", "User");
    mkdirSync(user, { recursive: true });
    writeFileSync(join(user, "Preferences.sublime-settings"), '{\n  // mine\n  "font_size": 13,\n  "font_options": ["no_liga"],\n  "word_wrap": "auto",\n}\n');
    writeFileSync(
      join(user, "Default (Linux).sublime-keymap"),
      '[\n  { "keys": ["super+shift+d"], "command": "duplicate_line" },\n  { "keys": ["f9"], "command": "build" }\n]\n',
    );
    await openDialog(session);
    await session.execute("document.querySelector('[data-kb-import]').click()");
    await session.waitFor("return document.querySelector('.dialog') !== null || document.querySelector('[role=\"alertdialog\"]') !== null", { timeout: 10000 });
    const summary = await session.execute("return (document.querySelector('.dialog') ?? document.querySelector('[role=\"alertdialog\"]')).textContent");
    assert.match(summary, /Imported from Sublime Text/);
    assert.match(summary, /2 settings brought to settings\.json\./);
    assert.match(summary, /1 shortcut brought to keybindings\.json\./);
    assert.match(summary, /build/);
    await shot(session, "keybindings-sublime-summary");
    await chord(session, ENTER);
    const text = app.file("keybindings.json");
    assert.match(text, /\{"keys":"shift\+meta\+d","command":"editor.duplicate","when":"editorFocus"\}\n\]/);
    assert.match(text, /"global": true/);
    const settings = app.file("settings.json");
    assert.match(settings, /"font_size": 13/);
    // font_ligatures false is the default: saving it leaves the file without the key.
    assert.doesNotMatch(settings, /word_wrap/);
    await search(session, "editor.duplicate");
    await session.waitFor(`return [...document.querySelectorAll('${row("editor.duplicate")} [data-kb-chip]')].some((c) => c.textContent.includes('Shift+Win+D'))`, { timeout: 5000 });
    await closeDialog(session);
  });
});

describe("the Sublime Text import over files it cannot edit", () => {
  // keybindings.json cut off before its closing "]"; settings.json missing a comma.
  const UNFINISHED = `// My own shortcuts\n[\n  { "keys": "f6", "command": "view.toggleMinimap", "global": true },\n  // more to come\n`;
  const BROKEN = `// mine\n{\n  "font_size": 16\n  "minimap": true\n}\n`;
  let app;
  before(async () => {
    app = await startEditor({ lang: "en_US.UTF-8", config: { "keybindings.json": UNFINISHED, "settings.json": BROKEN } });
  });
  after(async () => app?.stop());

  it("changes neither file and says why in the summary", async () => {
    const { session, driver } = app;
    const user = join(driver.home, ".config", "sublime-text", "Packages", "User");
    mkdirSync(user, { recursive: true });
    writeFileSync(join(user, "Preferences.sublime-settings"), '{ "font_size": 13, "tab_size": 2 }\n');
    writeFileSync(join(user, "Default (Linux).sublime-keymap"), '[{ "keys": ["super+shift+d"], "command": "duplicate_line" }]\n');
    await openDialog(session);
    await session.execute("document.querySelector('[data-kb-import]').click()");
    await session.waitFor("return document.querySelector('.dialog') !== null || document.querySelector('[role=\"alertdialog\"]') !== null", { timeout: 10000 });
    const summary = await session.execute("return (document.querySelector('.dialog') ?? document.querySelector('[role=\"alertdialog\"]')).textContent");
    assert.match(summary, /Could not import the Sublime settings: settings\.json has an error, so it was left as it is: \S/);
    assert.match(summary, /keybindings\.json could not be read, so no shortcut was imported and the file was left as it is: \S/);
    assert.doesNotMatch(summary, /imported\./);
    await shot(session, "keybindings-sublime-refused");
    await chord(session, ENTER);
    assert.equal(app.configFile("keybindings.json"), UNFINISHED);
    assert.equal(app.configFile("settings.json"), BROKEN);
    await closeDialog(session);
  });
});

const PAGE = `<!doctype html><html><body><main>
<section id="v0.8.3"><p class="release__date">17 December 2026</p>
<ul><li>Settings open with <kbd>Ctrl+Alt+S</kbd></li></ul>
<h3>New</h3><ul><li>A <strong>settings dialog with <em>live</em> preview</strong> and <code>settings.json</code> kept as you wrote it</li>
<li>Notes shown as text: <script>window.__ran = true</script><img src="x" onerror="window.__ran = true">&lt;img src=x onerror=alert(1)&gt;</li></ul>
<h3>Fixed</h3><ul><li>Nothing lost</li></ul></section></main></body></html>`;

const run = (session, id) => session.execute(`return window.__KIV_PLATFORM__.runCommand(${JSON.stringify(id)})`);

async function setTheme(session, name) {
  await session.execute("document.querySelector('.group--active .cm-content').focus()");
  await chord(session, CTRL, "\uE00A", "s");
  await session.waitFor("return document.querySelector('[data-settings-dialog]') !== null");
  await session.execute(`document.querySelector('[data-set-section="appearance"]').click()`);
  await session.execute(`const s = document.querySelector('#set-c-theme'); s.value = ${JSON.stringify(name)}; s.dispatchEvent(new Event('change'));`);
  await session.execute("document.querySelector('[data-set-save]').click()");
  await session.waitFor("return document.querySelector('[data-settings-dialog]') === null");
}

for (const [lang, tag] of [["en_US.UTF-8", "en"], ["pt_BR.UTF-8", "pt"]]) {
  describe(`about, what's new and the two dialogs in ${tag}`, () => {
    let app;
    before(async () => {
      app = await boot(lang);
    });
    after(async () => app?.stop());

    it("names plain text in the status bar in its language", async () => {
      const { session } = app;
      const name = tag === "en" ? "Plain Text" : "Texto simples";
      await session.waitFor(`return [...document.querySelectorAll('.status__item')].some((e) => e.textContent.trim() === ${JSON.stringify(name)})`, { timeout: 10000 });
      await shot(session, `status-plain-${tag}`);
    });

    it("copies the four facts and shows the notes as text, running nothing of the page", async () => {
      const { session } = app;
      await run(session, "help.about");
      await session.waitFor("return document.querySelector('[data-about-core]')?.textContent === '0.8.3'", { timeout: 5000 });
      await session.execute("document.querySelector('[data-about-copy]').click()");
      await session.waitFor("return document.querySelectorAll('.toast').length > 0", { timeout: 5000 });
      const copied = await session.execute("return window.__KIV_FRAMEWORK__.invoke('clipboard_text', {})");
      const lines = copied.split("\n");
      assert.equal(lines.length, 4, copied);
      assert.equal(lines[0], "Kiv Zova 0.8.3");
      assert.match(lines[1], tag === "en" ? /^Core: 0\.8\.3$/ : /^Núcleo: 0\.8\.3$/);
      assert.match(lines[2], tag === "en" ? /^System: Linux (x64|ARM64)$/ : /^Sistema: Linux (x64|ARM64)$/);
      assert.match(lines[3], /^WebKit [\d.]+$/);
      await chord(session, ESCAPE);
      await session.waitFor("return document.querySelector('[data-about-dialog]') === null");

      await session.execute(`window.__KIV_PLATFORM__.notesSource.page = () => Promise.resolve(${JSON.stringify(PAGE)}); window.__KIV_PLATFORM__.openWhatsNew("0.8.3");`);
      await session.waitFor("return document.querySelectorAll('[data-whats-new-body] li').length === 4", { timeout: 5000 });
      const body = await session.execute("return document.querySelector('[data-whats-new-body]').innerHTML");
      assert.doesNotMatch(body, /<img|<script|onerror="/);
      assert.match(await session.execute("return document.querySelector('[data-whats-new-body]').textContent"), /window.__ran = true<img src=x onerror=alert\(1\)>/);
      assert.equal(await session.execute("return window.__ran === undefined"), true);
      assert.deepEqual(await session.execute("return [...document.querySelectorAll('[data-whats-new-body] code')].map((c) => c.textContent)"), ["Ctrl+Alt+S", "settings.json"]);
      assert.equal(await session.execute("return document.querySelector('[data-whats-new-body] strong').textContent"), "settings dialog with live preview");
      await chord(session, ESCAPE);
      await session.waitFor("return document.querySelector('[data-whats-new]') === null");
    });

    it("looks right in both themes", async () => {
      const { session } = app;
      for (const theme of ["dark", "light"]) {
        if (theme === "light") await setTheme(session, "Kiv Papel");
        await run(session, "help.about");
        await session.waitFor("return document.querySelector('[data-about-core]')?.textContent === '0.8.3'", { timeout: 5000 });
        await shot(session, `about-${tag}-${theme}`);
        await chord(session, ESCAPE);
        await session.waitFor("return document.querySelector('[data-about-dialog]') === null");
        await session.execute(`window.__KIV_PLATFORM__.notesSource.page = () => Promise.resolve(${JSON.stringify(PAGE)}); window.__KIV_PLATFORM__.openWhatsNew("0.8.3");`);
        await session.waitFor("return document.querySelectorAll('[data-whats-new-body] li').length === 4", { timeout: 5000 });
        await shot(session, `whatsnew-${tag}-${theme}`);
        await chord(session, ESCAPE);
        await session.waitFor("return document.querySelector('[data-whats-new]') === null");
        await session.execute(`window.__KIV_PLATFORM__.notesSource.page = () => Promise.reject({ zova: "update", message: "changelog: 404 Not Found" }); window.__KIV_PLATFORM__.openWhatsNew("0.8.3");`);
        await session.waitFor("return document.querySelector('[data-whats-new-failed]') !== null", { timeout: 5000 });
        if (theme === "dark") await shot(session, `whatsnew-${tag}-failed`);
        await chord(session, ESCAPE);
        await session.waitFor("return document.querySelector('[data-whats-new]') === null");
        await openDialog(session);
        await shot(session, `keybindings-${tag}-${theme}`);
        await closeDialog(session);
        await session.execute("document.querySelector('.group--active .cm-content').focus()");
        await chord(session, CTRL, "\uE00A", "s");
        await session.waitFor("return document.querySelector('[data-settings-dialog]') !== null");
        await shot(session, `settings-${tag}-${theme}`);
        await chord(session, ESCAPE);
        await session.waitFor("return document.querySelector('[data-settings-dialog]') === null");
      }
    });
  });
}
