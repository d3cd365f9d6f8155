// The language-server client in the real program: an installed TypeScript package's server
// marks a type error, the Problems panel and the breadcrumbs list it, typing the fix clears
// it through ranged changes, and restarting the servers brings the marks back.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { dataFolder, english, installPackage, packageFolder, removeFolder, workFolder } from "./home.mjs";
import { needsCache, serverPid, typescriptHome } from "./lspPackage.mjs";
import { CTRL, chord, cleanUp, keys, openEditor, shot, waitUntil } from "./lib.mjs";

describe("language servers", { skip: needsCache() }, () => {
  let driver;
  let session;
  let work;

  before(async () => {
    ({ driver, work } = await typescriptHome("kiv-lsp-", {
      "a.ts": "const count: number = 'many';\nexport { count };\nimport { other } from \"./b\";\nconsole.log(other);\n",
      "b.ts": "// the other file\nexport const other = 2;\n",
    }));
    session = await openEditor(driver, [join(work, "a.ts")]);
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("marks the type error, lists it in the Problems panel and counts it in the breadcrumbs", async () => {
    const marked = await session.waitFor(
      "const m = document.querySelector('.group--active .cm-lintRange-error'); return m ? m.textContent : null",
      { timeout: 60000 },
    );
    assert.equal(marked, "count");
    await session.waitFor("return document.querySelector('.crumbs__count--error')?.textContent.trim() === '1 error'");
    await session.execute("document.querySelector('.crumbs__problems').click()");
    const item = await session.waitFor("return document.querySelector('.problems__item')?.textContent");
    assert.match(item, /Type 'string' is not assignable to type 'number'\..*typescript · 1:7/);
    const bar = await session.execute("return document.querySelector('.problems__bar').textContent");
    assert.match(bar, /1 error/);
    assert.match(bar, /TypeScript: ready/);
    const file = await session.execute("return document.querySelector('.problems__file').textContent");
    assert.match(file, /a\.ts/);
    await shot(session, "lsp-problems");
  });

  it("shows the server's hover while Ctrl is held", async () => {
    const r = await session.execute("const b = document.querySelector('.group--active .cm-lintRange-error').getBoundingClientRect(); return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2) }");
    await session.cmd("POST", "/actions", {
      actions: [
        { type: "key", id: "kb", actions: [{ type: "keyDown", value: CTRL }, { type: "pause", duration: 0 }] },
        { type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin: "viewport", x: r.x - 3, y: r.y }, { type: "pointerMove", origin: "viewport", x: r.x, y: r.y, duration: 50 }] },
      ],
    });
    const text = await session.waitFor("return document.querySelector('.cm-lsp-tooltip')?.textContent ?? null", { timeout: 30000 });
    assert.match(text, /const count: number/);
    await shot(session, "lsp-hover");
    await session.cmd("DELETE", "/actions");
  });

  it("clears the mark when the fix is typed, and marks again after the servers restart", async () => {
    await session.execute("document.querySelector('.group--active .cm-content').focus()");
    await keys(session, "\uE011\uE010"); // Home, End: the end of the first line
    await keys(session, "\uE003".repeat(7) + "3;"); // "'many';" becomes "3;"
    await session.waitFor("return document.querySelector('.group--active .cm-lintRange-error') === null", { timeout: 30000 });
    await session.waitFor("return document.querySelector('.problems__empty')?.textContent === 'No problems in the open files.'");
    await keys(session, "\uE003".repeat(2) + "'x';");
    await session.waitFor("return document.querySelector('.group--active .cm-lintRange-error') !== null", { timeout: 30000 });

    await session.execute("return window.__KIV_PLATFORM__.runCommand('zova.restartServers')");
    await session.waitFor("return document.querySelector('.problems__server')?.textContent.includes('ready')", { timeout: 30000 });
    const item = await session.waitFor("return document.querySelector('.problems__item')?.textContent", { timeout: 30000 });
    assert.match(item, /Type 'string' is not assignable to type 'number'/);
  });

  it("goes to the definition in another file with Ctrl+B", async () => {
    await session.execute("document.querySelector('.group--active .cm-content').focus()");
    await chord(session, CTRL, "\uE010"); // Ctrl+End
    await keys(session, "\uE013\uE011" + "\uE014".repeat(13)); // Up, Home, into "other"
    await chord(session, CTRL, "b");
    await session.waitFor("return document.querySelector('.group--active .tab--active, .pane--active .tab--active, .tab--active')?.textContent.includes('b.ts')", { timeout: 30000 });
    const line = await session.waitFor("return document.querySelector('.group--active .cm-activeLine')?.textContent ?? null");
    assert.equal(line, "export const other = 2;");
  });

  it("gives up on a server killed three times and says so", async () => {
    let last = null;
    for (let i = 1; i <= 3; i++) {
      const pid = await (async () => {
        for (let t = 0; t < 300; t++) {
          const found = serverPid(driver.home);
          if (found && found !== last) return found;
          await new Promise((r) => setTimeout(r, 100));
        }
        return null;
      })();
      assert.ok(pid, `server ${i} running`);
      await session.waitFor("return document.querySelector('.problems__server')?.textContent.includes('ready')", { timeout: 30000 });
      process.kill(pid, "SIGKILL");
      last = pid;
    }
    const toast = await session.waitFor("return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent).find((t) => t.includes('fell three times')) ?? null", { timeout: 30000 });
    assert.equal(toast, "The language server “TypeScript” fell three times and was stopped. Use Zova → Restart language servers.");
    await session.waitFor("return document.querySelector('.problems__server')?.textContent.includes('failed')");
    await session.waitFor("return document.querySelector('.group--active .cm-lintRange-error') === null");
    await shot(session, "lsp-failed");
  });
});

