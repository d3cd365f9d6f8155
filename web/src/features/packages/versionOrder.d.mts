/** -1, 0 or 1 as version a is below, equal to or above b. */
export function compareVersions(a: string, b: string): -1 | 0 | 1;
