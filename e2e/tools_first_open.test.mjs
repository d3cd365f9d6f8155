// The tools loaded on first use, in the real program: each one's first opening draws its window
// with its body (never an empty one, never a "nothing" while its data is on the way), a Structure
// tool restored with the window never says a C++ file has nothing in it, and the outline and the
// breadcrumbs name C++ functions by their declarators.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { Session, startDriver } from "./webdriver.mjs";
import { CTRL, DOWN, END, HOME, chord, cleanUp, click, keys, pointerClick, shot, waitUntil } from "./lib.mjs";

const english = { LANG: "en_US.UTF-8", LANGUAGE: "", LC_ALL: "" };
const ready = "return performance.getEntriesByName('kiv:ready').length === 1 && performance.getEntriesByName('kiv:restored').length === 1";

const CPP = `#include <string>

struct Request { std::string path; };

std::string resolve_request_path(const Request& request) {
  return request.path;
}

class Router {
 public:
  Router() = default;
  int routes() const { return count_; }
 private:
  int count_ = 0;
};

const Router& Router::instance() {
  static Router router;
  return router;
}
`;

// What the structure tool lists for it, in order.
const CPP_ROWS = ["Request", "resolve_request_path()", "Router", "Router()", "routes()", "Router::instance()"];

// The texts a tool shows when it has nothing to list, false while its data is still coming.
const FALSE_NOTHING = ["Nothing to show in this file.", "No recent projects", "No favourite projects"];

/**
 * Watches every frame the page paints from now on, until `stopFrames`: for each tool window,
 * its title and whether its body drew nothing at all, or one of the texts of `nothing`.
 */
const watchFrames = `
  const nothing = arguments[0];
  window.__frames = [];
  window.__watching = true;
  const look = () => {
    for (const w of document.querySelectorAll(".tool-window")) {
      const body = w.querySelector(".tool-window__body");
      const text = body.innerText;
      const empty = body.firstElementChild === null || body.getBoundingClientRect().height === 0 || [...body.children].every((c) => c.getBoundingClientRect().height === 0);
      window.__frames.push({ tool: w.getAttribute("aria-label"), empty, nothing: nothing.find((t) => text.includes(t)) ?? null });
    }
    if (window.__watching) requestAnimationFrame(look);
  };
  look();
  requestAnimationFrame(look);`;
const stopFrames = "window.__watching = false; return window.__frames;";

describe("tools loaded on first use", () => {
  let driver;
  let session;
  let work;
  before(async () => {
    work = mkdtempSync(join(tmpdir(), "kiv-e2e-tools-"));
    writeFileSync(join(work, "server.cpp"), CPP);
    execFileSync("git", ["init", "-q", work]);
    driver = await startDriver(english);
    session = await Session.start([work, join(work, "server.cpp")], { driver });
    await session.waitFor(`${ready.replace("return ", "return (")}) && document.querySelector('.group--active .cm-content') !== null`, { timeout: 60000 });
  });
  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => rmSync(work, { recursive: true, force: true }),
  ));

  // Each row: the stripe button's title, and what its body shows once it is in.
  const TOOLS = [
    ["Connections", "return document.querySelector('.tool-window--left .connections') !== null"],
    ["Projects", `return document.querySelector('.tool-window--left .projects__row[data-path=${JSON.stringify("WORK")}]') !== null`],
    ["Structure", "return document.querySelectorAll('.tool-window--left .structure__row').length > 0"],
    ["Find", "return document.querySelector('.tool-window--bottom .tool-window__body')?.firstElementChild !== null"],
    ["Git", "return (document.querySelector('.tool-window--bottom .tool-window__body')?.innerText ?? '').includes('server.cpp')"],
    ["Terminal", "return document.querySelector('.tool-window--bottom .xterm') !== null"],
  ];

  it("opens each with its body, never empty nor falsely saying there is nothing", async () => {
    // The folder is among the recent projects before the Projects tool first opens.
    await waitUntil(() => {
      try {
        return readFileSync(join(driver.config, "kiv-code", "projects.json"), "utf8").includes(JSON.stringify(work));
      } catch {
        return false;
      }
    }, 20000, "the folder in projects.json");
    for (const [title, shows] of TOOLS) {
      await session.execute(watchFrames, FALSE_NOTHING);
      await pointerClick(session, `.stripe__button[aria-label^=${JSON.stringify(title)}]`);
      await session.waitFor(shows.replace("WORK", work), { timeout: 30000 });
      await session.execute("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
      const frames = (await session.execute(stopFrames)).filter((f) => f.tool === title);
      assert.ok(frames.length > 0, `${title}: no frame drew its window`);
      assert.deepEqual(frames.filter((f) => f.empty || f.nothing), [], `${title}: frames with an empty body or a false "nothing"`);
      await shot(session, `tool-first-open-${title.toLowerCase()}`);
    }
  });

  it("lists the C++ functions by their declarators, in the structure and the breadcrumbs", async () => {
    if (!(await session.execute("return document.querySelector('.tool-window--left .structure') !== null")))
      await pointerClick(session, ".stripe__button[aria-label^='Structure']");
    await session.waitFor("return document.querySelectorAll('.tool-window--left .structure__row').length > 0");
    const rows = await session.execute("return [...document.querySelectorAll('.tool-window--left .structure__name')].map((n) => n.textContent)");
    assert.deepEqual(rows, CPP_ROWS);
    // The caret inside resolve_request_path: the breadcrumbs name it.
    await click(session, ".group--active .cm-content");
    await chord(session, CTRL, HOME);
    await keys(session, DOWN, DOWN, DOWN, DOWN, DOWN, END);
    const crumbs = "return [...document.querySelectorAll('.group--active .crumbs__symbol')].map((b) => b.textContent.trim())";
    await session.waitFor(`return (() => { ${crumbs} })().length > 0`);
    assert.deepEqual(await session.execute(crumbs), ["resolve_request_path"]);
    await shot(session, "tool-structure-cpp");
  });

  it("restores the structure tool without saying a file with symbols has none", async () => {
    await session.waitFor("return document.querySelector('.tool-window--left .structure') !== null");
    // The window's session on disk holds the tool before the program ends.
    await waitUntil(() => {
      try {
        return readFileSync(join(driver.home, ".local", "share", "kiv-code", "Session", "session.json"), "utf8").includes('"leftTool":"structure"');
      } catch {
        return false;
      }
    }, 20000, "the structure tool in session.json");
    await session.execute("await window.__KIV_DESKTOP__.sessionWritesDone(); return true");
    await session.end();
    session = await Session.start([], { driver });
    // From the first script the page runs, before or after it shows.
    await session.execute(watchFrames, FALSE_NOTHING);
    await session.waitFor(ready, { timeout: 60000 });
    await session.waitFor("return document.querySelectorAll('.tool-window--left .structure__row').length > 0", { timeout: 30000 });
    const frames = (await session.execute(stopFrames)).filter((f) => f.tool === "Structure");
    assert.ok(frames.length > 0);
    assert.deepEqual(frames.filter((f) => f.empty || f.nothing), []);
    const rows = await session.execute("return [...document.querySelectorAll('.tool-window--left .structure__name')].map((n) => n.textContent)");
    assert.deepEqual(rows, CPP_ROWS);
    await shot(session, "tool-structure-restored");
  });
});
