// Two X-rays for one folder in the real program: a Laravel application with a Vue front end,
// which scripts/xray_projects.sh makes from scripts/laravel_app.sh's application and
// create-vite's Vue template, with the Laravel, Vue and Node packages of packages/ installed.
// Alt+8 shows the choice between Laravel and Vue (Node gives way to both); after one is
// chosen the header's drop-down offers the other, and choosing it analyzes the folder again
// with that one. The Vue X-ray's console runs the project's npm scripts only after asking.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { xrayProject } from "./xray_project.mjs";
import { click, shot, askForXray } from "./lib.mjs";

const PACKAGES = ["laravel-xray", "vue-xray", "node-xray"];
const candidates = "return [...document.querySelectorAll('[data-an-choose] .an__candidate')].map((b) => b.querySelector('b').textContent)";
const headOptions = "const s = document.querySelector('.an-head__select[aria-label=\"Project\"]'); return s ? [...s.options].map((o) => o.textContent.trim()) : null";
const reportName = "return document.querySelector('.an-head__muted')?.textContent.trim() ?? null";

describe("a Laravel application with a Vue front end", () => {
  const at = xrayProject("laravel-vue", PACKAGES);

  it("Alt+8 asks which analyzer, Laravel's or Vue's", async () => {
    await askForXray(at.session, at.app);
    await at.session.waitFor("return !!document.querySelector('[data-an-choose]')", { timeout: 60000 });
    assert.deepEqual(await at.session.execute(candidates), ["Laravel X-ray", "Vue X-ray"]);
    const text = await at.session.execute("return document.querySelector('[data-an-choose]').innerText");
    assert.match(text, /more than one analyzer for the same folder \(Laravel with Vue, for example\)\. Which one\?/);
    assert.equal((text.match(new RegExp(at.app.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), "g")) ?? []).length, 2);
    await shot(at.session, "xray-choose");
  });

  it("the Vue report shows the front end, and the header offers the Laravel one", async () => {
    await click(at.session, "[data-an-choose] .an__candidate:nth-of-type(2)");
    await at.session.waitFor("return !!document.querySelector('[data-an-tile=components]')", { timeout: 60000 });
    assert.match(await at.session.execute(reportName), /^Vue 3\./);
    assert.deepEqual(await at.session.execute(headOptions), ["shop: Laravel X-ray", "shop: Vue X-ray"]);
    const text = await at.session.execute("return document.querySelector('.tool-window--bottom').innerText");
    assert.match(text, /Vite/);
    assert.doesNotMatch(text, /The running/);
    await shot(at.session, "xray-choose-vue");
  });

  it("the Vue console asks before it runs an npm script", async () => {
    await click(at.session, "[data-an-nav='console']");
    await at.session.waitFor("return document.querySelectorAll('.an-console__action').length > 0");
    const actions = await at.session.execute("return [...document.querySelectorAll('.an-console__action')].map((b) => b.innerText.replace(/\\s+/g, ' ').trim())");
    assert.ok(actions.includes("Build run build"), actions.join(" | "));
    assert.equal(await at.session.execute("return document.querySelector('.an-console__who')"), null);
    await at.session.execute("[...document.querySelectorAll('.an-console__action')].find((b) => b.innerText.includes('run build')).click()");
    const message = await at.session.waitFor("return document.querySelector('.dialog__message')?.innerText ?? null");
    assert.equal(message.trim(), "npm run build\n\nRuns in the project's folder.");
    await shot(at.session, "xray-vue-console-ask");
    await at.session.execute("[...document.querySelectorAll('.dialog__button')].find((b) => b.textContent.trim() === 'Cancel').click()");
    await at.session.waitFor("return document.querySelector('.dialog__message') === null");
    assert.equal(await at.session.execute("return document.querySelectorAll('[data-an-run]').length"), 0);
  });

  it("choosing Laravel in the header analyzes the folder again with it", async () => {
    await at.session.execute("const s = document.querySelector('.an-head__select[aria-label=\"Project\"]'); s.value = s.options[0].value; s.dispatchEvent(new Event('change'))");
    await at.session.waitFor("return !!document.querySelector('[data-an-tile=routes]')", { timeout: 60000 });
    assert.match(await at.session.execute(reportName), /^Laravel /);
    assert.deepEqual(await at.session.execute(headOptions), ["shop: Laravel X-ray", "shop: Vue X-ray"]);
    await shot(at.session, "xray-choose-laravel");
  });
});
