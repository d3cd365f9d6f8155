import { describe, expect, it } from "vitest";
import { entriesOf, exportText } from "./store";

describe("the export", () => {
  it("keeps the file as it stands: its header block, comments and every field", () => {
    const text = `// My header\n// two lines\n[\n  // note\n  { "keys": "f5", "command": "file.save", "global": true }\n]`;
    expect(exportText({ path: "", text, entries: entriesOf(text) }, "H")).toBe(`${text}\n`);
  });
  it("writes the header over an empty list when there is no file", () => {
    expect(exportText({ path: "", text: null, entries: [] }, "Header")).toBe("// Header\n[\n]\n");
  });
});
