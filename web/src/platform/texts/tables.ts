/** Both text tables, gathered from the families of texts. */
import type { TextPairs } from "./pairs";
import { agent } from "./families/agent";
import { analysis } from "./families/analysis";
import { chrome } from "./families/chrome";
import { cmd } from "./families/cmd";
import { dialog, error, settings } from "./families/common";
import { compare } from "./families/compare";
import { files } from "./families/files";
import { git } from "./families/git";
import { keys } from "./families/keys";
import { rename } from "./families/rename";
import { settingsDialog } from "./families/settingsDialog";
import { shell } from "./families/shell";
import { ssh } from "./families/ssh";
import { sync } from "./families/sync";
import { terminal } from "./families/terminal";
import { tools } from "./families/tools";

/** Every family file, in the order the tables are gathered. */
export const FAMILY_SOURCES: readonly TextPairs[] = [dialog, error, settings, shell, cmd, chrome, files, tools, keys, compare, git, rename, analysis, sync, ssh, terminal, settingsDialog, agent];

export const TEXT_PAIRS: TextPairs = Object.freeze(Object.assign({}, ...FAMILY_SOURCES));
