// intelephense in the real program, run without network and telemetry: a PHP file's unknown
// class is marked, "->" completes a method, and Shift+F6 reaches the PHP rename dialog because
// the server without a licence does not rename.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { dataFolder, english, removeFolder, workFolder } from "./home.mjs";
import { installPhpPackage, needsCache } from "./lspPackage.mjs";
import { SHIFT, ESCAPE, chord, keys, cleanUp } from "./lib.mjs";

const F6 = "\uE036";

const view = "document.querySelector('.group--active .cm-content')?.cmTile?.root?.view";

const PHP = "<?php\nclass Greeter\n{\n    public function hello(string $name): string\n    {\n        return $name;\n    }\n}\n$other = new Missing();\n$g = new Greeter();\n";

describe("intelephense", { skip: needsCache(".filled-intelephense") }, () => {
  let driver;
  let session;
  let work;

  before(async () => {
    driver = await startDriver(english);
    installPhpPackage(dataFolder(driver));
    work = workFolder("kiv-lspphp-", { "composer.json": { name: "test/app" }, "a.php": PHP });
    session = await Session.start([work, join(work, "a.php")], { driver });
    await session.waitFor(`return ${view} !== undefined`, { timeout: 30000 });
  });

  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => removeFolder(work)));

  it("marks the unknown class", async () => {
    const marked = await session.waitFor("const m = document.querySelector('.group--active .cm-lintRange-error'); return m ? m.textContent : null", { timeout: 90000 });
    assert.equal(marked, "Missing");
  });

  it("completes a method after “->”", async () => {
    await session.execute(`const v = ${view}; v.focus(); v.dispatch({ selection: { anchor: v.state.doc.length } });`);
    await keys(session, "$g->");
    const labels = await session.waitFor(
      "const l = [...document.querySelectorAll('.cm-tooltip-autocomplete li .cm-completionLabel')].map((e) => e.textContent); return l.includes('hello') ? l : null",
      { timeout: 30000 },
    );
    assert.ok(labels.includes("hello"), labels.join("|"));
    await keys(session, ESCAPE);
  });

  it("reaches the PHP rename dialog with Shift+F6", async () => {
    await session.execute(`const v = ${view}; v.focus(); v.dispatch({ selection: { anchor: v.state.doc.toString().indexOf('Greeter') + 2 } });`);
    await chord(session, SHIFT, F6);
    await session.waitFor("return document.querySelector('.php-rename__field') !== null && document.activeElement === document.querySelector('.php-rename__field')", { timeout: 30000 });
    await keys(session, ESCAPE);
    await session.waitFor("return document.querySelector('.php-rename') === null");
  });
});
