/**
 * The window's agent chat bound to the settings, the text tables and the window's label.
 * Owns the one chat instance; knows nothing of the engines, tools or views that use it.
 */
import { errorText } from "../../platform/errors";
import { currentSettings, setSetting } from "../../platform/settings";
import { translate } from "../../platform/texts";
import { windowKey } from "../../workbench";
import { createChat } from "./chat";

export type { ChatState, ChatEngine, Chat, PermissionResult } from "./chat";

export const chat = createChat({
  windowLabel: windowKey,
  translate: (key, values) => translate(key, values),
  errorText,
  readMode: () => currentSettings.value.agent_chat_permissions,
  writeMode: (mode) => setSetting("agent_chat_permissions", mode),
});
