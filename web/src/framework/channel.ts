/** A stream from the backend: passed inside a command's arguments, it receives that command's messages in order. */
import { closeChannel, openChannel } from "./ipc";

export class Channel<T = unknown> {
  /** The channel's id in this page. */
  readonly id: number;
  #onmessage: (message: T) => void;
  #closed = false;
  /** Called once when the backend ends the stream. */
  onclose: (() => void) | null = null;

  /** `onmessage` gets each message once, in the order the backend sent it; an exception it throws does not stop the stream. */
  constructor(onmessage: (message: T) => void = () => {}) {
    this.#onmessage = onmessage;
    this.id = openChannel({
      message: (message) => this.#onmessage(message as T),
      end: () => {
        this.#closed = true;
        this.onclose?.();
      },
    });
  }

  set onmessage(handler: (message: T) => void) {
    this.#onmessage = handler;
  }

  get onmessage(): (message: T) => void {
    return this.#onmessage;
  }

  /** True once the backend ended the stream or the page dropped it. */
  get closed(): boolean {
    return this.#closed;
  }

  /** Stops taking messages; later ones are dropped. */
  drop(): void {
    this.#closed = true;
    closeChannel(this.id);
  }

  /** How the channel travels inside a command's arguments. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
