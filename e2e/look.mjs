// Drives the real program for a look: boots it with some files and saves screenshots.
// LOOK_STEPS names a JSON file of steps: {"js": "..."}, {"keys": ["\uE009", "a"]} (held
// together, then released), {"click": "selector"}, {"theme": "Kiv Papel"}; each is followed by a
// screenshot once the page has painted (a step's "until" script holds first, when it has one).
import { readFileSync } from "node:fs";
import { Session, startDriver } from "./webdriver.mjs";
import { painted } from "./lib.mjs";
const dir = process.env.LOOK_DIR ?? "/tmp/look/proj";
const out = process.env.LOOK_OUT ?? "/tmp/shots-shell";
const driver = await startDriver({ LANG: process.env.LOOK_LANG ?? "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" });
const session = await Session.start(process.env.LOOK_ARGS ? JSON.parse(process.env.LOOK_ARGS) : [`${dir}/src/main.ts`, `${dir}/README.md`, `${dir}/package.json`], { driver });
try {
  await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 20000 });
  await session.waitFor("return document.querySelectorAll('.tab').length >= 3", { timeout: 10000 }).catch(() => {});
  await session.execute(painted);
  await session.screenshot(`${out}/start.png`);
  const steps = process.env.LOOK_STEPS ? JSON.parse(readFileSync(process.env.LOOK_STEPS, "utf8")) : [];
  for (const [i, step] of steps.entries()) {
    if (step.js) {
      const result = await session.execute(step.js);
      if (result !== undefined && result !== null) console.log(i + 1, JSON.stringify(result));
    }
    if (step.keys) {
      const down = step.keys.map((value) => ({ type: "keyDown", value }));
      const up = [...step.keys].reverse().map((value) => ({ type: "keyUp", value }));
      await session.cmd("POST", "/actions", { actions: [{ type: "key", id: "kb", actions: [...down, ...up] }] });
    }
    if (step.dbl) {
      const el = await session.cmd("POST", "/element", { using: "css selector", value: step.dbl });
      const origin = { "element-6066-11e4-a52e-4f735466cecf": Object.values(el)[0] };
      const click = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
      await session.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [{ type: "pointerMove", origin, x: 0, y: 0 }, ...click, ...click] }] });
    }
    if (step.click) {
      const el = await session.cmd("POST", "/element", { using: "css selector", value: step.click });
      await session.cmd("POST", `/element/${Object.values(el)[0]}/click`, {});
    }
    if (step.hover) {
      const el = await session.cmd("POST", "/element", { using: "css selector", value: step.hover });
      await session.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", actions: [{ type: "pointerMove", origin: { "element-6066-11e4-a52e-4f735466cecf": Object.values(el)[0] }, x: 0, y: 0 }] }] });
    }
    if (step.until) await session.waitFor(step.until);
    await session.execute(painted);
    await session.screenshot(`${out}/${step.name ?? `step${i + 1}`}.png`);
  }
} finally {
  await session.end();
  driver.stop();
}
