import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { cleanOutput, consoleWords, fmtBytes, humanize, terminalLine, words } from "./analysisText";

describe("command words", () => {
  it.each([
    ["route:list --path=api", ["route:list", "--path=api"]],
    [`tinker --execute "echo 1;"  'a b'`, ["tinker", "--execute", "echo 1;", "a b"]],
    ["  ", []],
  ])("words(%j)", (line, expected) => expect(words(line)).toEqual(expected));

  it.each(["php artisan migrate:status", "artisan migrate:status", "migrate:status", "php   artisan\tmigrate:status"])("%j gives the same words", (input) =>
    expect(consoleWords(input, ["artisan"])).toEqual(["migrate:status"]),
  );
  it("a console of another name strips its own word only", () => {
    expect(consoleWords("php spark routes", ["spark"])).toEqual(["routes"]);
    expect(consoleWords("artisanal", ["artisan"])).toEqual(["artisanal"]);
  });
});

// What bash hands the program: each word on its own line, NUL-free.
function bashWords(line: string): string[] {
  const out = execFileSync("bash", ["--norc", "--noprofile", "-c", `php() { printf '%s\\0' "$@"; }; ${line.replace(/^\/usr\/bin\/php /, "php ")}`], {
    encoding: "utf8",
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: "/nonexistent" },
  });
  return out.split("\0").slice(0, -1);
}

describe("terminalLine", () => {
  const hostile = ["$(touch /tmp/kiv-never)", "`id`", "a\\b", "!!", "it's", 'say "hi"', "a b", "*", "~root", "x;y", "=cmd", ""];
  it.each(hostile)("the word %j comes back unchanged through real bash (local and remote)", (word) => {
    for (const remote of [false, true]) {
      const line = terminalLine({ remote, php: "/usr/bin/php", words: ["artisan", word], runAs: null, connected: null })!;
      expect(bashWords(line)).toEqual(["artisan", word]);
    }
  });
  it.each([
    [{ remote: false, php: "C:\\php\\php.exe", runAs: null, connected: null }, "C:/php/php.exe artisan about"],
    [{ remote: true, php: "/usr/bin/php8.2", runAs: "www", connected: "ana" }, "sudo -u www /usr/bin/php8.2 artisan about"],
    [{ remote: true, php: "/usr/bin/php8.2", runAs: "www", connected: "root" }, "su -s /bin/sh -c '/usr/bin/php8.2 artisan about' www"],
    [{ remote: true, php: "", runAs: "ana", connected: "ana" }, "php artisan about"],
  ])("%j", (input, expected) => expect(terminalLine({ ...input, words: ["artisan", "about"] })).toBe(expected));
  it("refuses a word with a control character", () => expect(terminalLine({ remote: false, php: "", words: ["a\u0003"], runAs: null, connected: null })).toBeNull());
});

describe("formatting", () => {
  const labels = { path: "File", line: "Line" };
  it.each([
    ["failedAt", "Failed at"],
    ["primary_key", "Primary key"],
    ["path", "File"],
    ["line", "Line"],
    ["URL", "Url"],
  ])("humanize(%j)", (field, text) => expect(humanize(field, labels)).toBe(text));
  it.each([
    [0, "—"],
    [undefined, "—"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [10 * 1024 * 1024 + 1, "10 MB"],
    [3 * 1024 ** 4, "3 TB"],
  ])("fmtBytes(%j)", (n, text) => expect(fmtBytes(n as number, "en")).toBe(text));
  it("cleans colour sequences and bare carriage returns", () => {
    expect(cleanOutput("\u001b[32mDONE\u001b[0m\r\n10%\r50%\r100%\n\u001b[?25h")).toBe("DONE\r\n10%\n50%\n100%\n");
  });
});
