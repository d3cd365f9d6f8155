/** Mode bits of remote files as the permissions dialog shows and edits them. */

/** The low 12 bits in base 8, at least three digits. */
export function octalText(mode: number): string {
  return (mode & 0o7777).toString(8).padStart(3, "0");
}

/** rwx letters of owner, group and others; the special bits are not shown. */
export function modeLetters(mode: number): string {
  let out = "";
  for (const shift of [6, 3, 0]) {
    const bits = (mode >> shift) & 7;
    out += (bits & 4 ? "r" : "-") + (bits & 2 ? "w" : "-") + (bits & 1 ? "x" : "-");
  }
  return out;
}

/** The mode of a typed number, or null when it is not three or four octal digits. */
export function parseMode(text: string): number | null {
  return /^[0-7]{3,4}$/.test(text) ? parseInt(text, 8) : null;
}

export interface Preset {
  mode: number;
  key: string;
}

export const FILE_PRESETS: readonly Preset[] = [
  { mode: 0o644, key: "ssh.perm.preset.file644" },
  { mode: 0o600, key: "ssh.perm.preset.file600" },
  { mode: 0o664, key: "ssh.perm.preset.file664" },
  { mode: 0o755, key: "ssh.perm.preset.file755" },
];

export const DIR_PRESETS: readonly Preset[] = [
  { mode: 0o755, key: "ssh.perm.preset.dir755" },
  { mode: 0o700, key: "ssh.perm.preset.dir700" },
  { mode: 0o775, key: "ssh.perm.preset.dir775" },
];

/** The modes the dialog starts from: the defaults, then what the server reported. */
export function startingModes(isDir: boolean, permissions: number | null): { mode: number; files: number } {
  if (permissions === null) return { mode: isDir ? 0o755 : 0o644, files: 0o644 };
  const mode = permissions & 0o7777;
  return { mode, files: mode & 0o666 };
}
