export { invoke, isFramework, currentWindowLabel, currentWebviewLabel } from "./core";
export type { InvokeArgs, InvokeOptions } from "./core";
export { getCurrentWindow, WindowHandle } from "./window";
