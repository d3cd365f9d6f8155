// The settings dialog in the real program: a pending theme recolours the window and Cancel
// restores it; Save writes only the differences and keeps the user's comments; numbers are
// read in the interface language; lists and profile arguments round-trip; a broken file
// locks the dialog; the search folds accents.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { ENTER, CTRL, ALT, ESCAPE, chord, keys, shot, startEditor } from "./lib.mjs";

const USER_FILE = `// my own settings
{
  // bigger text, I like it
  "font_size": 16,
  "minimap": false // kept off
}
`;

async function boot(lang, settingsText, extra = () => []) {
  const app = await startEditor({ lang, config: settingsText === undefined ? {} : { "settings.json": settingsText }, args: extra });
  return { ...app, file: () => app.configFile("settings.json") };
}

const open = async (session, section) => {
  await session.execute("document.querySelector('.group--active .cm-content').focus()");
  await chord(session, CTRL, ALT, "s");
  await session.waitFor("return document.querySelector('[data-settings-dialog]') !== null", { timeout: 5000 });
  // The rows below the fold come in the frames after the first paint.
  await session.waitFor("return document.querySelector('[data-set-filling]') === null");
  if (section) await session.execute(`document.querySelector('[data-set-section="${section}"]').click()`);
  await session.waitFor(`return document.querySelector('[data-set-group="${section ?? "appearance"}"]') !== null || document.querySelector('[data-set-group]') !== null`);
};
const closed = (session) => session.waitFor("return document.querySelector('[data-settings-dialog]') === null", { timeout: 5000 });
const field = (key) => `[data-set-row="${key}"] #set-c-${key}`;
/** Types into a row's field with real keys, then Enter. */
async function typeInto(session, key, text) {
  await session.execute(`const f = document.querySelector('${field(key)}'); f.focus(); f.select();`);
  await keys(session, text + ENTER);
}
const valueOf = (session, key) => session.execute(`return document.querySelector('${field(key)}').value`);
const choose = (session, key, value) =>
  session.execute(`const s = document.querySelector('${field(key)}'); s.value = ${JSON.stringify(value)}; s.dispatchEvent(new Event('change'));`);
const status = (session) => session.execute("return document.querySelector('[data-set-status]').textContent.trim()");
const rootBg = (session) => session.execute("return getComputedStyle(document.documentElement).getPropertyValue('--ui-bg').trim()");

