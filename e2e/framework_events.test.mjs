// Events and window operations of the real program: targeted delivery between windows and
// from the backend, window events, the close request that the page keeps, and refusals.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Session } from "./webdriver.mjs";

const ready = "return window.__KIV_FRAMEWORK__ !== undefined && document.readyState === 'complete'";

// Records every "ping" that reaches this page, by the kind of listener that heard it.
const listenAll = `
  const { listen } = window.__KIV_FRAMEWORK__;
  const me = window.__KIV_INTERNALS__.metadata.currentWindow.label;
  window.__heard = [];
  await listen("ping", (e) => window.__heard.push(["any", e.payload]));
  await listen("ping", (e) => window.__heard.push(["window", e.payload]), { target: { kind: "Window", label: me } });
  return me;`;

describe("events between windows", () => {
  let session, main, other, labels;
  before(async () => {
    session = await Session.start();
    await session.waitFor(ready);
    [main] = await session.handles();
    other = await session.newWindow();
    labels = {};
    for (const handle of [main, other]) {
      await session.switchTo(handle);
      await session.waitFor(ready);
      labels[handle] = await session.execute(listenAll);
    }
  });
  after(() => session?.end());

  async function heard(handle) {
    await session.switchTo(handle);
    return session.execute("const h = window.__heard; window.__heard = []; return h;");
  }

  it("open at run time with a label of their own", async () => {
    assert.equal(labels[main], "main");
    assert.match(labels[other], /^w-/);
    await session.switchTo(main);
    const all = await session.execute("return window.__KIV_FRAMEWORK__.invoke('plugin:window|get_all_windows')");
    assert.deepEqual(all.sort(), [labels[main], labels[other]].sort());
  });

  it("reach only the window a page sends them to", async () => {
    await session.switchTo(main);
    await session.execute(`await window.__KIV_FRAMEWORK__.emitTo({ kind: "AnyLabel", label: ${JSON.stringify(labels[other])} }, "ping", 1);`);
    await session.switchTo(other);
    await session.waitFor("return window.__heard.length >= 2");
    assert.deepEqual(await heard(other), [["any", 1], ["window", 1]]);
    assert.deepEqual(await heard(main), []);
  });

  it("reach every window when emitted to all, and only Any listeners hear a label-less target", async () => {
    await session.switchTo(other);
    await session.execute(`await window.__KIV_FRAMEWORK__.emit("ping", 2);`);
    for (const h of [main, other]) {
      await session.switchTo(h);
      await session.waitFor("return window.__heard.length >= 2");
      assert.deepEqual(await heard(h), [["any", 2], ["window", 2]]);
    }
  });

  it("come from backend threads to one label or to all", async () => {
    await session.switchTo(main);
    await session.execute(`await window.__KIV_FRAMEWORK__.invoke("automation:emit", { event: "ping", payload: { n: 3 }, label: "main" });`);
    await session.waitFor("return window.__heard.length >= 2");
    assert.deepEqual(await heard(main), [["any", { n: 3 }], ["window", { n: 3 }]]);
    assert.deepEqual(await heard(other), []);
    await session.switchTo(main);
    await session.execute(`await window.__KIV_FRAMEWORK__.invoke("automation:emit", { event: "ping", payload: 4 });`);
    for (const h of [main, other]) {
      await session.switchTo(h);
      await session.waitFor("return window.__heard.length >= 2");
      assert.deepEqual(await heard(h), [["any", 4], ["window", 4]]);
    }
  });

  it("stop reaching a listener once it stops listening", async () => {
    await session.switchTo(main);
    const r = await session.execute(`
      const { listen, emit } = window.__KIV_FRAMEWORK__;
      const got = [];
      let heardA;
      const a = new Promise((r) => (heardA = r));
      const stop = await listen("pong", (e) => {
        got.push(e.payload);
        heardA();
      });
      // A listener that stays: once it hears "c", sent after "b", "b" has come to this page.
      let heardC;
      const c = new Promise((r) => (heardC = r));
      const stopLater = await listen("pong", (e) => e.payload === "c" && heardC());
      await emit("pong", "a");
      await a;
      stop();
      await emit("pong", "b");
      await emit("pong", "c");
      await c;
      stopLater();
      return got;`);
    assert.deepEqual(r, ["a"]);
  });

  it("close a window through its page's close sequence", async () => {
    // The interface always takes the close request and ends it with its own close
    // sequence; whether a prevented close keeps a window is the page library's unit test.
    await session.switchTo(other);
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1");
    await session.execute(`
      const w = window.__KIV_FRAMEWORK__.getCurrentWindow();
      await w.onCloseRequested(() => {});
      w.close();`);
    await session.switchTo(main);
    await session.waitFor(`return (await window.__KIV_FRAMEWORK__.invoke("plugin:window|get_all_windows")).length === 1`);
    assert.deepEqual(await session.handles(), [main]);
  });
});

