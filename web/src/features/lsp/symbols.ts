/** The palette's project symbols: `workspace/symbol` of every ready server. */
import type { WorkspaceSymbol } from "../../workbench";
import { readyClients } from "./manager";
import { uriToPath } from "./uri";

/** The palette's form of a `workspace/symbol` answer; symbols outside files are dropped. */
export function workspaceSymbols(answer: unknown): WorkspaceSymbol[] {
  if (!Array.isArray(answer)) return [];
  const out: WorkspaceSymbol[] = [];
  for (const s of answer as Record<string, unknown>[]) {
    const location = (s?.location ?? {}) as { uri?: unknown; range?: { start?: { line?: number; character?: number } } };
    const path = typeof location.uri === "string" ? uriToPath(location.uri) : null;
    if (!path || typeof s.name !== "string") continue;
    const start = location.range?.start;
    out.push({
      name: s.name,
      kind: typeof s.kind === "number" ? s.kind : 0,
      container: typeof s.containerName === "string" && s.containerName ? s.containerName : undefined,
      path,
      line: (start?.line ?? 0) + 1,
      col: (start?.character ?? 0) + 1,
    });
  }
  return out;
}

export async function searchSymbols(query: string): Promise<WorkspaceSymbol[]> {
  const clients = readyClients().filter((c) => !!c.capabilities.workspaceSymbolProvider);
  const answers = await Promise.all(clients.map((c) => c.request("workspace/symbol", { query }, { timeout: 8000 }).catch(() => null)));
  return answers.flatMap(workspaceSymbols);
}
