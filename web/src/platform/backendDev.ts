/**
 * The stand-in for the backend when the page runs outside the program (the Vite
 * development server): configuration files kept in memory and a few fixed answers.
 * Nothing here is part of the product.
 */
import type { Transport } from "./transport";

export function createDevTransport(): Transport {
  const files = new Map<string, string>();
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    core_version: () => "dev",
    process_memory_mb: () => 0,
    open_args: () => null,
    session_read: () => null,
    sublime_preferences: () => null,
    config_read: (a) => ({ path: `/dev/${String(a.name)}`, text: files.get(String(a.name)) ?? null }),
    config_write: (a) => {
      files.set(String(a.name), String(a.text));
      return `/dev/${String(a.name)}`;
    },
  };
  return {
    async invoke<T>(cmd: string, args?: unknown): Promise<T> {
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer((args ?? {}) as Record<string, unknown>) as T;
    },
    channel: () => null,
    listen: async () => () => {},
    pickFile: async () => null,
    pickFiles: async () => [],
    pickFolder: async () => null,
    pickSavePath: async () => null,
    windowLabel: () => "main",
  };
}
