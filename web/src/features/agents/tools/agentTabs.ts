/**
 * How the agent tools name and reach tabs: the path an agent sees for a tab, the tab of such a path,
 * a tab opened for editing and the text of a path. Knows nothing of the tools that use them.
 */
import { backend } from "../../../platform/backend";
import { openPath, remoteTabPath, tabById, tabForPath, tabPath, type Tab, type TextTab } from "../../../workbench";
import { ensureTabText } from "../../editor";
import { agentPathText, parseAgentPath, ToolError } from "../../../base/agentTools";

/** The path an agent sees for a tab. */
export function agentTabPath(tab: Tab): string {
  return remoteTabPath(tab) ?? tabPath(tab) ?? `untitled:${tab.id}`;
}

/** The open tab of an agent path, if any. */
export function tabOfAgentPath(path: string): Tab | null {
  const p = parseAgentPath(path);
  if (p.kind === "untitled") return tabById(p.id) ?? null;
  return tabForPath(p.kind === "ssh" ? `ssh://${p.connection}${p.path}` : p.path);
}

/** The tab a tool edits: taken when open, else opened (not as a preview), with its text loaded. */
export async function tabForEditing(path: string, focus = false): Promise<TextTab> {
  const p = parseAgentPath(path);
  let tab = tabOfAgentPath(path);
  if (p.kind === "untitled" && !tab) throw new ToolError(`No tab ${path}: use list_tabs.`);
  if (!tab) tab = await openPath(agentPathText(p), { preview: false, noFocus: !focus });
  if (!tab) throw new ToolError(`Could not open ${path} (not a text file, or it does not exist).`);
  if (tab.kind === "large") throw new ToolError(`${path} is open in the large-file mode; it can't be edited through these tools.`);
  if (tab.kind !== "text") throw new ToolError(`Could not open ${path} (not a text file, or it does not exist).`);
  if (!(await ensureTabText(tab))) throw new ToolError(`Could not open ${path} (not a text file, or it does not exist).`);
  return tab;
}

/** The text of a path: the tab's when open (unsaved changes included), else the file's. */
export async function textOf(path: string, notText: (size: number) => string): Promise<{ text: string; unsaved: boolean }> {
  const p = parseAgentPath(path);
  const tab = tabOfAgentPath(path);
  if (p.kind === "untitled" && !tab) throw new ToolError(`No tab ${path}: use list_tabs.`);
  if (tab && tab.kind === "text" && (await ensureTabText(tab))) return { text: tab.doc.text(), unsaved: tab.dirty };
  if (p.kind === "untitled") throw new ToolError(notText(-1));
  const reply = p.kind === "ssh" ? await backend.sshTextOpen(p.connection, p.path) : await backend.textOpen(p.path);
  if (reply.kind !== "text") throw new ToolError(notText(reply.kind === "large" ? (reply.size ?? 0) : -1));
  return { text: reply.text.replace(/\r\n?/g, "\n"), unsaved: false };
}

/** How a tool describes a path argument. */
export const PATH_DESC = "Absolute path or ssh://<connection>/<path>.";
