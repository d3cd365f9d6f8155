import { describe, expect, it } from "vitest";
import { en } from "../../platform/texts";
import { aboutLines, engineText, parseReleaseNotes, systemText } from "./notes";

const page = (body: string) => `<!doctype html><html><body><main>${body}</main></body></html>`;

describe("parseReleaseNotes", () => {
  it.each([
    [
      "a list before the first heading gives a group without a title",
      `<section id="v1.2.0"><p class="release__date"> 3 May 2026 </p><ul><li>First</li></ul><h3>Fixed</h3><ul><li>Second</li></ul></section>`,
      {
        version: "1.2.0",
        date: "3 May 2026",
        groups: [
          { title: "", items: [[{ text: "First" }]] },
          { title: "Fixed", items: [[{ text: "Second" }]] },
        ],
      },
    ],
    [
      "text, inline code and text give three runs; kbd is code too",
      `<section id="v1.2.0"><h3>New</h3><ul><li>  Run <code>npm  ci</code> then <kbd>Ctrl+S</kbd>.  </li></ul></section>`,
      {
        version: "1.2.0",
        date: "",
        groups: [{ title: "New", items: [[{ text: "Run " }, { text: "npm  ci", zova: true }, { text: " then " }, { text: "Ctrl+S", zova: true }, { text: "." }]] }],
      },
    ],
    [
      "bold split by an inner element stays one run; spaces fold",
      `<section id="v1.2.0"><h3>X</h3><ul><li><strong>very <em>much</em>\n  faster</strong> now</li><li>  </li><p>skipped</p></ul><ol><li><b>b</b></li></ol></section>`,
      {
        version: "1.2.0",
        date: "",
        groups: [{ title: "X", items: [[{ text: "very much faster", bold: true }, { text: " now" }], [{ text: "b", bold: true }]] }],
      },
    ],
    ["a version of paragraphs only has no notes", `<section id="v1.2.0"><p>Only words.</p></section>`, null],
    ["another version has no notes", `<section id="v1.1.0"><h3>X</h3><ul><li>a</li></ul></section>`, null],
  ])("%s", (_, body, expected) => {
    expect(parseReleaseNotes(page(body), "1.2.0")).toEqual(expected);
  });

  it("keeps a page's markup as text and runs nothing of it", () => {
    (globalThis as { __ran?: boolean }).__ran = false;
    const notes = parseReleaseNotes(
      page(`<section id="v2.0.0"><ul><li>a <script>globalThis.__ran = true</script>&lt;img src=x onerror=alert(1)&gt; <img src="x" onerror="globalThis.__ran = true">b</li></ul></section>`),
      "2.0.0",
    );
    expect(notes?.groups[0].items[0]).toEqual([{ text: "a globalThis.__ran = true<img src=x onerror=alert(1)> b" }]);
    expect((globalThis as { __ran?: boolean }).__ran).toBe(false);
  });
});

describe("the about facts", () => {
  const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
  it.each([
    [linux, "Linux x64", "WebKit 605.1.15"],
    ["Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/605.1.15", "Linux ARM64", "WebKit 605.1.15"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120 Safari/537.36 Edg/120.0.2210.91", "Windows x64", "WebView2 120.0.2210.91"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "macOS", ""],
    ["curl/8", "?", ""],
  ])("%s", (ua, system, engine) => {
    expect(systemText(ua)).toBe(system);
    expect(engineText(ua)).toBe(engine);
  });

  it("copies four lines, or three without an engine", () => {
    const t = (k: string) => en[k];
    expect(aboutLines({ app: "0.8.3", core: "0.8.3", system: systemText(linux), engine: engineText(linux) }, t)).toBe(
      "Kiv Zova 0.8.3\nCore: 0.8.3\nSystem: Linux x64\nWebKit 605.1.15",
    );
    expect(aboutLines({ app: "0.8.3", core: "?", system: "?", engine: "" }, t)).toBe("Kiv Zova 0.8.3\nCore: ?\nSystem: ?");
  });
});
