import { describe, expect, it } from "vitest";
import {
  deepMerge,
  ensureTrailingComma,
  formatSettingValue,
  jsoncRemoveProperty,
  jsoncSetProperty,
  jsoncTopLevelProperties,
  jsoncTokenize,
  parseJsonc,
  stripJsonc,
} from "./jsonc";

describe("reading JSON with comments", () => {
  it.each([
    ["line and block comments", '{ // a\n "a": /* b */ 1 }', { a: 1 }],
    ["a byte-order mark", '\ufeff{"a": 1}', { a: 1 }],
    ["trailing commas", '{"a": [1, 2,], "b": {"c": 3,},}', { a: [1, 2], b: { c: 3 } }],
    ["a trailing comma before a comment", '{"a": 1, // last\n}', { a: 1 }],
    ["comment markers inside strings", '{"a": "x // y /* z */", "b": "q\\"//"}', { a: "x // y /* z */", b: 'q"//' }],
    ["an unterminated block comment", '{"a": 1} /* open', { a: 1 }],
  ])("handles %s", (_, text, value) => {
    expect(parseJsonc(text)).toEqual(value);
  });

  it("keeps a comma followed by a comment for the second pass", () => {
    expect(stripJsonc('[1, /* c */ ]')).toBe("[1,  ]");
    expect(parseJsonc("[1, /* c */ ]")).toEqual([1]);
  });

  it.each(["", "[1,,2]", "{a: 1}"])("throws the reader's error for %j", (text) => {
    expect(() => parseJsonc(text)).toThrow();
  });
});

describe("tokenizing for edits", () => {
  it("gives strings, punctuation and literals, skipping comments", () => {
    const tokens = jsoncTokenize('{"a" : -1.5e3, /* x */ "b": true} // end');
    expect(tokens.map((t) => [t.kind, t.text])).toEqual([
      ["punct", "{"],
      ["string", '"a"'],
      ["punct", ":"],
      ["literal", "-1.5e3"],
      ["punct", ","],
      ["string", '"b"'],
      ["punct", ":"],
      ["literal", "true"],
      ["punct", "}"],
    ]);
  });

  it("makes a lone slash a literal of one character", () => {
    expect(jsoncTokenize("/ x").map((t) => t.text)).toEqual(["/", "x"]);
  });

  it("finds nested values and the closing brace", () => {
    const text = '{"a": {"b": [1, {"c": 2}]}, "d": 3}';
    const found = jsoncTopLevelProperties(text)!;
    expect(found.properties.map((p) => [p.key, text.slice(p.valueStart, p.valueEnd)])).toEqual([
      ["a", '{"b": [1, {"c": 2}]}'],
      ["d", "3"],
    ]);
    expect(text[found.close]).toBe("}");
  });

  it.each(['[1]', '{"a" 1}', '{"a": 1', '{"a": }', '{"a": {"b": 1}'])("refuses to edit %j", (text) => {
    expect(jsoncTopLevelProperties(text)).toBeNull();
  });
});

