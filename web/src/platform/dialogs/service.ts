/**
 * The page's two ways of talking to the user: a queue of modal dialogs answered with a
 * button id (or a line of text), and a stack of toasts.
 */
import { shallowReactive, shallowRef } from "vue";

export interface DialogAction {
  id: string;
  label: string;
  primary?: boolean;
  danger?: boolean;
  focus?: boolean;
}

export interface DialogRequest {
  title: string;
  message?: string;
  actions: DialogAction[];
  cancel?: string;
  input?: { value: string; secret?: boolean };
  resolve(id: string): void;
}

export interface ToastAction {
  label: string;
  run(): void;
}

export type ToastKind = "info" | "error" | "question";

export interface Toast {
  id: number;
  text: string;
  kind: ToastKind;
  timeout: number;
  actions?: ToastAction[];
  key?: string;
}

export interface ToastOptions {
  timeout?: number;
  actions?: ToastAction[];
  key?: string;
}

/** The dialog shown, or null. */
export const shownDialog = shallowRef<DialogRequest | null>(null);
const queue: DialogRequest[] = [];

function enqueue(request: DialogRequest): void {
  if (shownDialog.value === null) shownDialog.value = request;
  else queue.push(request);
}

/** Asks a question; resolves with the id of the button chosen. Never rejects. */
export function showDialog(title: string, message: string | undefined, actions: DialogAction[], cancel?: string): Promise<string> {
  return new Promise((resolve) => enqueue({ title, message, actions, cancel, resolve }));
}

/** Asks for one line of text: the text as typed when confirmed, null when cancelled. */
export function promptText(
  title: string,
  message: string | undefined,
  initial: string,
  okLabel: string,
  cancelLabel: string,
  options: { secret?: boolean } = {},
): Promise<string | null> {
  // A secret is typed into a masked field.
  const input = { value: initial, secret: options.secret === true };
  return new Promise((resolve) =>
    enqueue({
      title,
      message,
      input,
      cancel: "cancel",
      actions: [
        { id: "cancel", label: cancelLabel },
        { id: "ok", label: okLabel, primary: true },
      ],
      resolve: (id) => resolve(id === "ok" ? input.value : null),
    }),
  );
}

/** Answers the shown dialog and shows the next one waiting. */
export function closeDialog(id: string): void {
  const taken = shownDialog.value;
  if (!taken) return;
  shownDialog.value = queue.shift() ?? null;
  taken.resolve(id);
}

export function dialogOpen(): boolean {
  return shownDialog.value !== null;
}

/** The toasts shown, oldest first. */
export const toasts = shallowReactive<Toast[]>([]);
let nextToast = 1;

export function dismissToast(id: number): void {
  const at = toasts.findIndex((t) => t.id === id);
  if (at >= 0) toasts.splice(at, 1);
}

export function dismissToasts(key: string): void {
  for (let i = toasts.length - 1; i >= 0; i--) if (toasts[i].key === key) toasts.splice(i, 1);
}

/** Shows a notice; "info" goes after 4 s, "error" and "question" stay unless a timeout is given. */
export function showToast(text: string, kind: ToastKind = "info", options: ToastOptions = {}): number {
  const timeout = options.timeout ?? (kind === "info" ? 4000 : 0);
  const toast: Toast = { id: nextToast++, text, kind, timeout, actions: options.actions, key: options.key };
  if (toast.key !== undefined) dismissToasts(toast.key);
  toasts.push(toast);
  if (timeout !== 0) setTimeout(() => dismissToast(toast.id), timeout);
  return toast.id;
}

/** What other parts show at the top of the toast stack (the transfer cards). */
export const toastStackTop = shallowRef<import("vue").Component | null>(null);