describe("the window's own operations", () => {
  let session;
  before(async () => {
    session = await Session.start();
    await session.waitFor(ready);
  });
  after(() => session?.end());

  it("report a resize to the page in physical pixels", async () => {
    await session.execute(`
      window.__sizes = [];
      await window.__KIV_FRAMEWORK__.getCurrentWindow().onResized((e) => window.__sizes.push(e.payload));`);
    const scale = await session.execute("return window.__KIV_FRAMEWORK__.getCurrentWindow().scaleFactor()");
    await session.setWindowRect({ width: 1000, height: 640 });
    // The window's own size from its start may still come first: the last report is the new size.
    await session.waitFor(`const last = window.__sizes.at(-1); return last?.width === ${1000 * scale} && last?.height === ${640 * scale};`);
    const inner = await session.execute("return window.__KIV_FRAMEWORK__.getCurrentWindow().innerSize()");
    assert.deepEqual(inner, { width: 1000 * scale, height: 640 * scale });
    await session.setWindowRect({ width: 1280, height: 800 });
  });

  it("set and read the title, visibility and decorations", async () => {
    const r = await session.execute(`
      const w = window.__KIV_FRAMEWORK__.getCurrentWindow();
      await w.setTitle("notes — Kiv Zova");
      const title = await w.title();
      await w.setBackgroundColor("#2b2d30");
      await w.setTitle("Kiv Zova");
      return { title, visible: await w.isVisible(), decorated: await w.isDecorated(), maximized: await w.isMaximized() };`);
    assert.deepEqual(r, { title: "notes — Kiv Zova", visible: true, decorated: false, maximized: false });
    assert.equal(await session.execute("return document.title"), "Kiv Zova");
  });

  it("answer the version, the home folder and joined paths", async () => {
    const r = await session.execute(`
      const f = window.__KIV_FRAMEWORK__;
      return { version: await f.getVersion(), home: await f.homeDir(), joined: await f.join("/a", "b", "c.json") };`);
    assert.deepEqual(r, { version: "0.8.3", home: process.env.HOME, joined: "/a/b/c.json" });
  });

  it("refuse what the access table does not grant, with its exact text", async () => {
    const r = await session.execute(`
      const { invoke } = window.__KIV_FRAMEWORK__;
      const out = {};
      for (const cmd of ["plugin:dialog|message", "plugin:process|exit", "plugin:window|hide", "plugin:window-state|restore_state"]) {
        try { await invoke(cmd, { message: "x" }); out[cmd] = "answered"; } catch (e) { out[cmd] = e; }
      }
      return out;`);
    for (const [cmd, answer] of Object.entries(r)) assert.equal(answer, `Command ${cmd} not allowed by ACL`);
  });

  it("grant the window operations of the agents' tool", async () => {
    const r = await session.execute(`
      const { invoke } = window.__KIV_FRAMEWORK__;
      const out = [];
      for (const cmd of ["maximize", "unmaximize", "unminimize"]) {
        try { await invoke("plugin:window|" + cmd, { label: "main" }); out.push("ok"); } catch (e) { out.push(String(e)); }
      }
      return out;`);
    assert.deepEqual(r, ["ok", "ok", "ok"]);
  });

  it("leave the page's light or dark preference to the desktop", async () => {
    // The window's own parts are dark; the desktop under test is light.
    assert.equal(await session.execute("return matchMedia('(prefers-color-scheme: dark)').matches"), false);
    assert.equal(await session.execute("return window.__KIV_FRAMEWORK__.getCurrentWindow().theme()"), "light");
  });

  it("create windows at run time that load the interface under their label", async () => {
    const [main] = await session.handles();
    const created = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("automation:create_window", { label: "w-k7" })`);
    assert.equal(created, "w-k7");
    const refused = await session.execute(
      `try { await window.__KIV_FRAMEWORK__.invoke("automation:create_window", { label: "w-k7" }); return "created"; } catch (e) { return e; }`);
    assert.equal(refused, "a window labelled w-k7 exists");
    let handle;
    for (let i = 0; i < 50 && !handle; i++) {
      handle = (await session.handles()).find((h) => h !== main);
      if (!handle) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(handle, "the driver sees the new window");
    await session.switchTo(handle);
    await session.waitFor(ready);
    assert.equal(await session.execute("return window.__KIV_INTERNALS__.metadata.currentWindow.label"), "w-k7");
    await session.execute("await window.__KIV_FRAMEWORK__.getCurrentWindow().destroy()").catch(() => {});
    await session.switchTo(main);
    await session.waitFor(`return (await window.__KIV_FRAMEWORK__.invoke("plugin:window|get_all_windows")).length === 1`);
  });

  it("answer the page's alert and confirm at once, without a message box", async () => {
    const r = await session.execute(`
      const started = performance.now();
      const alerted = window.alert("hello");
      const confirmed = window.confirm("sure?");
      return { alerted: alerted === undefined, confirmed, fast: performance.now() - started < 2000 };`);
    assert.deepEqual(r, { alerted: true, confirmed: false, fast: true });
    assert.equal((await session.handles()).length, 1);
  });
});
