import { describe, expect, it } from "vitest";
import { errorTextWith } from "../errors";
import { chooseLanguage, createTexts, en, fill, loadTable, placeholdersOf, ptBR } from ".";
import { FAMILY_SOURCES, TEXT_PAIRS } from "./tables";

/** Keys per family, as the interface's text tables hold them. */
const FAMILY_KEYS: Record<string, number> = { dialog: 35, error: 77, large: 49, settings: 8, tab: 2, status: 52, encoding: 1, save: 9, search: 5, session: 3, external: 7, open: 3, notice: 1, editor: 4, diag: 4, number: 4, reveal: 3, exportRange: 2, copy: 6, drag: 8, remote: 9, pane: 5, tool: 6, stripe: 1, app: 1, image: 1, theme: 3, whatsNew: 8, cmd: 158, menu: 23, palette: 24, titlebar: 11, tabs: 20, tray: 7, update: 19, about: 13, history: 9, sublime: 11, bench: 17, find: 33, structure: 28, tree: 41, project: 19, projects: 23, consult: 13, problems: 16, assoc: 28, lsp: 26, pkg: 47, kb: 78, compare: 73, git: 116, phpRename: 78, an: 187, sync: 114, ssh: 353, term: 272, set: 311, agent: 310 };

describe("the two tables", () => {
  it("hold exactly the 2,795 keys of their families", () => {
    const count: Record<string, number> = {};
    for (const key of Object.keys(en)) {
      const family = key.split(".")[0];
      count[family] = (count[family] ?? 0) + 1;
    }
    expect(count).toEqual(FAMILY_KEYS);
    expect(Object.keys(en)).toHaveLength(2795);
  });

  it("are each a column of the families, built as a module per language and loaded once", async () => {
    const column = (i: 0 | 1) => Object.fromEntries(Object.entries(TEXT_PAIRS).map(([key, pair]) => [key, pair[i]]));
    for (const [table, language, i] of [[en, "en", 0], [ptBR, "pt-BR", 1]] as const) {
      expect(table).toEqual(column(i));
      expect(Object.isFrozen(table)).toBe(true);
      expect(await loadTable(language)).toBe(table);
    }
  });

  it("hold the same keys, each with the same placeholders", () => {
    expect(Object.keys(ptBR).sort()).toEqual(Object.keys(en).sort());
    const differing = Object.keys(en).filter((k) => placeholdersOf(en[k]).join() !== placeholdersOf(ptBR[k]).join());
    expect(differing).toEqual([]);
  });

  it("gather families that never define a key twice", () => {
    const seen = new Map<string, number>();
    FAMILY_SOURCES.forEach((family, i) => {
      for (const key of Object.keys(family)) {
        expect(seen.has(key), `${key} is in two families`).toBe(false);
        seen.set(key, i);
      }
    });
  });

  it("give the same text in both languages only to names, units and symbols", () => {
    const same = new Set([
      "status.cursors.one",
      "bench.p95",
      "large.linePlaceholder",
      "large.percent",
      "large.percentPlaceholder",
      "cmd.view.terminal",
      "cmd.view.git",
      "assoc.group.scripts",
      "menu.layout",
      "dialog.ok",
      "set.git_status",
      "set.section.zova",
      "set.update_channel.beta",
      "set.proxy",
      "phpRename.kind.interface",
      "phpRename.kind.trait",
      "phpRename.kind.enum",
      "phpRename.place.import",
      "phpRename.place.docblock",
      "phpRename.place.string",
      "lsp.value.items.one",
      "pkg.profileDefault",
      "set.node_path",
      "status.indent.tabShort",
      "tree.header.bare",
      "tool.find.soon",
      "structure.kind.interface",
      "structure.kind.enum",
      "menu.git",
      "menu.zova",
      "cmd.git.commit",
      "cmd.git.branches",
      "git.commit",
      "git.branches",
      "structure.sql.inserts.one",
      "structure.sql.inserts.other",
      "set.section.terminal",
      "term.batch.placeholder",
      "term.batch.att.editor",
      "term.profile.wsl",
      "kb.col.terminal",
      "an.live.drivers",
      "an.model.auto",
      "an.console.title",
      "an.queues.job",
      "an.console.whoLocal",
      "agent.audit.seconds",
      "tray.tooltip",
      "agent.chat.ask.answer",
      "agent.rc.chat",
      "agent.rc.tab",
      "agent.chat.window.hours",
      "agent.api.p.anthropic",
      "agent.api.p.openai",
      "agent.api.p.gemini",
      "agent.api.p.xai",
      "agent.rc.qr",
    ]);
    const found = Object.keys(en).filter((k) => en[k] === ptBR[k] && !same.has(k));
    expect(found).toEqual([]);
  });

  it("use typographic quotes, except in the JSON example of the key-bindings header and the three texts given with straight ones", () => {
    const given = new Set(["settings.keybindingsHeader", "term.batch.unknownFail", "term.batch.noneSaved", "agent.audit.terminal"]);
    const straight = Object.keys(en).filter((k) => !given.has(k) && /"/.test(en[k] + ptBR[k]));
    expect(straight).toEqual([]);
    expect(en["term.batch.unknownFail"]).toBe('Command {n} has "pare-se-falhar", but this shell does not tell the exit code. Look at the output in the terminal and decide.');
    expect(en["term.batch.noneSaved"]).toBe('No saved batch yet. In "Commands in a batch", use "Save as a batch…"; or put .sh files in scripts/ of the batch folder.');
    expect(en["agent.audit.terminal"]).toBe('terminal {n} "{title}" · {place} · folder {folder}');
  });
});

describe("choosing the language", () => {
  it.each([
    ["en-US", "en"],
    ["en-GB", "en"],
    ["EN", "en"],
    ["pt-BR", "pt-BR"],
    ["pt-PT", "pt-BR"],
    ["es-ES", "pt-BR"],
    ["de", "pt-BR"],
    ["", "pt-BR"],
  ])("%j gives %s", (tag, language) => {
    expect(chooseLanguage(tag)).toBe(language);
  });
});

describe("lookups", () => {
  const t = createTexts("en");
  const p = createTexts("pt-BR");

  it("fills placeholders once, left to right", () => {
    expect(t.translate("tab.untitled", { n: 3 })).toBe("untitled 3");
    expect(t.translate("tab.untitled")).toBe("untitled ");
    expect(fill("{a}{b}", { a: "{b}", b: 0 })).toBe("{b}0");
    expect(fill("{x} {y}", { x: false, y: null })).toBe("false ");
  });

  it("leaves other braces and unknown keys as they are", () => {
    expect(t.translate("settings.notObject")).toBe("The file must be an object { … }.");
    expect(t.translate("no.such.key", { a: 1 })).toBe("no.such.key");
    expect(t.translateOr("no.such.key", "raw {word}")).toBe("raw {word}");
    expect(t.translateOr("dialog.ok", "x")).toBe("OK");
  });

  it("picks the plural form by the count and writes it in the language's format", () => {
    expect(t.plural(1, "search.count.one", "search.count.other")).toBe("1 match");
    expect(t.plural(0, "search.count.one", "search.count.other")).toBe("0 matches");
    expect(t.plural(2, "search.count.one", "search.count.other", { count: 99 })).toBe("2 matches");
    expect(t.plural(1234, "search.count.one", "search.count.other")).toBe("1,234 matches");
    expect(p.plural(1234, "search.count.one", "search.count.other")).toBe("1.234 ocorrências");
  });

  it.each([
    [1023, "1,023 B", "1.023 B"],
    [1024, "1.0 KB", "1,0 KB"],
    [1048576, "1.0 MB", "1,0 MB"],
    [2 ** 30, "1.00 GB", "1,00 GB"],
  ])("writes %i bytes as %s", (bytes, english, portuguese) => {
    expect(t.formatBytes(bytes)).toBe(english);
    expect(p.formatBytes(bytes)).toBe(portuguese);
  });

  it("writes durations with one decimal below 10 ms", () => {
    expect(t.formatMilliseconds(9.96)).toBe("10.0 ms");
    expect(t.formatMilliseconds(12.5)).toBe("13 ms");
    expect(p.formatMilliseconds(2.25)).toBe("2,3 ms");
    expect(t.formatOneDecimal(3)).toBe("3.0");
  });
});

describe("error texts", () => {
  const t = createTexts("en");
  it.each([
    ["a code with a text", { zova: "save.originalChanged", message: "changed", detail: null }, en["error.save.originalChanged"]],
    ["the system's detail", { zova: "io", message: "No space", detail: "No space" }, "Disk error: No space"],
    ["no detail", { zova: "fs.exists", message: "x" }, " already exists."],
    [
      "a detection out of its bound, with the bound",
      { zova: "analysis.detectTooLong", message: "the detection ran for more than 30 s", detail: "30 s" },
      "The folder could not be recognised: a package's detection rules ran for more than 30 s.",
    ],
    [
      "a rename search past its memory budget, with the budget",
      { zova: "rename.tooLarge", message: "the files that mention the name need more memory", detail: "2 GiB" },
      "The rename search stopped: the files that mention the name need more than 2 GiB of memory to search.",
    ],
    ["a code without a text", { zova: "ssh.offline", message: "not connected" }, "not connected"],
    ["a code without a text or message", { zova: "git.notAllowed", message: "" }, "git.notAllowed"],
    [
      "a code without a text, with the last lines of its detail",
      { zova: "packages.x", message: "npm install failed (exit status: 1)", detail: "line 1\n\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\n" },
      "npm install failed (exit status: 1)\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7",
    ],
    [
      "a stack trace left out",
      {
        zova: "lsp.x",
        message: "the server ended",
        detail: "node:internal/modules/cjs/loader:1228\n  throw err;\n  ^\n\nError: Cannot find module '/x/server.js'\n    at Module._resolveFilename (node:internal/modules/cjs/loader:1140:15)\n    at node:internal/main/run_main_module:28:49 {\n  code: 'MODULE_NOT_FOUND',\n  requireStack: []\n}\n\nNode.js v20.20.2\n",
      },
      "the server ended\nError: Cannot find module '/x/server.js'",
    ],
    ["a detail that the message holds already", { zova: "ssh.y", message: "refused: why", detail: "why" }, "refused: why"],
    ["a framework refusal", "Command x not found", "Command x not found"],
  ])("shows %s", (_, failure, text) => {
    expect(errorTextWith(t, failure)).toBe(text);
  });
});
