import { describe, expect, it } from "vitest";
import { checkNewName, checksFor, derivedValues, fileEdits, followingEdits, hitPieces, renamedFilePath, renamedForm, tabChanges, withPins } from "./logic";
import type { FoundAnswer, HitPieces, RenameHit } from "./logic";

const hit = (line: number, from: number, to: number, old: string, extra: Partial<RenameHit> = {}): RenameHit => ({
  line, from, to, old, certainty: "certain", place: "zova", text: "", ranges: [], offset: 0, ...extra,
});

describe("checkNewName", () => {
  it.each([
    ["", "class", "phpRename.nameEmpty"],
    ["   ", "method", "phpRename.nameEmpty"],
    ["9lives", "function", "phpRename.nameInvalid"],
    ["a-b", "method", "phpRename.nameInvalid"],
    ["List", "class", "phpRename.nameReserved"],
    ["Mixed", "interface", "phpRename.nameReserved"],
    ["mixed", "function", null],
    ["echo", "function", "phpRename.nameReserved"],
    ["this", "variable", "phpRename.nameReserved"],
    ["$this", "variable", "phpRename.nameReserved"],
    ["$name", "property", null],
    ["Ação", "class", null],
    [" Disc ", "class", null],
  ])("%j as a %s", (name, symbol, key) => {
    expect(checkNewName(name, symbol)?.key ?? null).toBe(key);
  });
  it("names $this for a variable", () => {
    expect(checkNewName("this", "variable")?.values).toEqual({ name: "$this" });
  });
});

describe("renamedForm", () => {
  it.each([
    ["ProfileCard", "kebab", "profile-card"],
    ["UserCard", "kebab", "user-card"],
    ["User_model", "lower", "user_model"],
    ["Disc", undefined, "Disc"],
    ["Disc", "name", "Disc"],
  ])("%s in form %s", (name, form, out) => expect(renamedForm(name, form)).toBe(out));
});

describe("a hit's row", () => {
  const at = (text: string, old: string, extra: Partial<RenameHit> = {}): RenameHit => {
    const from = text.indexOf(old);
    return hit(1, from, from + old.length, old, { text, ranges: [[from, from + old.length]], ...extra });
  };
  it.each([
    ["the new name in place of the old", at("    $u = new User();", "User"), "Member", ["$u = new ", "User", "Member", "();"]],
    ["the old name while the field is empty", at("new User();", "User"), "", ["new ", "User", "User", "();"]],
    ["an added line shows the brace kept", at("class Order extends Model {", "{", { new: "{\n    protected $table = 'orders';\n" }), "Purchase",
      ["class Order extends Model {", "", " protected $table = 'orders';", ""]],
    ["an added argument shows the call kept", at("return $this->hasMany(Post::class);", "Post::class)", { new: "Post::class, 'order_id')" }), "Purchase",
      ["return $this->hasMany(Post::class", "", ", 'order_id'", ");"]],
    ["a replaced word stays struck out", at("$table = 'users';", "'users'", { new: "'users_old'" }), "Member", ["$table = 'users", "", "_old", "';"]],
    ["a class renamed along takes the new name with its suffix", at("class OrderPolicy", "OrderPolicy", { newParts: ["", "Policy"] }), "Purchase",
      ["class ", "Order", "Purchase", "Policy"]],
    ["a pinned entry names the new class", at("protected $policies = [", "[", { newParts: ["[\n  \\App\\Models\\", "::class => \\App\\Policies\\OrderPolicy::class,"] }), "Purchase",
      ["protected $policies = [", "", " \\App\\Models\\Purchase::class => \\App\\Policies\\OrderPolicy::class,", ""]],
    ["a place far along its line starts shortly before it", at(`${" ".repeat(4)}${"x".repeat(60)} User`, "User"), "Member",
      [`…${"x".repeat(31)} `, "User", "Member", ""]],
  ])("%s", (_, h, name, [before, old, insert, after]) => expect(hitPieces(h, name)).toEqual({ before, old, insert, after }));

  it("reads as the line after the edit once the struck-out text is taken away", () => {
    const h = at("class Order extends Model {", "{", { new: "{\n    protected $table = 'orders';\n" });
    const p = hitPieces(h, "Purchase");
    expect(p.before + p.insert + p.after).toBe("class Order extends Model { protected $table = 'orders';");
  });

  it("shows a pinned edit on its line with the renames taken beside it", () => {
    const line = "        return $this->belongsToMany(Role::class);";
    const pin = at(line, ")", { new: ", 'role_user')" });
    const renamed = at(line, "Role");
    const elsewhere = { ...renamed, line: 2 };
    const joined = (p: HitPieces) => p.before + p.insert + p.after;
    expect(joined(hitPieces(pin, "Group", [renamed, pin]))).toBe("return $this->belongsToMany(Group::class, 'role_user');");
    // The field empty, a rename not taken or on another line: the line as it stands.
    expect(joined(hitPieces(pin, "", [renamed]))).toBe("return $this->belongsToMany(Role::class, 'role_user');");
    expect(joined(hitPieces(pin, "Group", [elsewhere]))).toBe("return $this->belongsToMany(Role::class, 'role_user');");
    // A display that starts later along the line places the rename by its offset.
    const shifted = (h: RenameHit): RenameHit => ({ ...h, offset: 8, text: h.text.slice(8), ranges: [[h.ranges[0][0] - 8, h.ranges[0][1] - 8]] });
    expect(joined(hitPieces(shifted(pin), "Group", [renamed]))).toBe("return $this->belongsToMany(Group::class, 'role_user');");
  });
});

