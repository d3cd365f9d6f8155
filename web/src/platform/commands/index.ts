export {
  registerCommands,
  registerCommand,
  getCommand,
  listCommands,
  isCommandEnabled,
  runCommand,
  onCommandError,
  setCommandRank,
} from "./registry";
export type { CommandRecord, CommandErrorListener } from "./registry";
