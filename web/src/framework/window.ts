/** Handle on this page's own window: a label and the window commands that carry it. */
import { currentWindowLabel, invoke } from "./core";

export class WindowHandle {
  constructor(readonly label: string) {}

  /** Makes the window visible (windows are created hidden). */
  show(): Promise<void> {
    return invoke("plugin:window|show", { label: this.label });
  }
}

export function getCurrentWindow(): WindowHandle {
  return new WindowHandle(currentWindowLabel());
}
