import { describe, expect, it } from "vitest";
import { componentAt, componentClassPath, inBladeComment, inlineItems, stringAtCursor } from "./logic";
import { createLaravelProject, type Entry } from "./project";

/** A folder tree in memory; every list and read is counted. */
function fakeFs(files: Record<string, string>) {
  const clock = { now: 1_000_000 };
  const counts = { list: new Map<string, number>(), read: new Map<string, number>() };
  const stamps = new Map<string, number>(Object.keys(files).map((p) => [p, 1]));
  const bump = (m: Map<string, number>, k: string) => m.set(k, (m.get(k) ?? 0) + 1);
  const fs = {
    list: async (dir: string): Promise<Entry[]> => {
      bump(counts.list, dir);
      const out = new Map<string, Entry>();
      for (const path of Object.keys(files)) {
        if (!path.startsWith(`${dir}/`)) continue;
        const rest = path.slice(dir.length + 1);
        const name = rest.split("/")[0];
        const isDir = rest.includes("/");
        out.set(name, { name, path: `${dir}/${name}`, isDir, size: isDir ? 0 : files[path].length, modified: isDir ? 0 : stamps.get(path)! });
      }
      return [...out.values()];
    },
    read: async (path: string) => {
      bump(counts.read, path);
      return files[path] ?? null;
    },
    now: () => clock.now,
    projectFolders: () => ["/p"],
  };
  return { fs, clock, counts, files, stamps };
}

const project = {
  "/p/artisan": "",
  "/p/.env": "APP_NAME=Shop\nAPP_KEY=base64:x\n",
  "/p/config/app.php": "<?php return ['name' => env('APP_NAME', 'Laravel'), 'key' => env('APP_KEY')];",
  "/p/config/services/mail.php": "<?php return ['host' => 'smtp'];",
  "/p/routes/web.php": "<?php\nRoute::get('/', fn () => 1)->name( 'home' );\n",
  "/p/resources/views/welcome.blade.php": "",
  "/p/resources/views/admin/users.blade.php": "",
  "/p/app/Http/Kernel.php": "",
};

describe("project values and their caches", () => {
  it("finds the root, reads config keys two folders deep, and re-reads .env at most every 4 s", async () => {
    const f = fakeFs({ ...project });
    let changes = 0;
    const p = createLaravelProject(f.fs, () => changes++);
    expect(await p.laravelRoot("/p/app/Http/Kernel.php")).toBe("/p");
    const v = await p.projectValues("/p");
    expect([...v.configs.keys()].sort()).toEqual(["app", "services.mail"]);
    expect(v.env.get("APP_NAME")).toEqual({ value: "Shop", line: 1 });
    f.clock.now += 3_900;
    await p.projectValues("/p");
    expect(f.counts.read.get("/p/.env")).toBe(1);
    f.clock.now += 200;
    await p.projectValues("/p");
    // Checked again, yet the stamp is the same: not read again.
    expect(f.counts.read.get("/p/.env")).toBe(1);
    f.files["/p/.env"] = "APP_NAME=Store\n";
    f.stamps.set("/p/.env", 2);
    f.clock.now += 4_100;
    expect((await p.projectValues("/p")).env.get("APP_NAME")!.value).toBe("Store");
    expect(f.counts.read.get("/p/.env")).toBe(2);
    expect(changes).toBe(1);
  });
  it("a saved .env is read again at once, without waiting for the 4 s", async () => {
    const f = fakeFs({ ...project });
    const p = createLaravelProject(f.fs, () => {});
    await p.projectValues("/p");
    f.files["/p/.env"] = "APP_NAME=Saved\n";
    expect(p.fileSaved("/P/.env")).toBe(true);
    expect(p.fileSaved("/p/app/Models/User.php")).toBe(false);
    expect((await p.projectValues("/p")).env.get("APP_NAME")!.value).toBe("Saved");
    expect(f.counts.read.get("/p/.env")).toBe(2);
  });
  it("listings are reused for 30 s, then asked again; clearing forgets them", async () => {
    const f = fakeFs({ ...project });
    const p = createLaravelProject(f.fs, () => {});
    await p.listViews("/p");
    await p.listViews("/p");
    expect(f.counts.list.get("/p/resources/views")).toBe(1);
    f.clock.now += 30_001;
    expect([...(await p.listViews("/p")).keys()].sort()).toEqual(["admin.users", "welcome"]);
    expect(f.counts.list.get("/p/resources/views")).toBe(2);
    p.clearCaches();
    await p.listViews("/p");
    expect(f.counts.list.get("/p/resources/views")).toBe(3);
    expect(await p.listRoutes("/p")).toEqual(new Map([["home", { path: "/p/routes/web.php", line: 2 }]]));
  });
  it("requests during a reload share it", async () => {
    const f = fakeFs({ ...project });
    const p = createLaravelProject(f.fs, () => {});
    await Promise.all([p.projectValues("/p"), p.projectValues("/p"), p.projectValues("/p")]);
    expect(f.counts.read.get("/p/.env")).toBe(1);
  });
});

describe("text rules", () => {
  it.each([
    ["config('app.na", 13, "config", "app.na"],
    ["Config::get('app.name')", 15, "config", "app.name"],
    ["env('APP_", 7, "env", "APP_"],
    ["$x->env('A')", 10, null, null],
    ["return view('admin.users', [", 15, "view", "admin.users"],
    ["@include('partials.nav')", 12, "view", "partials.nav"],
    ["redirect()->route('home')", 20, "route", "home"],
    ["echo 'plain';", 7, null, null],
  ])("%j at %i is %s", (line, col, kind, text) => {
    const s = stringAtCursor(line, col);
    expect(s ? [s.kind, s.text] : [null, null]).toEqual([kind, text]);
  });
  it("two calls on a line show each key with its value; skipped calls show nothing", async () => {
    const f = fakeFs({ ...project });
    const p = createLaravelProject(f.fs, () => {});
    const values = await p.projectValues("/p");
    const text = "$a = env('APP_NAME') . config('app.key');\n$b = config('app.name');\n// env('APP_NAME')\n$c = config('nofile.x');\n$d = env('NOPE', 'x');\n";
    const lineOf = (o: number) => {
      const before = text.slice(0, o).split("\n").length;
      const end = text.split("\n").slice(0, before).join("\n").length;
      return { number: before, to: end };
    };
    const t = (k: string) => k;
    const skip = (c: { start: number }) => text.lastIndexOf("//", c.start) > text.lastIndexOf("\n", c.start);
    const items = inlineItems(text, 0, text.length, values, skip, lineOf, false, t);
    expect(items.map((i) => i.items)).toEqual([['← APP_NAME = "Shop"', "← app.key = ••••••"], ['← "Shop"'], ['← "x" (lsp.value.default)']]);
    expect(inlineItems(text, 0, text.length, values, skip, lineOf, true, t)[0].items[1]).toBe('← app.key = "base64:x"');
  });
  it("Blade components and comments", () => {
    expect(componentAt('<x-forms.text-input name="a" />', 5)).toBe("forms.text-input");
    expect(componentAt("</x-alert>", 4)).toBe("alert");
    expect(componentClassPath("/p", "forms.text-input")).toBe("/p/app/View/Components/Forms/TextInput.php");
    expect(inBladeComment("{{-- open env('A')", 12)).toBe(true);
    expect(inBladeComment("{{-- closed --}} env('A')", 18)).toBe(false);
  });
});
