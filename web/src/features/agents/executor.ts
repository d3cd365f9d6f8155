/**
 * The tools agents act on the window with: the registry, the MCP server's special requests,
 * the permission step, the error texts, and the API engine's list and runner.
 */
import { errorTextWith } from "../../platform/errors";
import { isCommandError } from "../../platform/backend";
import { apiTruncate, ToolError, type Args } from "../../base/agentTools";

/** What a call that nobody waits for any more answers: its prompt was taken away, its tool not run. */
export const CANCELLED_TEXT = "The call was cancelled: nobody waits for its answer any more.";

export type Annotations = { readOnlyHint: boolean; destructiveHint?: boolean; openWorldHint: boolean; idempotentHint?: boolean };

export const ANNOTATIONS = {
  read: { readOnlyHint: true, openWorldHint: false },
  change: { readOnlyHint: false, destructiveHint: false, openWorldHint: false },
  changeIdempotent: { readOnlyHint: false, destructiveHint: false, openWorldHint: false, idempotentHint: true },
  changeNotIdempotent: { readOnlyHint: false, destructiveHint: false, openWorldHint: false, idempotentHint: false },
  destructive: { readOnlyHint: false, destructiveHint: true, openWorldHint: false },
  destructiveOpen: { readOnlyHint: false, destructiveHint: true, openWorldHint: true },
  openWorld: { readOnlyHint: false, destructiveHint: false, openWorldHint: true },
} satisfies Record<string, Annotations>;

export interface InputSchema {
  type: "object";
  properties: Record<string, unknown>;
  required: string[];
  additionalProperties: false;
}

export interface AgentTool {
  name: string;
  title: string;
  description: string;
  inputSchema: InputSchema;
  annotations: Annotations;
  // `signal` aborts when nobody waits for the answer any more; long tools stop on it.
  run(args: Args, signal?: AbortSignal): Promise<unknown>;
}

export const str = (description: string, values?: readonly string[]) => (values ? { type: "string", description, enum: [...values] } : { type: "string", description });
export const int = (description: string) => ({ type: "integer", description });
export const bool = (description: string) => ({ type: "boolean", description });
/** An array of `items`, from `minItems` to `maxItems` of them. */
export const list = (description: string, items: unknown, minItems: number, maxItems: number) => ({ type: "array", description, minItems, maxItems, items });
export function schema(properties: Record<string, unknown> = {}, required: string[] = []): InputSchema {
  return { type: "object", properties, required, additionalProperties: false };
}

export type ToolResult = { ok: unknown } | { error: string };

export interface ExecutorDeps {
  tools: readonly AgentTool[];
  requestPermission(req: { tool_name: string; input: unknown }, signal?: AbortSignal): Promise<{ behavior: "allow" | "deny"; updatedInput?: unknown; message?: string }>;
  rect?(area: string): unknown;
  painted?(expect: unknown): Promise<unknown>;
  hasText(key: string): boolean;
  translate(key: string, values?: Record<string, unknown>): string;
}

/** The prefix agents see the MCP server's tools under. */
export const MCP_TOOL_PREFIX = "mcp__kiv-code__";

/** Anything raised inside a tool as the text the agent reads. */
export function toolErrorText(e: unknown, texts: Pick<ExecutorDeps, "hasText" | "translate">): string {
  if (e instanceof Error) return e.message;
  if (isCommandError(e)) return errorTextWith(texts, e);
  if (typeof e === "string") return e;
  try {
    return typeof e === "object" && e !== null ? JSON.stringify(e) : String(e);
  } catch {
    return String(e);
  }
}

export const catalogueOf = (tools: readonly AgentTool[]) =>
  tools.map(({ name, title, description, inputSchema, annotations }) => ({ name, title, description, inputSchema, annotations }));

