import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel } from "./channel";
import { decodeBase64, receive, registerCallback, unregisterCallback } from "./ipc";

function b64(bytes: number[]): string {
  return btoa(String.fromCharCode(...bytes));
}

function batch(items: unknown[], bytes: number[] = []): void {
  expect(receive(JSON.stringify(items), b64(bytes))).toBe(true);
}

describe("channels", () => {
  afterEach(() => vi.restoreAllMocks());

  it("deliver JSON and byte messages in order and then end", () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    const closed = vi.fn();
    channel.onclose = closed;
    batch(
      [
        [1, channel.id, 0, { a: 1 }],
        [2, channel.id, 1, 1, 2],
        [3, channel.id, 2],
      ],
      [9, 8, 7],
    );
    expect(got[0]).toEqual({ a: 1 });
    expect(got[1]).toBeInstanceOf(Uint8Array);
    expect(Array.from(got[1] as Uint8Array)).toEqual([8, 7]);
    expect(closed).toHaveBeenCalledOnce();
    expect(channel.closed).toBe(true);
    batch([[1, channel.id, 3, "late"]]);
    expect(got).toHaveLength(2);
  });

  it("put early messages back in order and drop repeated ones", () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    batch([
      [1, channel.id, 2, "c"],
      [1, channel.id, 0, "a"],
    ]);
    expect(got).toEqual(["a"]);
    batch([
      [1, channel.id, 0, "a again"],
      [1, channel.id, 1, "b"],
      [1, channel.id, 3, "d"],
    ]);
    expect(got).toEqual(["a", "b", "c", "d"]);
  });

  it("go on after a callback throws", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: number[] = [];
    const channel = new Channel<number>((m) => {
      if (m === 1) throw new Error("boom");
      got.push(m);
    });
    batch([0, 1, 2, 3].map((i) => [1, channel.id, i, i]));
    expect(got).toEqual([0, 2, 3]);
    expect(error).toHaveBeenCalledOnce();
  });

  it("keep apart and travel in arguments as their id", () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const ca = new Channel((m) => a.push(m));
    const cb = new Channel((m) => b.push(m));
    expect(ca.id).not.toBe(cb.id);
    expect(JSON.stringify({ channel: cb })).toBe(`{"channel":"__CHANNEL__:${cb.id}"}`);
    batch([
      [1, cb.id, 0, "to b"],
      [1, ca.id, 0, "to a"],
      [1, 987654, 0, "to nobody"],
    ]);
    expect(a).toEqual(["to a"]);
    expect(b).toEqual(["to b"]);
    cb.drop();
    batch([[1, cb.id, 1, "after drop"]]);
    expect(b).toEqual(["to b"]);
  });
});

describe("events", () => {
  it("reach each named handler with its event id, past one that throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const heard: unknown[] = [];
    const bad = registerCallback(() => {
      throw new Error("no");
    });
    const good = registerCallback((m) => heard.push(m));
    batch([[4, "ping", { n: 1 }, [[bad, 5], [good, 6], [424242, 7]]]]);
    expect(heard).toEqual([{ event: "ping", id: 6, payload: { n: 1 } }]);
    unregisterCallback(good);
    batch([[4, "ping", null, [[good, 6]]]]);
    expect(heard).toHaveLength(1);
    vi.restoreAllMocks();
  });
});

describe("decodeBase64", () => {
  it("decodes with or without the native decoder", () => {
    const bytes = [0, 1, 127, 128, 255, 42, 7];
    expect(Array.from(decodeBase64(b64(bytes)))).toEqual(bytes);
    expect(decodeBase64("")).toHaveLength(0);
  });
});
