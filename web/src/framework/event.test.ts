import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitTo, listen, once } from "./event";
import { receive } from "./ipc";

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

describe("listen", () => {
  let sent: Sent[];
  let nextId: number;
  let refuse: string | null;

  beforeEach(() => {
    sent = [];
    nextId = 100;
    refuse = null;
    window.__KIV_INTERNALS__ = {
      metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main" } },
      invokeKey: "k",
    };
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      const cmd = decodeURIComponent(url.slice("ipc://localhost/".length));
      sent.push({ cmd, args: JSON.parse(init.body as string) });
      if (refuse) return new Response(JSON.stringify(refuse), { status: 400, headers: { "Content-Type": "application/json" } });
      const body = cmd === "plugin:event|listen" ? nextId++ : null;
      return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
    });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.__KIV_INTERNALS__;
  });

  function deliver(event: string, handler: unknown, id: number, payload: unknown) {
    receive(JSON.stringify([[4, event, payload, [[handler, id]]]]), "");
  }

  it("registers a handler with its target and stops hearing at once when unlistened", async () => {
    const heard: unknown[] = [];
    const stop = await listen("open-args", (e) => heard.push(e), { target: { kind: "Window", label: "main" } });
    const [call] = sent;
    expect(call.cmd).toBe("plugin:event|listen");
    expect(call.args.event).toBe("open-args");
    expect(call.args.target).toEqual({ kind: "Window", label: "main" });
    expect(typeof call.args.handler).toBe("number");
    deliver("open-args", call.args.handler, 100, { items: [] });
    expect(heard).toEqual([{ event: "open-args", id: 100, payload: { items: [] } }]);
    stop();
    deliver("open-args", call.args.handler, 100, {});
    expect(heard).toHaveLength(1);
    await vi.waitFor(() => expect(sent[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "open-args", eventId: 100 } }));
  });

  it("listens to any target by default and to any kind with a bare label", async () => {
    await listen("a", () => {});
    await listen("b", () => {}, { target: "w-1" });
    expect(sent[0].args.target).toEqual({ kind: "Any" });
    expect(sent[1].args.target).toEqual({ kind: "AnyLabel", label: "w-1" });
  });

  it("rejects with the refusal", async () => {
    refuse = "Command plugin:event|listen not allowed by ACL";
    await expect(listen("x", () => {})).rejects.toBe(refuse);
  });

  it("once hears the first event only", async () => {
    const heard: unknown[] = [];
    await once("tick", (e) => heard.push(e.payload));
    const handler = sent[0].args.handler;
    deliver("tick", handler, 100, 1);
    deliver("tick", handler, 100, 2);
    expect(heard).toEqual([1]);
  });

  it("once stops listening when its event came before the listen call was answered", async () => {
    const heard: unknown[] = [];
    const early = vi.fn(async (url: string, init: RequestInit) => {
      const cmd = decodeURIComponent(url.slice("ipc://localhost/".length));
      const args = JSON.parse(init.body as string);
      sent.push({ cmd, args });
      // The backend registered the listener and an event overtook the answer.
      if (cmd === "plugin:event|listen") deliver("tick", args.handler, 100, 1);
      const body = cmd === "plugin:event|listen" ? 100 : null;
      return new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
    });
    vi.stubGlobal("fetch", early);
    await once("tick", (e) => heard.push(e.payload));
    deliver("tick", sent[0].args.handler, 100, 2);
    expect(heard).toEqual([1]);
    await vi.waitFor(() => expect(sent[1]).toEqual({ cmd: "plugin:event|unlisten", args: { event: "tick", eventId: 100 } }));
  });

  it("emitTo names its target", async () => {
    await emitTo({ kind: "AnyLabel", label: "w-2" }, "kiv:drag-leave", {});
    await emitTo("main", "x");
    expect(sent[0]).toEqual({
      cmd: "plugin:event|emit_to",
      args: { target: { kind: "AnyLabel", label: "w-2" }, event: "kiv:drag-leave", payload: {} },
    });
    expect(sent[1].args).toEqual({ target: { kind: "AnyLabel", label: "main" }, event: "x", payload: null });
  });
});
