import { beforeEach, describe, expect, it } from "vitest";
import { registerCommands, resetCommandsForTests } from "../../platform/commands/registry";
import { setRemoteConnections } from "../tabs/kinds";
import { tabLists } from "../state";
import { cleanMenuItems, mainMenu, recentFileLabel, recentFilesMenu, type MenuItem } from "./menu";

const sep: MenuItem = { separator: true };
const item = (label: string, extra: Partial<MenuItem> = {}): MenuItem => ({ label, ...extra });
const labels = (items: MenuItem[]) => items.map((i) => (i.separator ? "—" : i.label));

describe("cleaning menu items", () => {
  it("drops hidden items and leading, doubled and trailing separators, in submenus too", () => {
    const items = [sep, item("a"), sep, sep, item("hidden", { hidden: true }), item("b", { submenu: [sep, item("c"), sep] }), sep];
    const clean = cleanMenuItems(items);
    expect(labels(clean)).toEqual(["a", "—", "b"]);
    expect(labels(clean[2].submenu!)).toEqual(["c"]);
  });

  it("drops a separator left alone by a hidden item", () => {
    expect(labels(cleanMenuItems([item("a"), sep, item("x", { hidden: true }), sep, item("b")]))).toEqual(["a", "—", "b"]);
  });
});

describe("recent files", () => {
  beforeEach(() => setRemoteConnections({ record: (id) => (id === "c1" ? { name: "prod" } : null), isLive: () => true, connect: async () => true }));

  it.each([
    ["/home/ana/site/src/Mail/Kernel.php", "Kernel.php  —  …/src/Mail"],
    ["/srv/app.php", "app.php  —  srv"],
    ["/app.php", "app.php"],
    ["C:\\work\\site\\index.php", "index.php  —  …/work/site"],
    ["/home/u/we\\ird/a\\b.txt", "a\\b.txt  —  …/u/we\\ird"],
    ["ssh://c1/var/www/app/index.php", "index.php  —  prod: …/www/app"],
    ["ssh://c9/etc/hosts", "hosts  —  c9: etc"],
  ])("labels %s as %j", (path, label) => {
    expect(recentFileLabel(path)).toBe(label);
  });

  it("holds only a disabled None yet when empty, else the first 12 and Clear", () => {
    tabLists.recentFiles = [];
    expect(recentFilesMenu()).toEqual([{ label: "None yet", disabled: true }]);
    tabLists.recentFiles = Array.from({ length: 20 }, (_, i) => `/p/f${i}.txt`);
    const menu = recentFilesMenu();
    expect(menu).toHaveLength(14);
    expect(labels(menu).slice(-2)).toEqual(["—", "Clear the list"]);
    menu.at(-1)!.run!();
    expect(tabLists.recentFiles).toEqual([]);
  });
});

describe("the main menu", () => {
  beforeEach(() => resetCommandsForTests());

  it("leaves out unregistered commands, empty menus and the separators they leave", () => {
    registerCommands(
      ["help.diagnostics", "help.contact", "tabs.close", "app.exit"].map((id) => ({ id, title: () => id, run: () => {} })),
    );
    const menus = mainMenu();
    expect(menus.map((m) => m.label)).toEqual(["File", "View", "Help"]);
    const file = menus[0].submenu!;
    expect(labels(file)).toEqual(["Recent files", "—", "tabs.close", "—", "app.exit"]);
    const help = menus[2].submenu!;
    expect(labels(help)).toEqual(["help.diagnostics", "—", "help.contact"]);
  });

  it("shows Search everywhere with the fixed Shift Shift", () => {
    registerCommands([{ id: "navigate.searchEverywhere", title: () => "Search everywhere", run: () => {} }]);
    const go = mainMenu().find((m) => m.label === "Go")!;
    expect(go.submenu![0]).toMatchObject({ label: "Search everywhere", keys: "Shift Shift" });
  });
});
