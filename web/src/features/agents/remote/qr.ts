/** A QR code (automatic version, error correction M) as the modules an SVG draws. */
import qrcode from "qrcode-generator";

export function qrModules(text: string): { n: number; path: string } {
  const qr = qrcode(0, "M");
  qr.addData(text);
  qr.make();
  const n = qr.getModuleCount();
  let path = "";
  for (let row = 0; row < n; row++) for (let col = 0; col < n; col++) if (qr.isDark(row, col)) path += `M${col},${row}h1v1h-1z`;
  return { n, path };
}
