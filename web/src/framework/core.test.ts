import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SEND_HANDLER, commandUrl, currentWindowLabel, invoke, isFramework, send } from "./core";

interface Sent {
  url: string;
  init: RequestInit;
}

function answer(status: number, type: string, body: BodyInit): Response {
  return new Response(body, { status, headers: { "Content-Type": type } });
}

describe("invoke", () => {
  let sent: Sent[];
  let reply: Response;

  beforeEach(() => {
    sent = [];
    window.__KIV_INTERNALS__ = {
      metadata: { currentWindow: { label: "w-abc" }, currentWebview: { label: "w-abc" } },
      invokeKey: "k123",
    };
    vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
      sent.push({ url, init });
      return reply;
    });
  });

  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.__KIV_INTERNALS__;
  });

  it("posts JSON arguments with the page key and parses a JSON answer", async () => {
    reply = answer(200, "application/json", JSON.stringify({ ok: 1 }));
    await expect(invoke("fs_stat", { path: "/a b" })).resolves.toEqual({ ok: 1 });
    const [call] = sent;
    expect(call.url).toBe("ipc://localhost/fs_stat");
    expect(call.init.method).toBe("POST");
    expect(call.init.body).toBe('{"path":"/a b"}');
    const headers = call.init.headers as Record<string, string>;
    expect(headers["Kiv-Invoke-Key"]).toBe("k123");
    expect(headers["Content-Type"]).toBe("application/json");
  });

  it("sends raw bodies untouched with their headers and answers bytes as an ArrayBuffer", async () => {
    reply = answer(200, "application/octet-stream", new Uint8Array([0, 255, 7]));
    const body = new Uint8Array([1, 2, 3]);
    const out = await invoke<ArrayBuffer>("text_save", body, { headers: { "x-meta": "%7B%7D" } });
    expect(Array.from(new Uint8Array(out))).toEqual([0, 255, 7]);
    expect(sent[0].init.body).toBe(body);
    const headers = sent[0].init.headers as Record<string, string>;
    expect(headers["x-meta"]).toBe("%7B%7D");
    expect(headers["Content-Type"]).toBe("application/octet-stream");
  });

  it.each([
    ["a command error object", { zova: "io", detail: null, message: "boom" }],
    ["a framework refusal text", "Command nope not found"],
  ])("rejects with %s as sent", async (_name, error) => {
    reply = answer(400, "application/json", JSON.stringify(error));
    await expect(invoke("nope")).rejects.toEqual(error);
  });

  it("sends a one-way call as one script message with the key, the name and the JSON arguments", () => {
    const posted: unknown[] = [];
    vi.stubGlobal("webkit", { messageHandlers: { [SEND_HANDLER]: { postMessage: (m: unknown) => posted.push(m) } } });
    send("agent_reply", { id: 7, result: { ok: "a\u00e9" } });
    expect(posted).toEqual([{ k: "k123", c: "agent_reply", b: '{"id":7,"result":{"ok":"a\u00e9"}}' }]);
    expect(sent).toEqual([]);
  });

  it("falls back to a command whose answer and failure are dropped where no message handler exists", async () => {
    reply = answer(400, "application/json", JSON.stringify("Command x not found"));
    send("agent_reply", { id: 1, result: null });
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0].url).toBe("ipc://localhost/agent_reply");
    expect(sent[0].init.body).toBe('{"id":1,"result":null}');
  });

  it("escapes plugin command names in the URL", () => {
    expect(commandUrl("plugin:window|show")).toBe("ipc://localhost/plugin%3Awindow%7Cshow");
  });

  it("knows its own window label inside the framework and main outside", () => {
    expect(isFramework()).toBe(true);
    expect(currentWindowLabel()).toBe("w-abc");
    delete window.__KIV_INTERNALS__;
    expect(isFramework()).toBe(false);
    expect(currentWindowLabel()).toBe("main");
  });
});
