/** The indentation a text uses, detected when a document opens. */

export interface DetectedIndent {
  useTabs: boolean;
  size: number;
}

/**
 * The indentation a text uses, from its first 2,000 lines: tabs when more lines start with a
 * tab than with spaces, else spaces of the step between neighbouring indented lines that
 * occurs most often (4 when none). None when no line is indented at all.
 */
export function detectDocumentIndentation(text: string): DetectedIndent | null {
  let tabs = 0;
  let spaces = 0;
  let previous = -1;
  const steps = new Map<number, number>();
  let start = 0;
  for (let n = 0; n < 2000 && start <= text.length; n++) {
    let end = text.indexOf("\n", start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end).replace(/\r$/, "");
    start = end + 1;
    if (!line.trim()) continue;
    if (line[0] === "\t") {
      tabs++;
      continue;
    }
    const width = line.length - line.trimStart().length;
    if (line[0] === " " && width > 0) spaces++;
    if (previous >= 0) {
      const d = Math.abs(width - previous);
      if (d >= 2 && d <= 8) steps.set(d, (steps.get(d) ?? 0) + 1);
    }
    previous = width;
    if (end === text.length) break;
  }
  if (tabs === 0 && spaces === 0) return null;
  if (tabs > spaces) return { useTabs: true, size: 4 };
  let best = 4;
  let bestCount = 0;
  for (const [d, count] of [...steps].sort((a, b) => a[0] - b[0])) {
    if (count > bestCount) {
      best = d;
      bestCount = count;
    }
  }
  return { useTabs: false, size: best };
}

