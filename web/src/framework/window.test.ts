import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pickFile, pickFiles, pickFolder, pickSavePath } from "./dialog";
import { inDragRegion, installDragRegions } from "./dragRegion";
import { receive } from "./ipc";
import { UserAttentionType, WindowHandle, getAllWindows, getCurrentWindow } from "./window";

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

let sent: Sent[];
let answers: Record<string, unknown>;

beforeEach(() => {
  sent = [];
  answers = {};
  window.__KIV_INTERNALS__ = {
    metadata: { currentWindow: { label: "w-k1" }, currentWebview: { label: "w-k1" } },
    invokeKey: "k",
  };
  let listenId = 1;
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const cmd = decodeURIComponent(url.slice("ipc://localhost/".length));
    sent.push({ cmd, args: JSON.parse(init.body as string) });
    const body = cmd === "plugin:event|listen" ? listenId++ : cmd in answers ? answers[cmd] : null;
    return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__KIV_INTERNALS__;
});

describe("the window handle", () => {
  it("carries its label and values", async () => {
    const w = getCurrentWindow();
    expect(w.label).toBe("w-k1");
    await w.setTitle("a — Kiv Zova");
    await w.setFullscreen(true);
    await w.requestUserAttention(UserAttentionType.Critical);
    await w.requestUserAttention(null);
    expect(sent).toEqual([
      { cmd: "plugin:window|set_title", args: { label: "w-k1", value: "a — Kiv Zova" } },
      { cmd: "plugin:window|set_fullscreen", args: { label: "w-k1", value: true } },
      { cmd: "plugin:window|request_user_attention", args: { label: "w-k1", value: { type: "Critical" } } },
      { cmd: "plugin:window|request_user_attention", args: { label: "w-k1", value: null } },
    ]);
  });

  it("answers sizes and positions as physical values", async () => {
    answers["plugin:window|inner_size"] = { width: 2560, height: 1600 };
    answers["plugin:window|inner_position"] = { x: 20, y: 40 };
    const w = new WindowHandle("main");
    const size = await w.innerSize();
    expect(size.toLogical(2)).toEqual({ width: 1280, height: 800 });
    expect((await w.innerPosition()).toLogical(2)).toEqual({ x: 10, y: 20 });
    expect(sent[0].args).toEqual({ label: "main" });
  });

  it("lists every window as handles", async () => {
    answers["plugin:window|get_all_windows"] = ["main", "w-1"];
    expect((await getAllWindows()).map((w) => w.label)).toEqual(["main", "w-1"]);
  });

  it.each([
    ["destroys the window after a handler that does not prevent", false, true],
    ["keeps the window when the handler prevents", true, false],
  ])("%s", async (_name, prevent, destroyed) => {
    const w = getCurrentWindow();
    await w.onCloseRequested(async (e) => {
      await Promise.resolve();
      if (prevent) e.preventDefault();
    });
    const listenCall = sent[0];
    expect(listenCall.args).toMatchObject({ event: "kiv://close-requested", target: { kind: "Window", label: "w-k1" } });
    receive(JSON.stringify([[4, "kiv://close-requested", null, [[listenCall.args.handler, 1]]]]), "");
    await new Promise((r) => setTimeout(r, 0));
    expect(sent.some((s) => s.cmd === "plugin:window|destroy")).toBe(destroyed);
    // A kept window tells the backend the request is settled.
    expect(sent.some((s) => s.cmd === "plugin:event|emit" && s.args.event === "kiv://close-kept")).toBe(!destroyed);
  });

  it("turns the four drop events into one handler's kinds", async () => {
    const got: unknown[] = [];
    await getCurrentWindow().onDragDropEvent((e) => got.push(e.payload));
    const handlers = sent.map((s) => [s.args.event, s.args.handler, s.args.target]);
    expect(handlers.every((h) => JSON.stringify(h[2]) === '{"kind":"Webview","label":"w-k1"}')).toBe(true);
    const by = Object.fromEntries(handlers.map((h) => [h[0], h[1]]));
    receive(
      JSON.stringify([
        [4, "kiv://drag-enter", { paths: ["/a"], position: { x: 4, y: 6 } }, [[by["kiv://drag-enter"], 1]]],
        [4, "kiv://drag-over", { position: { x: 5, y: 6 } }, [[by["kiv://drag-over"], 2]]],
        [4, "kiv://drag-drop", { paths: ["/a"], position: { x: 5, y: 7 } }, [[by["kiv://drag-drop"], 3]]],
        [4, "kiv://drag-leave", null, [[by["kiv://drag-leave"], 4]]],
      ]),
      "",
    );
    expect(got).toEqual([
      { type: "enter", paths: ["/a"], position: { x: 4, y: 6 } },
      { type: "over", position: { x: 5, y: 6 } },
      { type: "drop", paths: ["/a"], position: { x: 5, y: 7 } },
      { type: "leave" },
    ]);
  });
});

