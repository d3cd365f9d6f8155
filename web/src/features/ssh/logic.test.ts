import { describe, expect, it } from "vitest";
import { createTexts } from "../../platform/texts";
import { appendLines, matchesProfile, parseBulk, profileLine, type BitviseProfile } from "./bulk";
import { defaultKeyName, ppkPath, validKeyName } from "./keys";
import { modeLetters, octalText, parseMode, startingModes } from "./modes";
import { newRecord } from "./records";
import { addSample, conflictNames, folderName, progressPercent, remaining } from "./transfers";

describe("bulk lines", () => {
  const stored = [newRecord({ id: "s", host: "Known.example", user: "root", port: 0 })];
  const parse = (text: string, user = "root", profiles: BitviseProfile[] = []) => parseBulk(text, user, stored, profiles);

  it.each([
    ["Site A 203.0.113.10", { name: "Site A", user: "root", host: "203.0.113.10", port: 22, problem: null }],
    ["Store deploy@shop.example:2222", { name: "Store", user: "deploy", host: "shop.example", port: 2222, problem: null }],
    ["v6 admin@[2001:db8::1]:2200", { name: "v6", user: "admin", host: "2001:db8::1", port: 2200, problem: null }],
    ["Only a name", { problem: "server" }],
    ["Name bareword", { problem: "server" }],
    ["Far h.example:70000", { problem: "port" }],
    ["Old known.example", { problem: "exists" }],
  ])("%j", (line, expected) => {
    expect(parse(line)[0]).toMatchObject(expected);
  });

  it("needs a user when there is no default", () => {
    expect(parse("A h.example", "  ")[0].problem).toBe("user");
  });

  it("numbers lines, skips comments and blank lines, marks the second of a pair repeated", () => {
    const lines = parse("# list\r\nA a.example\n\n  B root@A.example  \nC c.example\n");
    expect(lines.map((l) => [l.number, l.name, l.problem])).toEqual([
      [1, "A", null],
      [2, "B", "repeated"],
      [3, "C", null],
    ]);
  });

  it("a profile named like the whole line with no host is a server problem", () => {
    const profiles = [{ name: "Broken one", host: "", port: 22, user: "", path: "/p/b.tlp" }];
    expect(parse("Broken one", "root", profiles)[0].problem).toBe("server");
  });

  it("lines match profiles by name, host without case, port and user; the import writes them back", () => {
    const p: BitviseProfile = { name: "Web", host: "Web.example", port: 2222, user: "ana", path: "/p/web.tlp" };
    const [line] = parse(profileLine(p));
    expect(profileLine(p)).toBe("Web ana@Web.example:2222");
    expect(matchesProfile(line, p)).toBe(true);
    expect(matchesProfile(line, { ...p, problem: "bad" })).toBe(false);
    expect(profileLine({ ...p, host: "2001:db8::1" })).toBe("Web ana@[2001:db8::1]:2222");
    expect(appendLines("a\n\n", ["b", "c"])).toBe("a\nb\nc\n");
    expect(appendLines("", ["b"])).toBe("b\n");
  });
});

describe("modes", () => {
  it.each([
    [0o4755, "4755", "rwxr-xr-x"],
    [0o644, "644", "rw-r--r--"],
    [0o7, "007", "------rwx"],
  ])("%o shows %s and %s", (mode, octal, letters) => {
    expect(octalText(mode)).toBe(octal);
    expect(modeLetters(mode)).toBe(letters);
  });

  it("Write for others on 04755 gives 4757", () => {
    expect(octalText(0o4755 | 0o2)).toBe("4757");
  });

  it.each([
    ["8", null],
    ["75", null],
    ["0644", 0o644],
    ["755", 0o755],
    ["17777", null],
    ["0o7", null],
  ])("the number %j is %s", (text, mode) => {
    expect(parseMode(text)).toBe(mode);
  });

  it("starts from the defaults, then from the server's mode", () => {
    expect(startingModes(true, null)).toEqual({ mode: 0o755, files: 0o644 });
    expect(startingModes(false, null)).toEqual({ mode: 0o644, files: 0o644 });
    expect(startingModes(true, 0o40775)).toEqual({ mode: 0o775, files: 0o664 });
  });
});

