/** The window's remote control bound to its chat, providers, backend, settings and text tables. */
import { getVersion } from "../../../framework/app";
import { internalsOf, isFramework } from "../../../framework/core";
import { backend } from "../../../platform/backend";
import { errorText } from "../../../platform/errors";
import { currentSettings } from "../../../platform/settings";
import { defaultSettings } from "../../../platform/settings/defaults";
import { en, fill, translate } from "../../../platform/texts";
import { chat } from "../windowChat";
import { providers } from "../apiAgent";
import { createRemoteHub, remoteHubAddress } from "./hub";

let version = "";
if (isFramework()) getVersion().then((v) => (version = v), () => {});

export const remoteHub = createRemoteHub({
  chat,
  providers: {
    currentProvider: providers.currentProvider,
    providerModels: providers.providerModels,
    chosenModel: () => providers.chosenModel(),
    chooseModel: providers.chooseModel,
  },
  backend,
  hubAddress: () => remoteHubAddress((currentSettings.value as Record<string, unknown>).agent_remote_hub, String(defaultSettings.agent_remote_hub ?? "")),
  marks: {
    get: (k) => localStorage.getItem(k),
    set: (k, v) => localStorage.setItem(k, v),
    remove: (k) => localStorage.removeItem(k),
  },
  translate: (key, values) => translate(key, values),
  english: (key, values) => fill(en[key] ?? key, values),
  errorText,
  version: () => version,
  platform: () => navigator.platform,
});

export const remoteHubState = remoteHub.state;
export const { startRemoteHub, stopRemoteHub, makePairZova, approveDevice, denyDevice, revokeDevice, resumeRemoteHub, answerModeRequest, publishToDevices } = remoteHub;
export { maskSecrets, maskValue, maskAndCut } from "./mask";

// Under automation, what end-to-end tests read and drive.
if (internalsOf()?.automation) {
  const agents = (window as unknown as { __KIV_AGENTS__?: Record<string, unknown> }).__KIV_AGENTS__;
  if (agents) agents.remote = { hub: remoteHub };
}
