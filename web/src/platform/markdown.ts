/**
 * The small Markdown of the servers' documentation, hover and signature help, and of the agents'
 * chat. It builds elements and text nodes only: HTML in a server's text stays text.
 */

const ESCAPABLE = "\\`*_{}[]()#+-.!|$";

type Inline = { kind: "text" | "code" | "bold" | "italic"; text: string; children?: Inline[] };

/** Parses the inline marks of one paragraph's text. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let plain = "";
  const push = (node: Inline) => {
    if (plain) out.push({ kind: "text", text: plain });
    plain = "";
    out.push(node);
  };
  const isWord = (c: string | undefined) => !!c && /[\p{L}\p{N}_]/u.test(c);
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "\\" && i + 1 < text.length && ESCAPABLE.includes(text[i + 1])) {
      plain += text[i + 1];
      i += 2;
      continue;
    }
    if (c === "`") {
      let ticks = 1;
      while (text[i + ticks] === "`") ticks++;
      const fence = "`".repeat(ticks);
      const end = text.indexOf(fence, i + ticks);
      if (end >= 0) {
        push({ kind: "code", text: text.slice(i + ticks, end).replace(/^ (.*) $/, "$1") });
        i = end + ticks;
        continue;
      }
    }
    if ((c === "*" || c === "_") && text[i + 1] === c) {
      const end = text.indexOf(c + c, i + 2);
      if (end > i + 2) {
        push({ kind: "bold", text: "", children: parseInline(text.slice(i + 2, end)) });
        i = end + 2;
        continue;
      }
    }
    if (c === "*" || (c === "_" && !isWord(text[i - 1]))) {
      let end = text.indexOf(c, i + 1);
      while (end >= 0 && c === "_" && isWord(text[end + 1])) end = text.indexOf(c, end + 1);
      if (end > i + 1) {
        push({ kind: "italic", text: "", children: parseInline(text.slice(i + 1, end)) });
        i = end + 1;
        continue;
      }
    }
    if (c === "[") {
      const m = /^\[([^\]]*)\]\(([^)]*)\)/.exec(text.slice(i));
      if (m) {
        for (const n of parseInline(m[1])) push(n);
        i += m[0].length;
        continue;
      }
    }
    plain += c;
    i++;
  }
  if (plain) out.push({ kind: "text", text: plain });
  return out;
}

function appendInline(doc: Document, parent: Node, text: string): void {
  for (const n of parseInline(text)) parent.appendChild(inlineNode(doc, n));
}

function inlineNode(doc: Document, n: Inline): Node {
  if (n.kind === "text") return doc.createTextNode(n.text);
  const el = doc.createElement(n.kind === "code" ? "code" : n.kind === "bold" ? "strong" : "em");
  if (n.kind === "code") el.textContent = n.text;
  else for (const c of n.children ?? []) el.appendChild(inlineNode(doc, c));
  return el;
}

/** Splits a table row at bars outside code, "\|" being a literal bar, outer bars dropped. */
export function tableCells(line: string): string[] {
  let s = line.trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  const cells: string[] = [];
  let cell = "";
  let code = false;
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (c === "\\" && s[i + 1] === "|") {
      cell += "|";
      i++;
    } else if (c === "`") {
      code = !code;
      cell += c;
    } else if (c === "|" && !code) {
      cells.push(cell.trim());
      cell = "";
    } else cell += c;
  }
  cells.push(cell.trim());
  return cells;
}

const SEPARATOR = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;
const ITEM = /^\s*(?:([-*+])|(\d+)[.)])\s+(.*)$/;
const HEADING = /^\s*#{1,6}\s+(.*)$/;
const FENCE = /^\s*```/;

/** Renders Markdown into a fragment of elements and text nodes. */
export function renderMarkdown(markdown: string, doc: Document = document): DocumentFragment {
  const root = doc.createDocumentFragment();
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  let paragraph: string[] = [];
  let list: { el: HTMLElement; numbered: boolean } | null = null;
  const endParagraph = () => {
    if (!paragraph.length) return;
    const p = doc.createElement("p");
    appendInline(doc, p, paragraph.join(" "));
    root.appendChild(p);
    paragraph = [];
  };
  const endBlocks = () => {
    endParagraph();
    list = null;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (FENCE.test(line)) {
      endBlocks();
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i])) body.push(lines[i++]);
      while (body.length && body[0].trim() === "<?php") body.shift();
      const pre = doc.createElement("pre");
      pre.className = "md-code";
      pre.textContent = body.join("\n");
      root.appendChild(pre);
      continue;
    }
    if (line.trim() === "") {
      endBlocks();
      continue;
    }
    if (RULE.test(line)) {
      endBlocks();
      root.appendChild(doc.createElement("hr"));
      continue;
    }
    if (line.includes("|") && i + 1 < lines.length && SEPARATOR.test(lines[i + 1]) && lines[i + 1].includes("-")) {
      endBlocks();
      const aligns = tableCells(lines[i + 1]).map((c) => (c.startsWith(":") && c.endsWith(":") ? "center" : c.endsWith(":") ? "right" : ""));
      const box = doc.createElement("div");
      box.className = "md-table";
      const table = doc.createElement("table");
      const row = (cells: string[], tag: "th" | "td") => {
        const tr = doc.createElement("tr");
        cells.forEach((text, k) => {
          const cell = doc.createElement(tag);
          if (aligns[k]) cell.style.textAlign = aligns[k];
          appendInline(doc, cell, text);
          tr.appendChild(cell);
        });
        return tr;
      };
      const head = doc.createElement("thead");
      head.appendChild(row(tableCells(line), "th"));
      table.appendChild(head);
      const body = doc.createElement("tbody");
      i += 2;
      while (i < lines.length && lines[i].trim() !== "" && lines[i].includes("|")) body.appendChild(row(tableCells(lines[i++]), "td"));
      i--;
      table.appendChild(body);
      box.appendChild(table);
      root.appendChild(box);
      continue;
    }
    const item = ITEM.exec(line);
    if (item) {
      endParagraph();
      const numbered = item[2] !== undefined;
      if (!list || list.numbered !== numbered) {
        const el: HTMLElement = doc.createElement(numbered ? "ol" : "ul");
        if (numbered && item[2] !== "1") el.setAttribute("start", String(parseInt(item[2], 10)));
        root.appendChild(el);
        list = { el, numbered };
      }
      const li = doc.createElement("li");
      appendInline(doc, li, item[3].trim());
      list.el.appendChild(li);
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endBlocks();
      const p = doc.createElement("p");
      p.className = "md-heading";
      appendInline(doc, p, heading[1].trim());
      root.appendChild(p);
      continue;
    }
    list = null;
    paragraph.push(line.trim());
  }
  endParagraph();
  return root;
}

/** Escapes the Markdown characters of plain text. */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\\`*_[\]#]/g, (c) => "\\" + c);
}