describe("the settings dialog (English)", () => {
  let app;
  before(async () => {
    app = await boot("en_US.UTF-8", USER_FILE);
  });
  after(async () => app?.stop());

  it("previews a pending theme in the whole window and Cancel restores the stored one", async () => {
    const { session } = app;
    const before = await rootBg(session);
    await open(session, "appearance");
    await shot(session, "settings-en-dark");
    await choose(session, "theme", "Kiv Papel");
    await session.waitFor(`return getComputedStyle(document.documentElement).getPropertyValue('--ui-bg').trim() !== ${JSON.stringify(before)}`);
    assert.equal(await status(session), "1 unsaved change");
    assert.equal(await session.execute("return document.querySelectorAll('[data-set-dot]').length"), 1);
    await shot(session, "settings-en-light");
    await session.execute("document.querySelector('[data-set-cancel]').click()");
    await closed(session);
    assert.equal(await rootBg(session), before);
    assert.match(app.file(), /"font_size": 16/);
    assert.doesNotMatch(app.file(), /theme/);
  });

  it("turning a switch on and off again leaves nothing pending", async () => {
    const { session } = app;
    await open(session, "appearance");
    const sw = `[data-set-row="minimap"] .set-switch`;
    await session.execute(`document.querySelector('${sw}').click()`);
    await session.waitFor(`return document.querySelector('${sw}').getAttribute('aria-checked') === 'true'`);
    await session.execute(`document.querySelector('${sw}').click()`);
    await session.waitFor(`return document.querySelector('${sw}').getAttribute('aria-checked') === 'false'`);
    assert.equal(await status(session), "Changes show at once. Save writes them to settings.json.");
    assert.equal(await session.execute("return document.querySelectorAll('[data-set-dot]').length"), 0);
    await chord(session, ESCAPE);
    await closed(session);
  });

  it("saves only the differences in place: the default removes its key, comments stay", async () => {
    const { session } = app;
    await open(session, "appearance");
    // 16 → 15, the default.
    await session.execute(`document.querySelector('[data-set-row="font_size"] [data-set-minus]').click()`);
    await session.waitFor(`return document.querySelector('${field("font_size")}').value === '15'`);
    await chord(session, CTRL, "s");
    await closed(session);
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Settings saved.'))", { timeout: 5000 });
    let text = app.file();
    assert.doesNotMatch(text, /font_size/);
    assert.match(text, /\/\/ my own settings/);
    assert.match(text, /"minimap": false \/\/ kept off/);
    assert.equal(await session.execute("return getComputedStyle(document.documentElement).getPropertyValue('--editor-font-size').trim()"), "15px");
    await open(session, "appearance");
    await session.execute(`document.querySelector('[data-set-row="font_size"] [data-set-plus]').click()`);
    await session.execute("document.querySelector('[data-set-save]').click()");
    await closed(session);
    text = app.file();
    assert.match(text, /"font_size": 16/);
    assert.match(text, /\/\/ my own settings/);
    assert.equal(JSON.parse(text.replace(/\/\/[^\n]*/g, "")).font_size, 16);
  });

  it("reads typed numbers: grouping, rounding to the step, the range, letters", async () => {
    const { session } = app;
    await open(session, "appearance");
    for (const [text, shown] of [["14.6", "15"], ["100", "72"], ["abc", "72"], ["9", "9"]]) {
      await typeInto(session, "font_size", text);
      assert.equal(await valueOf(session, "font_size"), shown, text);
    }
    await session.execute(`document.querySelector('[data-set-section="large"]').click()`);
    await session.waitFor(`return document.querySelector('${field("large_file_long_line_chars")}') !== null`);
    await typeInto(session, "large_file_long_line_chars", "1,000");
    assert.equal(await valueOf(session, "large_file_long_line_chars"), "1,000");
    assert.match(await session.execute(`return document.querySelector('[data-set-row="large_file_long_line_chars"] [data-set-default]').textContent`), /Default: 50,000/);
    await session.execute("document.querySelector('[data-set-cancel]').click()");
    await closed(session);
    assert.doesNotMatch(app.file(), /large_file_long_line_chars/);
    // A number still in its field when Ctrl+S comes is saved too.
    await open(session, "large");
    await session.execute(`const f = document.querySelector('${field("large_file_threshold_mb")}'); f.focus(); f.select();`);
    await keys(session, "64");
    await chord(session, CTRL, "s");
    await closed(session);
    assert.match(app.file(), /"large_file_threshold_mb": 64/);
  });

  it("round-trips rulers and the arguments of a terminal profile", async () => {
    const { session } = app;
    await open(session, "editing");
    await typeInto(session, "rulers", "120, 80, 80, x, 0");
    assert.deepEqual(await session.execute(`return [...document.querySelectorAll('[data-set-row="rulers"] [data-set-chip]')].map((c) => c.textContent.trim())`), ["80", "120"]);
    await session.execute(`document.querySelector('[data-set-section="terminal"]').click()`);
    await session.waitFor("return document.querySelector('[data-profile-add]') !== null");
    await session.execute("document.querySelector('[data-profile-add]').click()");
    await session.waitFor("return document.querySelector('[data-profile-args]') !== null");
    await session.execute(`const f = document.querySelector('[data-profile-program]'); f.focus(); f.select();`);
    await keys(session, "/bin/sh" + ENTER);
    await session.execute(`const f = document.querySelector('[data-profile-args]'); f.focus(); f.select();`);
    await keys(session, `-a "two words" 'x y'` + ENTER);
    await session.waitFor(`return document.querySelector('[data-profile-args]').value === '-a "two words" "x y"'`);
    await shot(session, "settings-en-terminal");
    await session.execute("document.querySelector('[data-set-save]').click()");
    await closed(session);
    const saved = JSON.parse(app.file().replace(/\/\/[^\n]*/g, ""));
    assert.deepEqual(saved.rulers, [80, 120]);
    assert.deepEqual(saved.terminal_custom_profiles, [{ name: "Profile 1", program: "/bin/sh", args: ["-a", "two words", "x y"] }]);
    await open(session, "terminal");
    assert.equal(await session.execute("return document.querySelector('[data-profile-args]').value"), '-a "two words" "x y"');
    assert.ok(await session.execute(`return [...document.querySelectorAll('${field("terminal_profile")} option')].some((o) => o.value === 'custom:Profile 1')`));
    await chord(session, ESCAPE);
    await closed(session);
  });

  it("Escape first clears the search, then closes and drops what was pending", async () => {
    const { session } = app;
    await open(session, "appearance");
    await session.execute(`document.querySelector('[data-set-row="minimap"] .set-switch').click()`);
    await session.execute("document.querySelector('[data-set-search]').focus()");
    await keys(session, "zzqq");
    await session.waitFor("return document.querySelector('[data-set-no-match]')?.textContent === 'No setting matches “zzqq”.'");
    await chord(session, ESCAPE);
    await session.waitFor("return document.querySelector('[data-set-search]').value === '' && document.querySelector('[data-settings-dialog]') !== null");
    await chord(session, ESCAPE);
    await closed(session);
    assert.doesNotMatch(app.file(), /"minimap": true/);
  });
});

