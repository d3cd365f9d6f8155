/** Colour arithmetic of the themes: the readable link colour and the line-highlight overlay. */

export function rgbOf(color: string | undefined): [number, number, number] | null {
  if (!color || !/^#[0-9a-fA-F]{6}/.test(color)) return null;
  return [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16)) as [number, number, number];
}

function channel(c: number): number {
  const v = c / 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

export function luminance([r, g, b]: [number, number, number]): number {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrast(a: [number, number, number], b: [number, number, number]): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const hex = (n: number) => n.toString(16).padStart(2, "0");

/** `link`, or the first step of the accent toward white (dark) or black (light) that reads at 7:1. */
export function readableLink(ui: Record<string, string>, dark: boolean): string {
  if (ui.link) return ui.link;
  const accentText = ui.accent;
  const accent = rgbOf(accentText);
  const bg = rgbOf(ui["bg-raised"] || ui.bg);
  if (!accent || !bg) return accentText;
  const target = dark ? 255 : 0;
  for (let k = 0; k <= 20; k++) {
    const step = accent.map((c) => Math.floor(c + ((target - c) * k) / 20 + 0.5)) as [number, number, number];
    if (contrast(step, bg) >= 7) return "#" + step.map(hex).join("");
  }
  return dark ? "#ffffff" : "#000000";
}

/** The translucent white or black that draws `highlight` over `background`. */
export function lineHighlightOverlay(highlight: string, background: string): string {
  const hl = rgbOf(highlight);
  const bg = rgbOf(background);
  if (!hl || !bg) return highlight;
  const lighter = hl[0] + hl[1] + hl[2] >= bg[0] + bg[1] + bg[2];
  const parts = hl.map((h, i) => (lighter ? (h - bg[i]) / Math.max(1, 255 - bg[i]) : (bg[i] - h) / Math.max(1, bg[i])));
  const s = Math.max(0, Math.min(1, (parts[0] + parts[1] + parts[2]) / 3));
  return `${lighter ? "rgb(255 255 255" : "rgb(0 0 0"} / ${s.toFixed(3)})`;
}
