/** Puts the remote control view in a right-hand aside where no agent panel hosts it (automation only). */
import { createApp } from "vue";
import ApiRemote from "./ApiRemote.vue";

export function showApiRemote(): void {
  if (document.querySelector("[data-remote-host]")) return;
  const host = document.createElement("aside");
  host.dataset.remoteHost = "";
  host.style.cssText =
    "position:fixed;top:40px;right:0;bottom:24px;width:440px;z-index:50;display:flex;flex-direction:column;background:var(--ui-bg);border-left:1px solid var(--ui-border)";
  document.body.appendChild(host);
  createApp(ApiRemote).mount(host);
}