describe("transfers", () => {
  it("lists eight conflicting names and the rest as a count", () => {
    const names = Array.from({ length: 10 }, (_, i) => `f${i}`);
    const lines = conflictNames(names).split("\n");
    expect(lines).toHaveLength(9);
    expect(lines[7]).toBe("f7");
    expect(lines[8]).toBe("… (+2)");
    expect(conflictNames(["a"])).toBe("a");
  });

  it.each([
    [{ bytesDone: 0, bytesTotal: 0, filesDone: 1, filesTotal: 4 }, 25],
    [{ bytesDone: 50, bytesTotal: 200, filesDone: 0, filesTotal: 4 }, 25],
    [{ bytesDone: 300, bytesTotal: 200, filesDone: 0, filesTotal: 0 }, 100],
    [{ bytesDone: 0, bytesTotal: 0, filesDone: 0, filesTotal: 0 }, 0],
  ])("progress %j is %i %", (job, percent) => {
    expect(progressPercent(job)).toBe(percent);
  });

  it("measures speed over the last four seconds", () => {
    const job = { samples: [] as [number, number][], speed: 0, bytesDone: 0 };
    addSample(job, 0);
    expect(job.speed).toBe(0);
    for (const [t, b] of [
      [1000, 1000],
      [2000, 2000],
      [6000, 10000],
    ]) {
      job.bytesDone = b;
      addSample(job, t);
    }
    expect(job.samples[0][0]).toBe(2000);
    expect(job.speed).toBe(2000);
  });

  it.each([
    [{ bytesDone: 0, bytesTotal: 100_000, speed: 1000 }, { key: "ssh.transfer.leftMin", n: 2 }],
    [{ bytesDone: 0, bytesTotal: 89_500, speed: 1000 }, { key: "ssh.transfer.leftSec", n: 90 }],
    [{ bytesDone: 0, bytesTotal: 500, speed: 1000 }, null],
    [{ bytesDone: 0, bytesTotal: 500, speed: 0 }, null],
  ])("remaining %j", (job, expected) => {
    expect(remaining(job)).toEqual(expected);
  });

  it("names the target folder by its last part", () => {
    expect(folderName("/var/www/")).toBe("www");
    expect(folderName("/")).toBe("/");
  });

  it("1,610,612,736 bytes read 1.50 GB", () => {
    expect(createTexts("en").formatBytes(1_610_612_736)).toBe("1.50 GB");
  });
});

describe("keys", () => {
  it.each([
    [[], "id_ed25519"],
    [["/h/.ssh/id_ed25519"], "id_ed25519_kivcode"],
    [["/h/.ssh/id_ed25519", "/h/.ssh/id_ed25519_kivcode"], "id_ed25519_kivcode2"],
    [["/h/.ssh/id_ed25519", "/h/.ssh/id_ed25519_kivcode", "/h/.ssh/id_ed25519_kivcode2"], "id_ed25519_kivcode3"],
  ])("with %j the default name is %s", (paths, name) => {
    expect(defaultKeyName(paths.map((path) => ({ path })))).toBe(name);
  });

  it.each([
    [".hidden", false],
    ["", false],
    ["a b", false],
    ["id_ed25519.work-2", true],
    ["-x", true],
  ])("the name %j is %s", (name, ok) => {
    expect(validKeyName(name)).toBe(ok);
  });

  it.each([
    ["/h/.ssh/id_ed25519", "/h/.ssh/id_ed25519.ppk"],
    ["/h/.ssh/work.key", "/h/.ssh/work.ppk"],
    ["/h/.dir/key", "/h/.dir/key.ppk"],
  ])("exports %s to %s", (path, ppk) => {
    expect(ppkPath(path)).toBe(ppk);
  });
});
