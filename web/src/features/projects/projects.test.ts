import { beforeEach, describe, expect, it, vi } from "vitest";
import { closeDialog, shownDialog, toasts } from "../../platform/dialogs/service";
import { currentSettings, setSettingsText } from "../../platform/settings";
import { workbenchState } from "../../workbench";
import { askWhereToOpen, closeProject, openHere, openProject, saveAsProject, windowProjectName } from "./operations";
import { blockedProjectKey, parseProjectFile, relativeFolder, resolveFolder, safeProjectSettings } from "./projectFile";
import { displayName, parseProjects, projects, withUse } from "./projectsList";
import type { ProjectEntry } from "./projectsList";

const mocked = vi.hoisted(() => ({
  files: new Map<string, string>(),
  saved: [] as { text: string; meta: Record<string, unknown> }[],
  configs: new Map<string, string>(),
  savePath: null as string | null,
}));

vi.mock("../../platform/backend", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../platform/backend")>();
  return {
    ...real,
    backend: {
      ...real.backend,
      textOpen: async (path: string) => {
        const text = mocked.files.get(path);
        if (text === undefined) throw { zova: "io", message: "No such file or directory (os error 2)" };
        return { kind: "text", name: path.split("/").pop(), path, text };
      },
      textSave: async (text: string, meta: Record<string, unknown>) => {
        mocked.saved.push({ text, meta });
        mocked.files.set(meta.path as string, text);
        return { path: meta.path };
      },
      configRead: async (name: string) => ({ path: `/c/${name}`, text: mocked.configs.get(name) ?? null }),
      configWrite: async (name: string, text: string) => {
        mocked.configs.set(name, text);
        return `/c/${name}`;
      },
      treeWatch: async () => null,
      filesInvalidate: async () => null,
      pickSavePath: async () => mocked.savePath,
    },
  };
});

beforeEach(() => {
  setSettingsText("{}");
  mocked.files.clear();
  mocked.saved.length = 0;
  mocked.configs.clear();
  mocked.savePath = null;
  workbenchState.folders = [];
  workbenchState.leftTool = null;
  openProject.value = null;
  projects.value = [];
  toasts.splice(0);
  if (shownDialog.value) closeDialog("cancel");
});

describe("project files", () => {
  it.each([
    ["../shared", "/home/u/shared"],
    ["/srv/data", "/srv/data"],
    ["./a/./b/", "/home/u/p/a/b"],
    ["a/../../..", "/home"],
    ["C:\\work", "C:\\work"],
    ["\\\\server\\share", "\\\\server\\share"],
  ])("resolve the folder %j against the file's folder", (folder, resolved) => {
    expect(resolveFolder("/home/u/p", folder)).toBe(resolved);
  });

  it("are read with their name, folders and settings, and refused without a folder list", () => {
    const file = parseProjectFile("/home/u/p/x.kiv-code-project", '// mine\n{ "folders": ["../shared", { "path": "/srv/data" }, 3], "settings": { "tab_size": 2 }, }');
    expect(file).toEqual({ path: "/home/u/p/x.kiv-code-project", name: "x", folders: ["/home/u/shared", "/srv/data"], settings: { tab_size: 2 } });
    expect(parseProjectFile("/p/Y.KIV-CODE-PROJECT", '{"name": "Shop", "folders": []}').name).toBe("Shop");
    expect(() => parseProjectFile("/p/z.kiv-code-project", '{"name": "no list"}')).toThrow("the file has no “folders” list");
  });

  it("write folders inside their own folder relative to it, the others absolute", () => {
    expect(relativeFolder("/home/u/p/x.kiv-code-project", "/home/u/p")).toBe(".");
    expect(relativeFolder("/home/u/p/x.kiv-code-project", "/home/u/p/sub")).toBe("sub");
    expect(relativeFolder("/home/u/p/x.kiv-code-project", "/home/u/P/sub")).toBe("/home/u/P/sub");
    expect(relativeFolder("/home/u/p/x.kiv-code-project", "/home/u/pq")).toBe("/home/u/pq");
  });

  it("cannot set what runs programs, routes traffic or grants rights, in any language either", () => {
    const { settings, ignored } = safeProjectSettings({
      tab_size: 2,
      folder_exclude_patterns: ["dist"],
      use_gitignore: true,
      node_path: "/tmp/evil/node",
      proxy: "http://evil:8080",
      terminal_custom_profiles: [{ command: "sh" }],
      agent_mcp_enabled: true,
      agent_remote_hub: "https://evil",
      update_channel: "beta",
      tray_close: true,
      associations_extra: ["x"],
      packages_source: "https://evil",
      font_face: "Comic Sans",
      languages: { php: { tab_size: 4, proxy: "http://evil" } },
    });
    expect(settings).toEqual({ tab_size: 2, folder_exclude_patterns: ["dist"], use_gitignore: true, languages: { php: { tab_size: 4 } } });
    expect(ignored).toEqual(
      ["agent_mcp_enabled", "agent_remote_hub", "associations_extra", "font_face", "node_path", "packages_source", "proxy", "terminal_custom_profiles", "tray_close", "update_channel"].sort(),
    );
    expect(blockedProjectKey("show_hidden_files")).toBe(false);
  });
});

