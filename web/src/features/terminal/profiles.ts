/** The shells this computer offers and the user's custom programs, and which one a tab starts. */
import { backend } from "../../platform/backend";
import { currentSettings } from "../../platform/settings";
import { translate } from "../../platform/texts";
import type { ResolvedProfile } from "./view/terminalView";

export interface ProfileInfo {
  id: string;
  name: string;
  kind: string;
  pathStyle: string;
  program: string;
}

export interface ProfileList {
  profiles: ProfileInfo[];
  default: string | null;
}

export interface CustomProfile {
  name: string;
  program: string;
  args?: unknown;
  cwd?: unknown;
  env?: unknown;
}

const EMPTY: ProfileList = { profiles: [], default: null };
let cached: Promise<ProfileList> | null = null;

function readList(raw: unknown): ProfileList {
  if (typeof raw !== "object" || raw === null) return EMPTY;
  const r = raw as { profiles?: unknown; default?: unknown };
  const profiles = Array.isArray(r.profiles)
    ? r.profiles.filter((p): p is ProfileInfo => typeof p === "object" && p !== null && typeof (p as ProfileInfo).id === "string")
    : [];
  return { profiles, default: typeof r.default === "string" ? r.default : null };
}

/** The profiles, fetched once per page (again when asked); a failure counts as none. */
export function fetchProfiles(again = false): Promise<ProfileList> {
  if (!cached || again) cached = backend.terminalProfiles().then(readList, () => EMPTY);
  return cached;
}

const isWindows = () => typeof navigator !== "undefined" && /win/i.test(navigator.platform);

/** A profile's label by its kind. */
export function profileLabel(p: { kind: string; name: string }): string {
  switch (p.kind) {
    case "cmd":
      return translate("term.profile.cmd");
    case "powershell":
      return "Windows PowerShell";
    case "pwsh":
      return "PowerShell 7";
    case "gitbash":
      return "Git Bash";
    case "wsl":
      return translate("term.profile.wsl", { name: p.name });
    default:
      return p.name;
  }
}

/** The custom programs of the settings with a name and a program. */
export function customProfiles(): CustomProfile[] {
  const list = (currentSettings.value as Record<string, unknown>).terminal_custom_profiles;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (e): e is CustomProfile =>
      typeof e === "object" && e !== null && typeof e.name === "string" && e.name.trim() !== "" && typeof e.program === "string" && e.program.trim() !== "",
  );
}

/** The path style of a custom program: by its file name on Windows, "unix" elsewhere. */
export function customPathStyle(program: string, windows = isWindows()): string {
  if (!windows) return "unix";
  const file = program.split(/[\\/]/).pop()!.toLowerCase();
  if (file === "wsl.exe" || file === "wsl") return "wsl";
  if (file === "bash.exe" || file === "sh.exe" || file === "zsh.exe") return "msys";
  return "windows";
}

/** Whether a profile of this kind can hold persistent sessions here. */
export function canPersistLocally(kind: string): boolean {
  return kind === "wsl" || (kind === "shell" && !isWindows());
}

/** The profile a tab starts: the wanted id, else the setting's, else the backend's default, else the first. */
export async function resolveProfile(id: string | null): Promise<ResolvedProfile> {
  const wanted = id || (currentSettings.value as Record<string, unknown>).terminal_profile || null;
  if (typeof wanted === "string" && wanted.startsWith("custom:")) {
    const entry = customProfiles().find((c) => `custom:${c.name}` === wanted);
    if (entry) return { profile: wanted, custom: entry, name: entry.name, kind: "custom", pathStyle: customPathStyle(entry.program), program: entry.program };
  }
  const list = await fetchProfiles();
  const p = list.profiles.find((x) => x.id === wanted) ?? list.profiles.find((x) => x.id === list.default) ?? list.profiles[0];
  if (!p) return { profile: null, custom: null, name: translate("cmd.view.terminal"), kind: "shell", pathStyle: isWindows() ? "windows" : "unix", program: null };
  return { profile: p.id, custom: null, name: profileLabel(p), kind: p.kind, pathStyle: p.pathStyle, program: p.program };
}