describe("tabChanges", () => {
  const text = "class Foo {}\r\nnew Foo;\n$x = new Foo; // Foo\n";
  it("changes the hits that still hold their text and counts the others", () => {
    const { changes, skipped } = tabChanges(
      text,
      [hit(3, 9, 12, "Foo"), hit(1, 6, 9, "Foo"), hit(2, 4, 7, "Bar"), hit(9, 0, 3, "Foo"), hit(2, 6, 9, "o;x")],
      "Baz",
    );
    expect(changes).toEqual([
      { from: 6, to: 9, insert: "Baz" },
      { from: 32, to: 35, insert: "Baz" },
    ]);
    expect(skipped).toBe(3);
  });
  it("gives component tags their kebab form", () => {
    expect(tabChanges("<x-user-card/>", [hit(1, 3, 12, "user-card", { form: "kebab" })], "ProfileCard").changes).toEqual([
      { from: 3, to: 12, insert: "profile-card" },
    ]);
  });
});

describe("edits and the file rename", () => {
  it("sends each kept hit with its expected text", () => {
    expect(fileEdits([hit(2, 4, 7, "foo", { form: "lower" })], "Bar")).toEqual([{ line: 2, from: 4, to: 7, old: "foo", new: "bar" }]);
  });
  it.each([
    [{ from: "/p/src/User.php", dir: "/p/src", name: "User.php", suffix: ".php" }, "/p/src/Member.php"],
    [{ from: "ssh://c1/srv/User.php", dir: "ssh://c1/srv/", name: "User.php", suffix: ".php" }, "ssh://c1/srv/Member.php"],
    [{ from: "/p/we\\ird/src/User.php", dir: "/p/we\\ird/src", name: "User.php", suffix: ".php" }, "/p/we\\ird/src/Member.php"],
    [{ from: "/p/dir\\/User.php", dir: "/p/dir\\", name: "User.php", suffix: ".php" }, "/p/dir\\/Member.php"],
  ])("puts the file beside the old one", (rename, path) => expect(renamedFilePath(rename, "Member")).toBe(path));
  it("checks by certainty", () => {
    const answer = {
      outcome: "found", symbol: "class", name: "A", display: "A", fileRename: null, warnings: [], truncated: false,
      files: [{ path: "/a", hits: [hit(1, 0, 1, "A"), hit(2, 0, 1, "A", { certainty: "probable" }), hit(3, 0, 1, "A", { certainty: "maybe" })] }],
    } as FoundAnswer;
    expect(checksFor(answer, "likely")).toEqual([[true, true, false]]);
    expect(checksFor(answer, "sure")).toEqual([[true, false, false]]);
    expect(checksFor(answer, "all")).toEqual([[true, true, true]]);
    expect(checksFor(answer, "none")).toEqual([[false, false, false]]);
  });
});

