/** Opening the batch dialog: on one terminal, or with a text or a saved script and a choice of where it runs. */
import { activeTerminal } from "../terminal";
import { batchDialogRequest } from "./store";
import type { ScriptRef } from "./runner";

/** Opens the dialog on a terminal (the active one when none is given). */
export function openBatchDialog(key?: number): void {
  batchDialogRequest.value = { key: key ?? activeTerminal()?.key ?? null, pick: false };
}

/** Opens the dialog with a text or a script, on the active terminal when it runs, with the choice of servers. */
export function openBatchDialogWith(options: { text?: string; script?: ScriptRef }): void {
  const active = activeTerminal();
  const request: { key: number | null; pick: boolean; text?: string; script?: ScriptRef } = {
    key: active?.status === "running" ? active.key : null,
    pick: true,
  };
  if (options.text !== undefined) request.text = options.text;
  if (options.script) request.script = options.script;
  batchDialogRequest.value = request;
}