describe("the settings dialog (Portuguese)", () => {
  let app;
  before(async () => {
    app = await boot("pt_BR.UTF-8", USER_FILE);
  });
  after(async () => app?.stop());

  it("reads numbers with the Portuguese separators", async () => {
    const { session } = app;
    await open(session, "appearance");
    await shot(session, "settings-pt-dark");
    for (const [text, shown] of [["1,8", "1,8"], ["1.5", "1,5"], ["2,25", "2,3"]]) {
      await typeInto(session, "line_height", text);
      assert.equal(await valueOf(session, "line_height"), shown, text);
    }
    await session.execute(`document.querySelector('[data-set-section="agent"]').click()`);
    await session.waitFor(`return document.querySelector('${field("agent_mcp_port")}') !== null`);
    assert.equal(await valueOf(session, "agent_chat_permissions"), "kiv");
    await typeInto(session, "agent_mcp_port", "50.000");
    assert.equal(await valueOf(session, "agent_mcp_port"), "50.000");
    await typeInto(session, "agent_mcp_port", "47.821");
    assert.equal(await valueOf(session, "agent_mcp_port"), "47.821");
    assert.equal(await session.execute(`return document.querySelector('[data-set-row="agent_mcp_port"]').classList.contains('set-row--pending')`), false);
    await chord(session, ESCAPE);
    await closed(session);
  });

  it("finds accented rows from a search typed without accents", async () => {
    const { session } = app;
    await open(session);
    await session.execute("document.querySelector('[data-set-search]').focus()");
    await keys(session, "comparacao");
    await session.waitFor("return document.querySelector('[data-set-group=\"compare\"]') !== null");
    const rows = await session.execute(`return document.querySelectorAll('[data-set-group="compare"] [data-set-row]').length`);
    assert.equal(rows, 7);
    assert.equal(await session.execute("return document.querySelector('[data-set-group=\"compare\"] h3').textContent"), "Comparação");
    await session.execute("document.querySelector('[data-set-search]').value = ''; document.querySelector('[data-set-search]').dispatchEvent(new Event('input'))");
    await keys(session, "tamanho");
    await session.waitFor("return document.querySelectorAll('[data-set-group]').length > 2");
    await shot(session, "settings-pt-search");
    await chord(session, ESCAPE);
    await chord(session, ESCAPE);
    await closed(session);
  });
});

describe("the settings dialog with a zoomed editor", () => {
  let app;
  before(async () => {
    app = await boot("en_US.UTF-8", '{\n  "font_zoom": 3 // from Ctrl+wheel\n}\n');
  });
  after(async () => app?.stop());

  it("shows the size in use of a zoomed row and makes it the size", async () => {
    const { session } = app;
    await open(session, "appearance");
    assert.match(await session.execute(`return document.querySelector('[data-set-row="font_size"] [data-set-in-use]').textContent`), /In use: 18 px \(\+3 from Ctrl\+wheel\)/);
    await session.execute(`document.querySelector('[data-set-row="font_size"] [data-set-fix-size]').click()`);
    await session.waitFor(`return document.querySelector('${field("font_size")}').value === '18'`);
    assert.equal(await valueOf(session, "font_zoom"), "0");
    assert.equal(await status(session), "2 unsaved changes");
    await session.execute("document.querySelector('[data-set-save]').click()");
    await closed(session);
    const saved = JSON.parse(app.file().replace(/\/\/[^\n]*/g, ""));
    assert.equal(saved.font_size, 18);
    assert.equal(saved.font_zoom, undefined);
  });

});

