/** This window's key: "main" for the main window, else its label without "w-". */
import { currentWindowLabel, isFramework } from "../framework";

export function windowKeyOf(label: string): string {
  return label.startsWith("w-") ? label.slice(2) : "main";
}

export const windowKey: string = isFramework() ? windowKeyOf(currentWindowLabel()) : "main";
export const isMainWindow: boolean = windowKey === "main";
