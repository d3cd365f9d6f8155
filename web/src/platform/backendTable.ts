/**
 * The plain commands of the backend, by method name: the argument keys in parameter
 * order, "?" marking a key that may be left out (it is still sent, as null). The command
 * is the method name in snake case.
 */
export const PLAIN_METHODS = {
  // Core and process
  coreVersion: "",
  processMemoryMb: "",
  initialFile: "",
  openArgs: "",
  openArgsTaken: "",
  waitDone: "token",
  // Desktop and sites
  nearestFolder: "path",
  openSite: "path",
  openContact: "version",
  openUrl: "url",
  fsReveal: "path",
  dragOut: "paths",
  clipboardText: "",
  clipboardSetText: "text",
  imageRead: "path",
  // Associations
  associationsInfo: "",
  associationsApply: "choices",
  associationsMakeDefault: "extensions",
  // Fonts
  uiFontFamily: "families",
  // Settings sync
  syncFolders: "",
  syncProbe: "folder",
  syncCreate: "folder password groups deviceName",
  syncUnlock: "folder secret recovery",
  syncJoin: "groups deviceName",
  syncReenter: "secret recovery",
  syncStatus: "",
  syncNow: "",
  syncConfigure: "groups deviceName",
  syncChangePassword: "current password",
  syncRemoveDevice: "device password",
  syncStop: "",
  syncExport: "path password groups",
  syncImportPreview: "path password",
  syncImport: "groups",
  syncDefaults: "",
  // MCP server and agents
  mcpStart: "port",
  mcpStop: "",
  mcpStatus: "",
  mcpNewToken: "",
  mcpClientConfig: "window format? ask?",
  mcpAntigravityConfig: "window write",
  mcpCliConfig: "client write",
  agentGeminiAuth: "",
  agentAntigravityAuth: "",
  agentCodexLimits: "thread",
  agentCliFind: "program",
  agentCliWrite: "id text",
  agentCliCloseInput: "id",
  agentCliRun: "program args",
  agentCliStop: "id",
  agentCodexUnfollow: "",
  agentApiKeys: "custom",
  agentApiKeySet: "providerId key base proxy",
  agentApiKeyDelete: "providerId",
  agentApiModels: "providerId base proxy",
  agentApiCancel: "id",
  agentApiImage: "providerId body base proxy",
  agentSaveImage: "data name dir",
  // Tray
  trayHide: "",
  // Text files and configuration
  textChanged: "path expected",
  configRead: "name",
  configWrite: "name text",
  sublimePreferences: "",
  sublimeKeymap: "",
  // Project tree, files and search
  treeList: "path filters",
  treeWatch: "roots",
  filesIndex: "roots filters",
  filesInvalidate: "",
  filesQuery: "query limit",
  findCancel: "id",
  replaceInFiles: "paths request replacement",
  replaceInTexts: "texts request replacement",
  renameFind: "request job?",
  renameApply: "files historyDays",
  // Local file operations
  fsCreateFile: "path",
  fsCreateDir: "path",
  fsRename: "from to",
  fsMove: "paths target",
  fsTrash: "paths pathsHex?",
  fsDuplicate: "path",
  fsCopy: "paths target",
  fsCopyInto: "paths target overwrite",
  fsCopyTo: "from to overwrite",
  fsExists: "paths",
  // Git, diff and compare
  gitStatus: "dir",
  gitRun: "top args input? inputHex?",
  gitHeadText: "path",
  gitRepositories: "dir",
  diffHunks: "old new options?",
  diffWords: "pairs",
  diffUnified: "old new oldName newName",
  compareCancel: "id",
  // Terminals and batches
  terminalProfiles: "",
  terminalWrite: "id data",
  terminalResize: "id cols rows",
  terminalAck: "id bytes",
  terminalKill: "id",
  terminalReset: "",
  terminalShellPath: "style path",
  terminalLocalMultiplexers: "profile",
  terminalLocalSessions: "profile",
  terminalLocalEnd: "profile tool name",
  terminalLocalCapture: "profile tool name lines",
  batchFolder: "custom",
  batchScripts: "custom",
  batchRead: "custom path",
  batchSaveScript: "custom rel content overwrite",
  batchSaveLog: "custom script place stamp content",
  batchAppendLog: "custom script name content",
  batchLogs: "custom limit?",
  // SSH
  sshConnect: "spec",
  sshDisconnect: "id",
  sshLive: "",
  sshAnswer: "id answer?",
  sshForgetSecrets: "id onlyPassword?",
  sshHasSecret: "id onlyPassword?",
  sshForgetHostKey: "host port",
  sshList: "id path",
  sshStat: "id path",
  sshMkdir: "id path",
  sshCreateFile: "id path",
  sshRename: "id from to",
  sshRemove: "id path pathHex?",
  sshChmod: "id path mode",
  sshChmodTree: "id path dirMode fileMode",
  sshMultiplexers: "id",
  sshPersistentSessions: "id",
  sshPersistentCapture: "id tool name lines",
  sshPersistentEnd: "id tool name",
  sshGitRepositories: "id dir",
  sshGitStatus: "id top bare?",
  sshGitHeadText: "id path",
  sshGitTrust: "id top",
  sshGitRun: "id top args input? inputHex?",
  sshDragPrepare: "id paths",
  sshTransferCheck: "connection direction sources target targetConnection?",
  sshTransferCancel: "job",
  // SSH keys and import
  sshKeysList: "",
  sshKeyGenerate: "name passphrase comment",
  sshKeyInstall: "spec keyPath passphrase keepPassphrase",
  sshKeyPlaces: "",
  sshKeyCheck: "keyPath",
  sshKeyExportPpk: "keyPath passphrase target",
  sshImportOpenssh: "",
  sshBitviseProfiles: "directory",
  // Project analysis
  analysisDetect: "connection path packages job?",
  analysisRun: "connection root package job?",
  analysisPhp: "connection root refresh?",
  analysisCancel: "job",
  analysisBridge: "job connection root package spec action params?",
  // Local history
  historyAdd: "path text kind days",
  historyList: "path",
  historyRead: "path id",
  // Updates and release notes
  updateCheck: "channel proxy",
  updateDownload: "",
  updateInstall: "restart?",
  releaseNotesPage: "proxy",
  // Large files
  largeOpen: "path",
  largeOpenRemote: "connection path uri readonly? agent?",
  largeStatus: "id",
  largeViewport: "id req",
  largeLocateByte: "id offset",
  largeEditState: "id",
  largeEdit: "id start end text continues",
  largeUndo: "id",
  largeRedo: "id",
  largeWordAt: "id offset",
  largeSetEncoding: "id encoding",
  largeApply: "id ops continues",
  largeLineOp: "id op selections",
  largeText: "id start end",
  largeSplitLines: "id start end",
  largeFindAll: "id query",
  largeCopy: "id ranges",
  largeCopyText: "id ranges",
  largeSave: "id utf8?",
  largeSaveProgress: "id",
  largeSaveCancel: "id",
  largeSaveRange: "id start end path",
  largeLineStart: "id line",
  largeSqlStructure: "id",
  largeReplaceAll: "id query replacement lines?",
  largeSetBudget: "mb",
  largeMemory: "",
  largeRecover: "dir force",
  largeDiscardRecovery: "dir",
  largeSearchStart: "id query",
  largeFind: "id query from forward",
  largeSearchStatus: "id",
  largeSearchHits: "id from max",
  largeSearchIndexAt: "id offset",
  largeSearchClear: "id",
  largePositionOfOffset: "id offset tabWidth",
  // Window session and hot exit
  sessionRead: "window?",
  sessionWrite: "session window?",
  bufferAppend: "id entries",
  bufferRead: "id",
  undoRead: "id",
  bufferRemove: "id",
  buffersKeepOnly: "ids window?",
  // Windows
  windowOpen: "key title",
  windowsRead: "",
  windowsWrite: "list",
  // Language servers and packages
  lspStart: "id program args cwd env?",
  lspStop: "id",
  nodeInfo: "configured",
  packagesCatalog: "source proxy?",
  packagesInstall: "source id proxy? node?",
  packagesCancel: "id",
  packagesInstalling: "",
  packagesInstalled: "",
  packagesRemove: "id",
  packagesRead: "id path",
  packagesNpmInstall: "id node dependencies",
} as const;

