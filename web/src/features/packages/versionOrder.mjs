// The order of package versions, plain JavaScript so that the catalog script (scripts/catalog.mjs)
// compares versions with the very function the editor offers updates by.

/** A version's numbers: leading non-digits dropped, split at ".", each part its leading digits (none: 0). */
function versionParts(v) {
  return String(v)
    .replace(/^\D+/, "")
    .split(".")
    .map((p) => (/^\d/.test(p) ? parseInt(p, 10) : 0));
}

/** -1, 0 or 1 as version a is below, equal to or above b; missing parts count as 0. */
export function compareVersions(a, b) {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d) return d > 0 ? 1 : -1;
  }
  return 0;
}
