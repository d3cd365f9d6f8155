import { describe, expect, it } from "vitest";
import {
  connSpec,
  connectionsText,
  failureMessage,
  matchesFilter,
  newConnectionId,
  newRecord,
  readConnections,
  parseHostField,
  removeFrom,
  renameGroupIn,
  retryDelaySeconds,
  sectionsOf,
  type ConnectionRecord,
} from "./records";

const rec = (fields: Partial<ConnectionRecord>): ConnectionRecord => newRecord(fields);
const t = (key: string, values?: Record<string, unknown>) => `${key}${values ? JSON.stringify(values) : ""}`;

describe("connections.json", () => {
  it("reads every object of the list as a record over the defaults, all its fields kept", () => {
    const file = readConnections('{"connections": [{"id": 1, "host": "h"}, {"id": "x"}, {"id": "y", "host": "h", "extra": [1]}, 5, null]}')!;
    expect(file.list).toHaveLength(3);
    expect(file.list[0].id).toMatch(/^c[0-9a-z]+$/);
    expect(file.list[1]).toMatchObject({ id: "x", host: "" });
    expect(file.list[2]).toMatchObject({ id: "y", host: "h", port: 22, auth: "password", keepalive: 30, persist: "auto", agent: true, jump: null, extra: [1] });
    const text = connectionsText(file.list, file);
    expect(text).toMatch(/^\{\n {2}"connections": \[\n {4}\{/);
    expect(text.endsWith("}\n")).toBe(true);
    expect(JSON.parse(text).connections.slice(3)).toEqual([5, null]);
  });

  it("gives records typed without an id distinct ids that every read repeats", () => {
    const text = '{"connections": [{"host": "h"}, {"host": "h"}, {"id": "", "host": "g"}]}';
    const ids = readConnections(text)!.list.map((r) => r.id);
    expect(new Set(ids).size).toBe(3);
    expect(readConnections(text)!.list.map((r) => r.id)).toEqual(ids);
  });

  it("writes the records in the places of those read, the new ones last, the other keys kept", () => {
    const file = readConnections('{"a": 1, "connections": [{"id": "x", "host": "x"}, "note", {"id": "y", "host": "y"}], "z": [2]}')!;
    const [x, y] = file.list;
    const text = connectionsText([{ ...y, favorite: true }, rec({ id: "n", host: "n" })], file);
    expect(JSON.parse(text)).toEqual({ a: 1, connections: ["note", { ...y, favorite: true }, expect.objectContaining({ id: "n" })], z: [2] });
    expect(x.id).toBe("x");
  });

  it.each([
    ["not json", null],
    ["[]", null],
    ['{"connections": 3}', []],
    ["{}", []],
  ])("reads %j as %j", (text, expected) => {
    expect(readConnections(text)?.list ?? null).toEqual(expected);
  });

  it("makes ids of c, the time in base 36 and four random characters", () => {
    expect(newConnectionId(36 ** 3, 0.5)).toBe("c1000" + "i000");
    expect(newConnectionId(1000, 0.123456)).toMatch(/^crs[0-9a-z]{4}$/);
  });
});

describe("spec", () => {
  const a = rec({ id: "a", host: "a.example", jump: "b", port: 0, keepalive: 0 });
  const b = rec({ id: "b", host: "b.example", jump: "c" });
  const c = rec({ id: "c", host: "c.example", jump: "d" });
  const d = rec({ id: "d", host: "d.example", jump: "e" });
  const e = rec({ id: "e", host: "e.example" });
  const list = [a, b, c, d, e];

  it("sends port 0 as 22, keepalive 0 as 30 and the host as name", () => {
    const s = connSpec(a, list);
    expect(s).toMatchObject({ id: "a", name: "a.example", port: 22, keepalive: 30 });
  });

  it("follows jumps at most three levels deep", () => {
    const s = connSpec(a, list);
    expect(s.jump?.id).toBe("b");
    expect(s.jump?.jump?.id).toBe("c");
    expect(s.jump?.jump?.jump?.id).toBe("d");
    expect(s.jump?.jump?.jump?.jump).toBeNull();
  });

  it.each([
    ["itself", rec({ id: "s", host: "s", jump: "s" })],
    ["a missing record", rec({ id: "m", host: "m", jump: "gone" })],
  ])("has no jump through %s", (_, r) => {
    expect(connSpec(r, [r]).jump).toBeNull();
  });
});

describe("failure messages", () => {
  const r = rec({ id: "x", name: "", host: "srv", user: "ana" });
  const errorText = (e: unknown) => `text(${(e as { zova: string }).zova})`;
  it.each([
    ["ssh.cancelled", null],
    ["ssh.hostKeyRejected", null],
    ["ssh.auth", 'ssh.error.auth{"name":"srv","user":"ana"}'],
    ["ssh.connect", 'ssh.error.connect{"name":"srv","host":"srv","detail":"why"}'],
    ["ssh.hostKeyChanged", 'ssh.error.hostKeyChanged{"name":"srv","detail":"why"}'],
    ["ssh.key", 'ssh.error.key{"name":"srv","detail":"why"}'],
    ["ssh.sftp", 'ssh.error.other{"name":"srv","detail":"text(ssh.sftp)"}'],
  ])("%s", (zova, expected) => {
    expect(failureMessage({ zova, message: "msg", detail: "why" }, r, t, errorText)).toBe(expected);
  });

  it("uses the message when there is no detail", () => {
    expect(failureMessage({ zova: "ssh.key", message: "msg", detail: null }, r, t, errorText)).toContain('"detail":"msg"');
  });
});

describe("the panel's list", () => {
  const list = [
    rec({ id: "1", name: "web", host: "w.example", user: "root", group: " Prod " }),
    rec({ id: "2", name: "db", host: "d.example", port: 2222, group: "Prod", favorite: true }),
    rec({ id: "3", name: "alpha", host: "a.example" }),
    rec({ id: "4", name: "", host: "beta.example", group: "Clients" }),
  ];

  it("sorts groups by name, Others last, favorites first", () => {
    const sections = sectionsOf(list);
    expect(sections.map((s) => s.group)).toEqual(["Clients", "Prod", ""]);
    expect(sections[1].records.map((r) => r.id)).toEqual(["2", "1"]);
  });

  it.each([
    ["root@w", ["1"]],
    [":2222", ["2"]],
    ["  PROD ", ["1", "2"]],
    ["clients", ["4"]],
    ["", ["1", "2", "3", "4"]],
  ])("filters %j", (filter, ids) => {
    expect(list.filter((r) => matchesFilter(r, filter, false)).map((r) => r.id)).toEqual(ids);
  });

  it("hides non-favorites with the toggle", () => {
    expect(list.filter((r) => matchesFilter(r, "", true)).map((r) => r.id)).toEqual(["2"]);
  });
});

describe("host field", () => {
  it.each([
    ["deploy@shop.example:2222", { user: "deploy", host: "shop.example", port: 2222 }],
    ["  shop.example  ", { user: null, host: "shop.example", port: null }],
    ["shop.example:22", { user: null, host: "shop.example", port: 22 }],
    ["two words", null],
    ["", null],
  ])("%j", (text, expected) => {
    expect(parseHostField(text)).toEqual(expected);
  });
});

describe("list changes", () => {
  it("removing a record clears the jumps through it", () => {
    const list = [rec({ id: "a", host: "a" }), rec({ id: "b", host: "b", jump: "a" }), rec({ id: "c", host: "c", jump: "b" })];
    const out = removeFrom(list, "a");
    expect(out.map((r) => [r.id, r.jump])).toEqual([
      ["b", null],
      ["c", "b"],
    ]);
  });

  it("renames a trimmed group, and reports no change", () => {
    const list = [rec({ id: "a", host: "a", group: " Old " }), rec({ id: "b", host: "b", group: "Other" })];
    expect(renameGroupIn(list, "Old", " New ")!.map((r) => r.group)).toEqual(["New", "Other"]);
    expect(renameGroupIn(list, "Missing", "New")).toBeNull();
    expect(renameGroupIn(list, "Old", "")!.map((r) => r.group)).toEqual(["", "Other"]);
  });
});

describe("reconnection schedule", () => {
  it("waits 2, 5, 10, 20, 30, 60, then 60 seconds", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 20].map(retryDelaySeconds)).toEqual([2, 5, 10, 20, 30, 60, 60, 60]);
  });
});
