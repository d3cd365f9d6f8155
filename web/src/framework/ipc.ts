/**
 * The page's end of the backend's pushes: callbacks registered by id (event handlers),
 * channels with their ordering, and the receiver that the backend calls with a batch.
 *
 * A batch is two texts: a JSON array of items and the Base64 of every byte message in it.
 * Items: `[1, channel, seq, json]`, `[2, channel, seq, offset, length]` (that slice of the
 * bytes), `[3, channel, seq]` (the end), `[4, event, payload, [[handler, eventId], ...]]`.
 */

/** What a channel does with its messages, in order, and with its end. */
export interface ChannelSink {
  message(message: unknown): void;
  end(): void;
}

type Item =
  | [1, number, number, unknown]
  | [2, number, number, number, number]
  | [3, number, number]
  | [4, string, unknown, [number, number][]];

interface ChannelState {
  sink: ChannelSink;
  next: number;
  /** Items that arrived ahead of their turn, by sequence number. */
  early: Map<number, { item: Item; bytes: Uint8Array }>;
}

const callbacks = new Map<number, (message: unknown) => void>();
const channels = new Map<number, ChannelState>();
let nextCallback = 1;
let nextChannel = 1;

/** Time the page spent taking batches (decoding and running handlers), for benchmarks. */
export const receiveStats = { batches: 0, items: 0, bytes: 0, milliseconds: 0 };

/** Keeps `fn` under a new id that the backend can call it by. */
export function registerCallback(fn: (message: unknown) => void): number {
  const id = nextCallback++;
  callbacks.set(id, fn);
  return id;
}

export function unregisterCallback(id: number): void {
  callbacks.delete(id);
}

/** A new channel id whose messages go to `sink`. */
export function openChannel(sink: ChannelSink): number {
  const id = nextChannel++;
  channels.set(id, { sink, next: 0, early: new Map() });
  return id;
}

/** Forgets a channel: what still comes for it is dropped. */
export function closeChannel(id: number): void {
  channels.delete(id);
}

function report(error: unknown): void {
  // A failing handler must not stop the stream or the batch.
  console.error(error);
}

interface Base64Decoder {
  fromBase64?: (text: string) => Uint8Array;
}

const EMPTY = new Uint8Array(0);

export function decodeBase64(text: string): Uint8Array {
  if (!text) return EMPTY;
  const native = (Uint8Array as unknown as Base64Decoder).fromBase64;
  if (native) return native(text);
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

function deliver(state: ChannelState, id: number, item: Item, bytes: Uint8Array): void {
  try {
    if (item[0] === 1) state.sink.message(item[3]);
    else if (item[0] === 2) state.sink.message(bytes.subarray(item[3], item[3] + item[4]));
    else if (item[0] === 3) {
      channels.delete(id);
      state.sink.end();
    }
  } catch (error) {
    report(error);
  }
}

function channelItem(item: Item, bytes: Uint8Array): void {
  const id = item[1] as number;
  const seq = item[2] as number;
  const state = channels.get(id);
  if (!state || seq < state.next) return;
  if (seq > state.next) {
    state.early.set(seq, { item, bytes });
    return;
  }
  deliver(state, id, item, bytes);
  state.next++;
  for (let waiting = state.early.get(state.next); waiting; waiting = state.early.get(state.next)) {
    state.early.delete(state.next);
    deliver(state, id, waiting.item, waiting.bytes);
    state.next++;
  }
}

function eventItem(item: [4, string, unknown, [number, number][]]): void {
  const [, event, payload, handlers] = item;
  for (const [handler, id] of handlers) {
    const fn = callbacks.get(handler);
    if (!fn) continue;
    try {
      fn({ event, id, payload });
    } catch (error) {
      report(error);
    }
  }
}

/** Takes one batch from the backend. */
export function receive(messages: string, base64: string): boolean {
  const start = performance.now();
  const items = JSON.parse(messages) as Item[];
  const bytes = decodeBase64(base64);
  for (const item of items) {
    if (item[0] === 4) eventItem(item);
    else channelItem(item, bytes);
  }
  receiveStats.batches++;
  receiveStats.items += items.length;
  receiveStats.bytes += bytes.length;
  receiveStats.milliseconds += performance.now() - start;
  return true;
}