describe("editing one setting in place", () => {
  const FROM = "brought from Sublime Text";

  it("adds keys to the first-run file line by line", () => {
    const start = "// header\n{\n\n}\n";
    const one = jsoncSetProperty(start, "minimap", true)!;
    expect(one).toBe('// header\n{\n  "minimap": true\n}\n');
    const two = jsoncSetProperty(one, "word_wrap", true)!;
    expect(two).toBe('// header\n{\n  "minimap": true,\n  "word_wrap": true\n}\n');
    expect(parseJsonc(two)).toEqual({ minimap: true, word_wrap: true });
  });

  it.each([
    ["keeps the user's comment", '{\n  "font_size": 14, // mine\n}\n', '{\n  "font_size": 16, // mine\n}\n'],
    ["drops the note of the first run", `{\n  "font_size": 14, // ${FROM}\n  "x": 1\n}\n`, '{\n  "font_size": 16,\n  "x": 1\n}\n'],
    ["drops the note after a last value", `{\n  "font_size": 14 // ${FROM}\n}\n`, '{\n  "font_size": 16\n}\n'],
  ])("%s", (_, text, expected) => {
    expect(jsoncSetProperty(text, "font_size", 16, FROM)).toBe(expected);
  });

  it("puts the comma after the last value, not into a comment after it", () => {
    const text = '{\n  "a": 1 // about a\n  // a note\n}';
    expect(jsoncSetProperty(text, "b", 2)).toBe('{\n  "a": 1, // about a\n  // a note\n  "b": 2\n}');
  });

  it("changes the last of two equal keys, the one a reader keeps", () => {
    const text = '{"a": 1, "a": 2}';
    expect(jsoncSetProperty(text, "a", 3)).toBe('{"a": 1, "a": 3}');
  });

  it("writes short lists on one line and other values indented at property level", () => {
    expect(formatSettingValue([80, 120])).toBe("[80, 120]");
    const profiles = [{ name: "fish", program: "/usr/bin/fish" }];
    const text = jsoncSetProperty("{\n}\n", "terminal_custom_profiles", profiles)!;
    expect(text).toBe('{\n  "terminal_custom_profiles": [\n    {\n      "name": "fish",\n      "program": "/usr/bin/fish"\n    }\n  ]\n}\n');
    expect(parseJsonc(text)).toEqual({ terminal_custom_profiles: profiles });
  });

  it("leaves a text that is not an object alone", () => {
    expect(jsoncSetProperty("[]", "a", 1)).toBeNull();
    expect(jsoncRemoveProperty("nope", "a")).toBeNull();
  });

  it.each([
    ["removes a line that holds the property and its comment", '{\n  "minimap": true, // note\n  "a": 1\n}', "minimap", '{\n  "a": 1\n}'],
    ["removes every copy of a key", '{\n  "a": 1,\n  "b": 2,\n  "a": 3\n}', "a", '{\n  "b": 2,\n}'],
    ["cuts a property out of a one-line object", '{"a": 1, "b": 2}', "b", '{"a": 1, }'],
    ["leaves a text without the key as it is", '{"a": 1}', "b", '{"a": 1}'],
  ])("%s", (_, text, key, expected) => {
    const out = jsoncRemoveProperty(text, key)!;
    expect(out).toBe(expected);
    expect(() => parseJsonc(out)).not.toThrow();
  });

  it("keeps a comma that ends the code before a comment", () => {
    expect(ensureTrailingComma('{\n  "a": 1, // x\n')).toBe('{\n  "a": 1, // x');
    expect(ensureTrailingComma('{\n  "a": "//not a comment"')).toBe('{\n  "a": "//not a comment",');
  });
});

describe("merging settings", () => {
  it("merges plain objects member by member and replaces everything else", () => {
    const lower = { a: 1, list: [1, 2], languages: { sql: { word_wrap: true }, markdown: { word_wrap: true } } };
    const upper = { list: [3], languages: { markdown: { word_wrap: false } }, extra: null };
    expect(deepMerge(lower, upper)).toEqual({
      a: 1,
      list: [3],
      languages: { sql: { word_wrap: true }, markdown: { word_wrap: false } },
      extra: null,
    });
    expect(lower.languages.markdown.word_wrap).toBe(true);
  });
});

describe("in-place edits of a CR LF text", () => {
  const crlf = '{\r\n  // note\r\n  "a": 1,\r\n  "b": 2 // from Sublime\r\n}\r\n';
  it.each([
    ["adding a key", (t: string) => jsoncSetProperty(t, "c", [1, 2]), '{\r\n  // note\r\n  "a": 1,\r\n  "b": 2, // from Sublime\r\n  "c": [1, 2]\r\n}\r\n'],
    ["changing a tagged key", (t: string) => jsoncSetProperty(t, "b", 3, "from Sublime"), '{\r\n  // note\r\n  "a": 1,\r\n  "b": 3\r\n}\r\n'],
    ["removing a key on its own line", (t: string) => jsoncRemoveProperty(t, "a"), '{\r\n  // note\r\n  "b": 2 // from Sublime\r\n}\r\n'],
    ["adding an object", (t: string) => jsoncSetProperty(t, "o", { x: 1 }), '{\r\n  // note\r\n  "a": 1,\r\n  "b": 2, // from Sublime\r\n  "o": {\r\n    "x": 1\r\n  }\r\n}\r\n'],
  ])("keeps every line end CR LF: %s", (_, edit, expected) => {
    const out = edit(crlf)!;
    expect(out).toBe(expected);
    expect(out.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
  });
});
