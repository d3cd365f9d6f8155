/**
 * The workspace, files and editor tools: they act on the window the way the user does.
 * This file only gathers them, in the order the agent sees them; each group lives in its own file.
 */
import type { AgentTool } from "../executor";
import { workspaceTools } from "./workspace";
import { folderTools, pathTools } from "./folders";
import { readingTools } from "./reading";
import { editorTools } from "./editing";

export { agentTabPath } from "./agentTabs";
export { arrangement, filePanel } from "./workspace";

export const fileTools: AgentTool[] = [...workspaceTools, ...folderTools, ...readingTools, ...editorTools, ...pathTools];