export function createExecutor(deps: ExecutorDeps) {
  const byName = new Map(deps.tools.map((t) => [t.name, t]));

  /** `signal` aborts when nobody waits for the answer any more: a prompt goes away and the tool does not start. */
  async function executeAgentTool(name: string, args: unknown, signal?: AbortSignal): Promise<ToolResult> {
    const a: Args = args && typeof args === "object" && !Array.isArray(args) ? (args as Args) : {};
    try {
      if (name === "__catalog") return { ok: catalogueOf(deps.tools) };
      if (name === "__rect") return { ok: deps.rect ? deps.rect(typeof a.area === "string" ? a.area : "") : null };
      if (name === "__painted") {
        if (!deps.painted) throw new ToolError("The window did not come back on screen.");
        return { ok: await deps.painted(a.expect) };
      }
      if (name === "__approve") return { ok: await deps.requestPermission({ tool_name: String(a.tool_name ?? ""), input: a.input }, signal) };
      const tool = byName.get(name);
      if (!tool) return { error: `Unknown tool "${name}".` };
      if (a._ask) {
        const input = Object.fromEntries(Object.entries(a).filter(([k]) => !k.startsWith("_")));
        const answer = await deps.requestPermission({ tool_name: MCP_TOOL_PREFIX + name, input }, signal);
        if (answer.behavior === "deny") return { error: answer.message ?? "" };
      }
      if (signal?.aborted) return { error: CANCELLED_TEXT };
      return { ok: await tool.run(a, signal) };
    } catch (e) {
      return { error: toolErrorText(e, deps) };
    }
  }

  return { executeAgentTool, tools: deps.tools };
}

export interface ApiTool {
  name: string;
  description: string;
  inputSchema: InputSchema;
  readOnly: boolean;
}

export const WINDOW_STATE_TOOL: ApiTool = {
  name: "window_state",
  description: "Changes the Kiv Zova window: maximize, minimize, restore, fullscreen, exit_fullscreen, or focus. Without action, tells the current state.",
  inputSchema: schema({ action: { type: "string", enum: ["maximize", "minimize", "restore", "fullscreen", "exit_fullscreen", "focus"] } }),
  readOnly: false,
};
export const SCREENSHOT_TOOL: ApiTool = {
  name: "screenshot",
  description:
    "Captures what Kiv Zova shows now, as an image. ONLY when the user asks to see the screen; never as a routine step. area: window (default), editor, terminal, bottom_panel, left_panel, problems, analysis, or a CSS selector.",
  inputSchema: schema({ area: { type: "string" } }),
  readOnly: true,
};

export function apiToolList(tools: readonly AgentTool[], mobile = false): ApiTool[] {
  const list = tools.map((t) => ({ name: t.name, description: t.description, inputSchema: t.inputSchema, readOnly: t.annotations.readOnlyHint === true }));
  return mobile ? list : [...list, WINDOW_STATE_TOOL, SCREENSHOT_TOOL];
}

export interface ApiRunnerDeps {
  list(): ApiTool[];
  mode(): "ask" | "kiv" | "all";
  requestPermission: ExecutorDeps["requestPermission"];
  stopped(): boolean;
  execute(name: string, args: Args): Promise<ToolResult>;
  screenshot(area: string): Promise<{ text: string; image: string | null; error: boolean }>;
  windowState(action: string): Promise<string>;
  session: string;
  client(): string;
}

/** One tool call of the API engine: a text for the model (its head when long), an image or an error. */
export async function runApiTool(deps: ApiRunnerDeps, name: string, input: Args): Promise<{ text: string; image: string | null; error: boolean }> {
  const done = (text: string, error: boolean, image: string | null = null) => ({ text: apiTruncate(text), image, error });
  const tool = deps.list().find((t) => t.name === name);
  if (!tool) return done(`Unknown tool "${name}".`, true);
  if (deps.mode() === "ask" && !tool.readOnly) {
    const answer = await deps.requestPermission({ tool_name: MCP_TOOL_PREFIX + name, input });
    if (answer.behavior === "deny") return done(answer.message ?? "", true);
  }
  if (deps.stopped()) return done("Stopped by the user.", true);
  if (name === "screenshot") {
    const r = await deps.screenshot(typeof input.area === "string" && input.area ? input.area : "window");
    return done(r.text, r.error, r.image);
  }
  if (name === "window_state") return done(await deps.windowState(typeof input.action === "string" ? input.action : ""), false);
  const result = await deps.execute(name, { ...input, _session: deps.session, _client: deps.client() });
  if ("error" in result) return done(result.error, true);
  const ok = result.ok;
  if (typeof ok === "string") return done(ok, false);
  if (ok === undefined || ok === null) return done("Done.", false);
  return done(JSON.stringify(ok), false);
}