/** Plain commands that also carry the calling window's label under `window`. */
export const WINDOW_METHODS = {
  remotePairZova: "",
  remotePublish: "event",
  remoteBlob: "data mime",
  remoteApprove: "requestId",
  remoteDeny: "requestId",
  remoteRevoke: "deviceId",
  remoteStop: "close",
  agentScreenshot: "rect",
} as const;

/** The backend command of a method: its name in snake case. */
export function commandOf(method: string): string {
  return method.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase());
}

/** The argument keys of a table entry, without their "?" marks. */
export function keysOf(spec: string): string[] {
  return spec === "" ? [] : spec.split(" ").map((k) => k.replace(/\?$/, ""));
}

/** Builds one argument object: every key is sent, a missing value as null. */
export function argsOf(keys: string[], values: unknown[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    out[key] = values[i] === undefined ? null : values[i];
  });
  return out;
}

type Words<S extends string> = S extends "" ? [] : S extends `${infer H} ${infer T}` ? [H, ...Words<T>] : [S];
type Params<W extends string[]> = W extends [infer H, ...infer T extends string[]]
  ? H extends `${string}?`
    ? [value?: unknown, ...Params<T>]
    : [value: unknown, ...Params<T>]
  : [];

/** A method of the table: as many parameters as its command has keys. */
export type TableMethods<T extends Record<string, string>> = {
  [K in keyof T]: (...args: Params<Words<T[K]>>) => Promise<unknown>;
};