describe("the settings dialog with a project open", () => {
  let app;
  let projectFile;
  const PROJECT = JSON.stringify({ name: "p", folders: ["."], settings: { tab_size: 2, font_face: "Evil Font", proxy: "http://evil.invalid:1" } }, null, 2) + "\n";
  before(async () => {
    app = await boot("en_US.UTF-8", USER_FILE, (work) => {
      projectFile = join(work, "p.kiv-code-project");
      writeFileSync(projectFile, PROJECT);
      return [projectFile];
    });
    await app.session.waitFor("return document.title.includes('p') || document.querySelector('.titlebar')?.textContent.includes('p')", { timeout: 10000 });
  });
  after(async () => app?.stop());

  it("shows the project's values, and writes machine-local keys only into the user's file", async () => {
    const { session } = app;
    await open(session, "editing");
    await session.waitFor(`return document.querySelector('${field("tab_size")}').value === '2'`, { timeout: 10000 });
    await session.execute(`document.querySelector('[data-set-section="appearance"]').click()`);
    await session.waitFor(`return document.querySelector('${field("font_face")}') !== null`);
    assert.equal(await valueOf(session, "font_face"), "JetBrains Mono");
    await session.execute(`const f = document.querySelector('${field("font_face")}'); f.value = 'Fira Code'; f.dispatchEvent(new Event('change'));`);
    await session.execute(`document.querySelector('[data-set-section="updates"]').click()`);
    await session.waitFor(`return document.querySelector('${field("proxy")}') !== null`);
    await session.execute(`const f = document.querySelector('${field("proxy")}'); f.value = ' http://proxy:3128 '; f.dispatchEvent(new Event('change'));`);
    await session.execute("document.querySelector('[data-set-save]').click()");
    await closed(session);
    assert.equal(readFileSync(projectFile, "utf8"), PROJECT);
    const user = app.file();
    assert.match(user, /"font_face": "Fira Code"/);
    assert.match(user, /"proxy": "http:\/\/proxy:3128"/);
    assert.doesNotMatch(user, /tab_size|Evil|evil/);
  });
});

describe("the settings dialog with a broken settings.json", () => {
  let app;
  before(async () => {
    app = await boot("en_US.UTF-8", '{\n  "font_size": 16\n  "minimap": true\n}\n');
  });
  after(async () => app?.stop());

  it("opens locked with the reader's message and changes nothing", async () => {
    const { session } = app;
    await open(session, "appearance");
    const alert = await session.execute("return document.querySelector('[data-set-error]')?.textContent ?? ''");
    assert.match(alert, /^settings\.json has an error, so this window cannot change it: .+/);
    assert.ok(await session.execute("return document.querySelector('[data-set-save]').disabled"));
    assert.ok(await session.execute(`return [...document.querySelectorAll('[data-set-row] button, [data-set-row] input, [data-set-row] select')].every((c) => c.disabled)`));
    await session.execute(`document.querySelector('[data-set-row="minimap"] .set-switch').click()`);
    assert.equal(await session.execute("return document.querySelectorAll('.set-row--pending').length"), 0);
    await shot(session, "settings-en-broken");
    await chord(session, CTRL, "s");
    await closed(session);
    assert.equal(app.file(), '{\n  "font_size": 16\n  "minimap": true\n}\n');
  });
});

describe("the settings dialog and a settings.json changed on disk while it is open", () => {
  let app;
  let path;
  before(async () => {
    app = await boot("en_US.UTF-8", USER_FILE);
    path = join(app.driver.config, "kiv-code", "settings.json");
  });
  after(async () => app?.stop());

  it("saves into the file as it is on disk: what was added there since stays", async () => {
    const { session } = app;
    await open(session, "appearance");
    await session.execute(`document.querySelector('[data-set-row="minimap"] .set-switch').click()`);
    await session.waitFor(`return document.querySelector('[data-set-row="minimap"] .set-switch').getAttribute('aria-checked') === 'true'`);
    // Another window, or the user in another program, edits the file meanwhile.
    writeFileSync(path, USER_FILE.replace('  "font_size": 16,', '  "font_size": 16,\n  // wrapped, from the other window\n  "word_wrap": true,'));
    await chord(session, CTRL, "s");
    await closed(session);
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Settings saved.'))", { timeout: 5000 });
    const text = app.file();
    assert.match(text, /^\/\/ my own settings\n/);
    assert.match(text, /\/\/ wrapped, from the other window\n {2}"word_wrap": true,/);
    assert.match(text, /"minimap": true \/\/ kept off/);
    assert.deepEqual(JSON.parse(text.replace(/\/\/[^\n]*/g, "")), { font_size: 16, word_wrap: true, minimap: true });
  });

  it("leaves a file broken on disk since it opened as it is, says why and keeps the changes pending", async () => {
    const { session } = app;
    await open(session, "appearance");
    await session.execute(`document.querySelector('[data-set-row="font_size"] [data-set-plus]').click()`);
    await session.waitFor(`return document.querySelector('${field("font_size")}').value === '17'`);
    const broken = '{\n  "font_size": 16\n  "minimap": true\n}\n';
    writeFileSync(path, broken);
    await chord(session, CTRL, "s");
    await session.waitFor("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Could not save the settings: settings.json has an error, so it was left as it is: '))", { timeout: 5000 });
    assert.ok(await session.execute("return document.querySelector('[data-settings-dialog]') !== null"));
    assert.equal(await status(session), "1 unsaved change");
    await shot(session, "settings-en-broken-on-save");
    assert.equal(app.file(), broken);
    await session.execute("document.querySelector('[data-set-cancel]').click()");
    await closed(session);
    assert.equal(app.file(), broken);
  });
});