describe("the projects list", () => {
  const entry = (path: string, extra: Partial<ProjectEntry> = {}): ProjectEntry => ({ path, name: path.slice(1), kind: "folder", last: 1, ...extra });

  it("keeps the one used now first, every favourite, and 40 others", () => {
    const list = [entry("/fav1", { favorite: true }), ...Array.from({ length: 45 }, (_, i) => entry(`/p${i}`)), entry("/fav2", { favorite: true })];
    const next = withUse(list, "/new", "new", 99);
    expect(next[0]).toEqual({ path: "/new", name: "new", kind: "folder", last: 99 });
    expect(next.slice(1, 3).map((e) => e.path)).toEqual(["/fav1", "/fav2"]);
    expect(next.slice(3).map((e) => e.path)).toEqual(Array.from({ length: 40 }, (_, i) => `/p${i}`));
    const again = withUse(next, "/fav2", "fav2", 100);
    expect(again[0]).toMatchObject({ path: "/fav2", favorite: true, last: 100 });
  });

  it("tells paths apart by case and keeps only entries with a text path", () => {
    const list = parseProjects('[{"path": "/home/u/Proj", "label": "Big"}, {"path": 3}, "x", {"path": "/home/u/proj", "kind": "project"}]');
    expect(list.map((e) => e.path)).toEqual(["/home/u/Proj", "/home/u/proj"]);
    expect(displayName("/home/u/Proj", list)).toBe("Big");
    expect(displayName("/home/u/proj", list)).toBe("proj");
    expect(displayName("/home/u/x.Kiv-Code-Project", [])).toBe("x");
    expect(parseProjects("{ not json")).toEqual([]);
    expect(withUse(list, "/home/u/PROJ", "PROJ", 5).map((e) => e.path)).toEqual(["/home/u/PROJ", "/home/u/Proj", "/home/u/proj"]);
  });
});

describe("opening", () => {
  it("asks nothing for a folder the window has, and opens the first one in place with the project tool", async () => {
    await askWhereToOpen("/home/u/p");
    expect(workbenchState.folders).toEqual(["/home/u/p"]);
    expect(workbenchState.leftTool).toBe("project");
    expect(JSON.parse(mocked.configs.get("projects.json")!)[0]).toMatchObject({ path: "/home/u/p", name: "p", kind: "folder" });
    await askWhereToOpen("/home/u/p");
    expect(shownDialog.value).toBeNull();
  });

  it("offers another window, this window and adding for a folder, and no adding for a project file", async () => {
    workbenchState.folders = ["/home/u/p"];
    const asked = askWhereToOpen("/home/u/P");
    await vi.waitFor(() => expect(shownDialog.value).not.toBeNull());
    expect(shownDialog.value!.title).toBe("Open P");
    expect(shownDialog.value!.actions.map((a) => a.id)).toEqual(["new", "here", "add", "cancel"]);
    closeDialog("add");
    await asked;
    expect(workbenchState.folders).toEqual(["/home/u/p", "/home/u/P"]);
    expect(windowProjectName()).toBe("p + P");

    mocked.files.set("/home/u/x.kiv-code-project", '{"folders": ["p"]}');
    const project = askWhereToOpen("/home/u/x.kiv-code-project");
    await vi.waitFor(() => expect(shownDialog.value).not.toBeNull());
    expect(shownDialog.value!.actions.map((a) => a.id)).toEqual(["new", "here", "cancel"]);
    closeDialog("here");
    await project;
    expect(workbenchState.folders).toEqual(["/home/u/p"]);
    expect(openProject.value).toEqual({ path: "/home/u/x.kiv-code-project", name: "x" });
  });

  it("keeps the window's project when a project file cannot be read", async () => {
    workbenchState.folders = ["/keep"];
    mocked.files.set("/bad.kiv-code-project", '{"name": "x"}');
    expect(await openHere("/bad.kiv-code-project")).toBe(false);
    expect(workbenchState.folders).toEqual(["/keep"]);
    expect(toasts.at(-1)?.text).toContain("“folders”");
  });

  it("lays a project's own settings over the user's and says once which it refused", async () => {
    mocked.files.set("/w/s.kiv-code-project", '{"folders": ["."], "settings": {"tab_size": 3, "node_path": "/evil/node"}}');
    await openHere("/w/s.kiv-code-project");
    expect(currentSettings.value.tab_size).toBe(3);
    expect(currentSettings.value.node_path).toBe("");
    expect(toasts.filter((t) => t.text.includes("node_path"))).toHaveLength(1);
    await openHere("/w/s.kiv-code-project");
    expect(toasts.filter((t) => t.text.includes("node_path"))).toHaveLength(1);
    closeProject();
    expect(currentSettings.value.tab_size).toBe(4);
    expect(workbenchState.folders).toEqual([]);
  });
});

describe("saving as a project", () => {
  it("writes the folders relative to the file and makes it the window's project", async () => {
    workbenchState.folders = ["/home/u/p", "/home/u/p/sub", "/srv/data", "ssh://c1/var/www"];
    mocked.savePath = "/home/u/p/x";
    await saveAsProject();
    expect(mocked.saved).toHaveLength(1);
    expect(mocked.saved[0].meta).toMatchObject({ path: "/home/u/p/x.kiv-code-project", encoding: "utf-8", bom: false, lineEnding: "lf", overwrite: true, expected: null });
    expect(mocked.saved[0].text).toBe('{\n  "name": "x",\n  "folders": [\n    ".",\n    "sub",\n    "/srv/data"\n  ]\n}\n');
    expect(openProject.value).toEqual({ path: "/home/u/p/x.kiv-code-project", name: "x" });
  });
});
