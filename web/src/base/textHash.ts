/**
 * The hash that ties a stored undo history to the text it was made for: the length, a 32-bit
 * FNV-1a and a second, multiplicative accumulator over the UTF-16 code units.
 */
export function textHash(text: string): string {
  let a = 2166136261;
  let b = 16777619;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619) >>> 0;
    b = ((Math.imul(b ^ c, 1540483477) >>> 0) ^ (b >>> 15)) >>> 0;
  }
  return `${text.length}:${a.toString(36)}:${b.toString(36)}`;
}

/** A text's hash as the loaded document holds it: every CR LF and lone CR become LF first. */
export function loadedTextHash(text: string): string {
  return textHash(text.replace(/\r\n?/g, "\n"));
}

/** An identifier of data the backend keeps: a prefix letter, the time in base 36 and six random base-36 characters. */
export function dataId(prefix: "b" | "h", now = Date.now(), random = Math.random): string {
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `${prefix}${now.toString(36)}${tail}`;
}
