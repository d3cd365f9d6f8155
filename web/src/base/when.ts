/**
 * When-expressions of key bindings: identifiers, "&&", "||", "!" and parentheses over
 * context keys. Nothing here fails: unknown words are false, stray characters are
 * skipped, a missing ")" is tolerated and trailing tokens after a full expression are ignored.
 */

export type ContextLookup = (key: string) => boolean;
export type WhenPredicate = (context: ContextLookup) => boolean;

type Token = { kind: "id"; name: string } | { kind: "and" | "or" | "not" | "open" | "close" };

function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (/[A-Za-z_]/.test(c)) {
      let j = i + 1;
      while (j < text.length && /[A-Za-z0-9_.]/.test(text[j])) j++;
      tokens.push({ kind: "id", name: text.slice(i, j) });
      i = j;
    } else if (c === "&" && text[i + 1] === "&") {
      tokens.push({ kind: "and" });
      i += 2;
    } else if (c === "|" && text[i + 1] === "|") {
      tokens.push({ kind: "or" });
      i += 2;
    } else {
      if (c === "!") tokens.push({ kind: "not" });
      else if (c === "(") tokens.push({ kind: "open" });
      else if (c === ")") tokens.push({ kind: "close" });
      i++;
    }
  }
  return tokens;
}

const never: WhenPredicate = () => false;

/** Compiles an expression without caching; an empty one is always true. */
export function parseWhen(text: string): WhenPredicate {
  const tokens = tokenize(text);
  if (tokens.length === 0) return () => true;
  let pos = 0;
  const peek = () => tokens[pos]?.kind;

  function unary(): WhenPredicate {
    const token = tokens[pos];
    if (!token) return never;
    if (token.kind === "not") {
      pos++;
      const inner = unary();
      return (ctx) => !inner(ctx);
    }
    if (token.kind === "open") {
      pos++;
      const inner = or();
      if (peek() === "close") pos++;
      return inner;
    }
    if (token.kind === "id") {
      pos++;
      const name = token.name;
      return (ctx) => ctx(name) === true;
    }
    // An operator where an operand belongs reads as an unknown key.
    return never;
  }

  function and(): WhenPredicate {
    const parts = [unary()];
    while (peek() === "and") {
      pos++;
      parts.push(unary());
    }
    return parts.length === 1 ? parts[0] : (ctx) => parts.every((p) => p(ctx));
  }

  function or(): WhenPredicate {
    const parts = [and()];
    while (peek() === "or") {
      pos++;
      parts.push(and());
    }
    return parts.length === 1 ? parts[0] : (ctx) => parts.some((p) => p(ctx));
  }

  return or();
}

const cache = new Map<string, WhenPredicate>();

/** Compiles an expression once per distinct text for the page's life. */
export function compileWhen(text: string | undefined | null): WhenPredicate {
  const key = text ?? "";
  let predicate = cache.get(key);
  if (!predicate) {
    predicate = parseWhen(key);
    cache.set(key, predicate);
  }
  return predicate;
}

/** Whether the expression names `key` without a "!" right before it. */
export function namesKeyPositively(text: string | undefined | null, key: string): boolean {
  const tokens = tokenize(text ?? "");
  return tokens.some((t, i) => t.kind === "id" && t.name === key && tokens[i - 1]?.kind !== "not");
}