describe("the pickers", () => {
  it.each([
    ["a cancelled file pick", () => pickFile("t"), null, null],
    ["a file", () => pickFile("t"), "/a", "/a"],
    ["an unexpected shape", () => pickFolder("t"), ["/a"], null],
    ["a cancelled folder pick", () => pickFolder("t"), null, null],
    ["a cancelled files pick", () => pickFiles("t"), null, []],
    ["files", () => pickFiles("t"), ["/a", "/b"], ["/a", "/b"]],
    ["a single text for files", () => pickFiles("t"), "/a", ["/a"]],
    ["a cancelled save", () => pickSavePath("t", "/x"), null, null],
  ])("%s", async (_name, pick, answer, expected) => {
    answers["plugin:dialog|open"] = answer;
    answers["plugin:dialog|save"] = answer;
    await expect((pick as () => Promise<unknown>)()).resolves.toEqual(expected);
  });

  it("send the dialog's options", async () => {
    await pickFiles("Open files");
    await pickFolder("Open folder");
    await pickSavePath("Save as", "/home/u/a.txt");
    expect(sent.map((s) => s.args)).toEqual([
      { options: { title: "Open files", multiple: true } },
      { options: { title: "Open folder", directory: true } },
      { options: { title: "Save as", defaultPath: "/home/u/a.txt" } },
    ]);
  });
});

describe("drag regions", () => {
  function build(html: string): HTMLElement {
    document.body.innerHTML = html;
    return document.body;
  }

  it.each([
    ['<div id="t" data-kiv-drag-region></div>', true, "the marked element itself"],
    ['<div data-kiv-drag-region><span id="t"></span></div>', false, "a child of an empty-valued region"],
    ['<div data-kiv-drag-region="deep"><span id="t"></span></div>', true, "a child of a deep region"],
    ['<div data-kiv-drag-region="deep"><button><span id="t"></span></button></div>', false, "inside a button"],
    ['<div data-kiv-drag-region="deep"><button id="t" data-kiv-drag-region></button></div>', true, "a marked button"],
    ['<div data-kiv-drag-region="deep"><a href="#"><b id="t"></b></a></div>', false, "inside a link"],
    ['<div data-kiv-drag-region="deep"><div data-kiv-drag-region><i id="t"></i></div></div>', true, "an outer deep region"],
    ['<div><span id="t"></span></div>', false, "no region"],
  ])("%s: %s", (html, expected) => {
    build(html);
    expect(inDragRegion(document.getElementById("t"))).toBe(expected);
  });

  it("drag on the first move after a press and maximize on a double press", () => {
    build('<div id="bar" data-kiv-drag-region></div><button id="b"></button>');
    const calls: string[] = [];
    const remove = installDragRegions(window, async (cmd) => void calls.push(cmd));
    const bar = document.getElementById("bar")!;
    const fire = (type: string, init: MouseEventInit, el: Element = bar) =>
      el.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init }));
    fire("mousedown", { button: 0, detail: 1 });
    expect(calls).toEqual([]);
    fire("mousemove", { buttons: 1 });
    fire("mousemove", { buttons: 1 });
    expect(calls).toEqual(["plugin:window|start_dragging"]);
    fire("mouseup", {});
    fire("mousedown", { button: 0, detail: 2 });
    expect(calls).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
    fire("mousedown", { button: 2, detail: 1 });
    fire("mousemove", { buttons: 2 });
    fire("mousedown", { button: 0, detail: 1 }, document.getElementById("b")!);
    fire("mousemove", { buttons: 1 });
    expect(calls).toHaveLength(2);
    remove();
  });
});
