import { describe, expect, it, vi } from "vitest";
import "../../platform/texts/testTables";
import { createTexts } from "../../platform/texts";

// The page's language is fixed when it loads: the lookups are those of the Portuguese table.
vi.mock("../../platform/texts", async (original) => {
  const real = await original<typeof import("../../platform/texts")>();
  return { ...real, translate: (key: string, values?: Record<string, unknown>) => real.createTexts("pt-BR").translate(key, values) };
});

const { languageName, languagesByName } = await import("./languages");

describe("language names", () => {
  it.each([
    ["plaintext", "Texto simples"],
    [null, "Texto simples"],
    ["no-such-language", "Texto simples"],
    ["php", "PHP"],
  ])("%s shows as %s in Portuguese", (id, name) => {
    expect(languageName(id)).toBe(name);
  });

  it("keys plain text in both tables", () => {
    expect(createTexts("en").translate("status.plainText")).toBe("Plain Text");
    expect(createTexts("pt-BR").hasText("status.plainText")).toBe(true);
  });

  it("sorts the menu by the names shown", () => {
    const names = languagesByName().map((l) => l.name);
    expect(names).toContain("Texto simples");
    expect(names).not.toContain("Plain Text");
    expect([...names].sort((a, b) => a.localeCompare(b))).toEqual(names);
  });
});