describe("a language server that cannot start", () => {
  let driver;
  let session;
  let work;
  let starts;

  before(async () => {
    driver = await startDriver(english);
    // A package whose server dies before its handshake, as one missing its module does; each start leaves a line.
    starts = join(packageFolder(dataFolder(driver), "broken"), "starts.log");
    installPackage(driver, "broken", {
      ".kiv-package.json": { id: "broken", version: "1.0.0", type: "language", name: "Broken" },
      "package.json": { type: "language", name: "Broken", servers: [{ id: "broken", name: "Broken", command: ["node", "${package}/server.js"], languages: ["javascript"] }] },
      "server.js": `require("fs").appendFileSync(${JSON.stringify(starts)}, "start\\n");\nconsole.error("cannot load the server module");\nprocess.exit(1);\n`,
    });
    work = workFolder("kiv-lsp-broken-", { "package.json": "{}", "a.js": "export const a = 1;\n" });
    session = await openEditor(driver, [join(work, "a.js")]);
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("says once that it did not start, with what it wrote, and starts it once until the servers restart", async () => {
    const lspToasts = "return [...document.querySelectorAll('.toast__text')].map((t) => t.textContent).filter((t) => t.includes('language server'))";
    await session.waitFor(`${lspToasts}.length > 0`, { timeout: 30000 });
    await session.execute("return window.__KIV_PLATFORM__.runCommand('view.toolProblems')");
    await session.waitFor("return document.querySelector('.problems__server')?.textContent.includes('failed')");
    assert.deepEqual(await session.execute(lspToasts), ["The language server “Broken” did not start: cannot load the server module"]);
    await shot(session, "lsp-start-failed");
    // Given up, it starts again only when the servers are restarted, and once.
    await session.execute("return window.__KIV_PLATFORM__.runCommand('zova.restartServers')");
    await waitUntil(() => readFileSync(starts, "utf8") === "start\nstart\n", 30000, "the second start");
    await session.waitFor("return document.querySelector('.problems__server')?.textContent.includes('failed')");
    assert.equal(readFileSync(starts, "utf8"), "start\nstart\n");
  });
});
