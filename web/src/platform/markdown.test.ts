import { describe, expect, it } from "vitest";
import { escapeMarkdown, renderMarkdown, tableCells } from "./markdown";

function html(md: string): string {
  const div = document.createElement("div");
  div.appendChild(renderMarkdown(md));
  return div.innerHTML;
}

describe("the Markdown renderer", () => {
  it.each([
    ["a paragraph\njoined\r\nwith spaces", "<p>a paragraph joined with spaces</p>"],
    ["# Title\ntext", '<p class="md-heading">Title</p><p>text</p>'],
    ["3. three\n4. four\n\n- a\n* b", '<ol start="3"><li>three</li><li>four</li></ol><ul><li>a</li><li>b</li></ul>'],
    ["1) one\n- switch kind", "<ol><li>one</li></ol><ul><li>switch kind</li></ul>"],
    ["a\n\n---\n* * *\nb", "<p>a</p><hr><hr><p>b</p>"],
    ["```php\n<?php\n$a = 1 < 2;\n```", '<pre class="md-code">$a = 1 &lt; 2;</pre>'],
    ["`code` **bold** *it* _it_ snake_case_name __b__", "<p><code>code</code> <strong>bold</strong> <em>it</em> <em>it</em> snake_case_name <strong>b</strong></p>"],
    ["see [the docs](https://x.example) now", "<p>see the docs now</p>"],
    ["\\*not italic\\* \\_ \\| \\$ \\\\", "<p>*not italic* _ | $ \\</p>"],
  ])("%j", (md, out) => expect(html(md)).toBe(out));

  it("keeps HTML as text", () => {
    const div = document.createElement("div");
    div.appendChild(renderMarkdown("<script>alert(1)</script> <img src=x onerror=alert(1)>\n\n| <b>h</b> |\n|---|\n| <i>c</i> |"));
    expect(div.querySelector("script, img, b, i")).toBeNull();
    expect(div.textContent).toContain("<script>alert(1)</script>");
  });

  it("aligns table columns from the separator and splits cells outside code", () => {
    const out = html("| Name | Type | Size |\n|:----:|------|-----:|\n| `a|b` | x \\| y | 3 |\n| c | d | 4 |\n\nafter");
    expect(out).toBe(
      '<div class="md-table"><table><thead><tr><th style="text-align: center;">Name</th><th>Type</th><th style="text-align: right;">Size</th></tr></thead>' +
        '<tbody><tr><td style="text-align: center;"><code>a|b</code></td><td>x | y</td><td style="text-align: right;">3</td></tr>' +
        '<tr><td style="text-align: center;">c</td><td>d</td><td style="text-align: right;">4</td></tr></tbody></table></div><p>after</p>',
    );
    expect(tableCells("|a|b|")).toEqual(["a", "b"]);
  });

  it("escapes plain text so that it renders as itself", () => {
    const text = "a_b *c* [d] #e `f` \\g";
    const div = document.createElement("div");
    div.appendChild(renderMarkdown(escapeMarkdown(text)));
    expect(div.textContent).toBe(text);
  });
});