describe("keeping Laravel's derived names", () => {
  const text = "class Order extends Model\n{\n  function lines() { return $this->hasMany(Line::class); }\n}\n";
  const name = hit(1, 6, 11, "Order");
  const table = hit(2, 0, 1, "{", { place: "table", new: "{\n  protected $table = 'orders';\n" });
  const key = hit(3, 54, 55, ")", { place: "key", new: ", 'order_id')" });
  const other = hit(4, 30, 31, ")", { place: "pivot", new: ", 'order_product')" });
  const pins = [{ path: "/a/Order.php", hits: [key, table] }, { path: "/a/Product.php", hits: [other] }];

  it.each([
    ["off", undefined, [[name]]],
    ["on", pins, [[name, table, key], [other]]],
  ])("pinning %s: the files and hits applied", (_, with_, expected) => {
    const out = withPins([{ path: "/a/Order.php", hits: [name] }], with_);
    expect(out.map((f) => f.hits)).toEqual(expected);
  });

  it("writes the pins' own text into an open tab and a closed file, the name elsewhere", () => {
    const { changes, skipped } = tabChanges(text, [name, table, key], "Invoice");
    expect(skipped).toBe(0);
    let out = text;
    for (const c of [...changes].reverse()) out = out.slice(0, c.from) + c.insert + out.slice(c.to);
    expect(out).toBe("class Invoice extends Model\n{\n  protected $table = 'orders';\n\n  function lines() { return $this->hasMany(Line::class, 'order_id'); }\n}\n");
    expect(fileEdits([name, key], "Invoice").map((e) => e.new)).toEqual(["Invoice", ", 'order_id')"]);
    // A pin whose place moved since the search is skipped like any hit.
    expect(tabChanges(text.replace("Line::class)", "Line::class )"), [key], "Invoice").skipped).toBe(1);
  });

  it("takes each companion's renames when it goes along, else its pins; the kept names with the choice above", () => {
    const renameIt = hit(4, 6, 17, "OrderPolicy", { newParts: ["", "Policy"] });
    const entry = hit(6, 25, 26, "[", { place: "policy", newParts: ["[\n        \\App\\Models\\", "::class => \\App\\Policies\\OrderPolicy::class,"] });
    const answer = {
      pins,
      companions: [{ kind: "policy", class: "App\\Policies\\OrderPolicy", suffix: "Policy", fileRename: null,
        files: [{ path: "/a/OrderPolicy.php", hits: [renameIt] }], pins: [{ path: "/a/AuthServiceProvider.php", hits: [entry] }] }],
    } as unknown as FoundAnswer;
    const paths = (f: { path: string }[]) => f.map((x) => x.path);
    expect(paths(followingEdits(answer, true, [true]))).toEqual(["/a/Order.php", "/a/Product.php", "/a/OrderPolicy.php"]);
    expect(paths(followingEdits(answer, false, [false]))).toEqual(["/a/AuthServiceProvider.php"]);
    expect(fileEdits([renameIt, entry], "Purchase").map((e) => e.new)).toEqual([
      "PurchasePolicy", "[\n        \\App\\Models\\Purchase::class => \\App\\Policies\\OrderPolicy::class,"]);
    expect(tabChanges("<?php\n\n\nclass OrderPolicy\n", [renameIt], "Purchase").changes).toEqual([{ from: 14, to: 25, insert: "PurchasePolicy" }]);
  });

  it("fills the warnings' values, pivot tables quoted", () => {
    const answer = { derived: { key: "order_id", pivots: ["order_product", "order_tag"], morphType: "App\\Models\\Order" } } as FoundAnswer;
    expect(derivedValues(answer)).toEqual({ key: "order_id", pivots: "“order_product”, “order_tag”", morphType: "App\\Models\\Order" });
    expect(derivedValues({} as FoundAnswer)).toEqual({});
  });
});
