/**
 * The outline of a document: its symbols from the editor's syntax tree, or from patterns
 * for SQL and Blade. Computed once per text, language and grammar.
 */
import { ensureSyntaxTree, syntaxTree } from "@codemirror/language";
import type { Language } from "@codemirror/language";
import { language as languageFacet } from "@codemirror/language";
import type { EditorState, Text } from "@codemirror/state";
import type { SyntaxNode, Tree } from "@lezer/common";

export type SymbolKind =
  | "class"
  | "interface"
  | "enum"
  | "method"
  | "function"
  | "property"
  | "constant"
  | "variable"
  | "heading"
  | "rule"
  | "table"
  | "section";

export interface OutlineSymbol {
  name: string;
  kind: SymbolKind;
  from: number;
  to: number;
  at: number;
  children: OutlineSymbol[];
  visibility?: "public" | "protected" | "private";
  isStatic?: true;
  type?: string;
  /** Heading level (1 to 6), for headings only. */
  level?: number;
}

const KINDS: Record<string, SymbolKind> = {};
const put = (kind: SymbolKind, names: string) => names.split(" ").forEach((n) => (KINDS[n] = kind));
put("class", "ClassDeclaration TraitDeclaration ClassExpression ClassDefinition StructItem ImplItem TypeSpec StructSpecifier ClassSpecifier");
put("interface", "InterfaceDeclaration TypeAliasDeclaration TraitItem");
put("enum", "EnumDeclaration EnumItem");
put("method", "MethodDeclaration MethodDecl ConstructorDeclaration");
put("function", "FunctionDefinition FunctionDeclaration FunctionItem FunctionDecl");
put("property", "PropertyDeclaration PropertyParameter");
put("constant", "ConstDeclaration EnumCase");
put("heading", "ATXHeading1 ATXHeading2 ATXHeading3 ATXHeading4 ATXHeading5 ATXHeading6 SetextHeading1 SetextHeading2");
put("rule", "RuleSet");

// The last two are not in the usual list: without them Java declarations and Go methods
// would take no name or the receiver's.
const NAME_NODES = [
  "Name",
  "VariableDefinition",
  "PropertyDefinition",
  "TypeDefinition",
  "VariableName",
  "Identifier",
  "TypeIdentifier",
  "FieldIdentifier",
  "BoundIdentifier",
  "DefName",
  "PropertyName",
  "FieldName",
  "Definition",
];
const NAME_SET = new Set(NAME_NODES);
const TYPE_NODES = new Set(["NamedType", "OptionalType", "UnionType", "IntersectionType", "DisjunctiveNormalFormType"]);
const SCAN_STOP = new Set(["ParamList", "Block", "VariableDeclarator", "DeclarationList", "FormalParameters"]);

/** The kind a syntax node gives, or none. */
export function kindOf(nodeName: string): SymbolKind | undefined {
  return KINDS[nodeName];
}

function nameNode(node: SyntaxNode): SyntaxNode | null {
  for (let c = node.firstChild; c; c = c.nextSibling) if (NAME_SET.has(c.name)) return c;
  let found: SyntaxNode | null = null;
  const cursor = node.cursor();
  if (cursor.firstChild()) {
    const stop = node.to;
    do {
      if (NAME_SET.has(cursor.name)) {
        found = cursor.node;
        break;
      }
    } while (cursor.next() && cursor.from < stop);
  }
  return found && found.from < node.to ? found : null;
}

// C and C++ name a function in its declarator, which may sit inside pointer, reference or
// parenthesised declarators; the return type before it is no name.
const WRAPPING_DECLARATORS = new Set(["PointerDeclarator", "ReferenceDeclarator", "ParenthesizedDeclarator"]);

/** The declared name of a C or C++ function (qualified, an operator, a destructor, a template), or none. */
function declaratorName(node: SyntaxNode): { from: number; to: number } | null {
  for (let c = node.firstChild; c; c = c.nextSibling) {
    if (WRAPPING_DECLARATORS.has(c.name)) return declaratorName(c);
    if (c.name === "OperatorCast") return { from: c.from, to: c.getChild("AbstractFunctionDeclarator")?.from ?? c.to };
    if (c.name !== "FunctionDeclarator") continue;
    const first = c.firstChild;
    if (!first) return null;
    return WRAPPING_DECLARATORS.has(first.name) ? declaratorName(first) : first;
  }
  return null;
}

const spanText = (doc: Text, n: { from: number; to: number }) => doc.sliceString(n.from, n.to).trim().replace(/\s+/g, " ");

/** The name and name position of a node that makes a symbol, or none. */
export function symbolName(node: SyntaxNode, doc: Text): { name: string; at: number } | null {
  const kind = kindOf(node.name);
  if (kind === "heading") {
    const first = doc.sliceString(node.from, Math.min(node.to, doc.lineAt(node.from).to));
    return { name: first.replace(/^[#\s]+/, "").replace(/[\s#]+$/, ""), at: node.from };
  }
  if (kind === "rule") {
    const block = node.getChild("Block");
    let text = doc.sliceString(node.from, block ? block.from : node.to).trim().replace(/\s+/g, " ");
    if (text.length > 80) text = text.slice(0, 80) + "…";
    return text ? { name: text, at: node.from } : null;
  }
  if (kind === "property" || kind === "constant") {
    const decl = node.getChild("VariableDeclarator");
    if (decl) {
      const n = decl.getChild("VariableName") ?? decl.getChild("Name");
      return n ? { name: doc.sliceString(n.from, n.to), at: n.from } : null;
    }
  }
  const declared = kind === "function" ? declaratorName(node) : null;
  if (declared) return { name: spanText(doc, declared), at: declared.from };
  const n = nameNode(node);
  return n ? { name: doc.sliceString(n.from, n.to), at: n.from } : null;
}

/** Visibility, static flag and declared type of a declaration, read up to its parameters, block or first declarator. */
function modifiers(node: SyntaxNode, doc: Text): Pick<OutlineSymbol, "visibility" | "isStatic" | "type"> {
  const out: Pick<OutlineSymbol, "visibility" | "isStatic" | "type"> = {};
  for (let c = node.firstChild; c; c = c.nextSibling) {
    if (SCAN_STOP.has(c.name)) break;
    if (c.name === "Visibility") {
      const v = doc.sliceString(c.from, c.to).toLowerCase();
      if (v === "public" || v === "protected" || v === "private") out.visibility = v;
    } else if (c.name === "static") out.isStatic = true;
    else if (TYPE_NODES.has(c.name)) out.type = doc.sliceString(c.from, c.to);
  }
  return out;
}

const FUNCTION_VALUE = /^\s*=\s*(?:async\b\s*)?(?:\(|function\b|[A-Za-z_$][\w$]*\s*=>)/;

/** A variable declaration as a symbol: "function" when its value is a function, else "variable". */
function variableSymbol(node: SyntaxNode, doc: Text): OutlineSymbol | null {
  const def = node.getChild("VariableDefinition");
  if (!def) return null;
  const after = doc.sliceString(def.to, Math.min(doc.length, def.to + 120));
  return {
    name: doc.sliceString(def.from, def.to),
    kind: FUNCTION_VALUE.test(after) ? "function" : "variable",
    from: node.from,
    to: node.to,
    at: def.from,
    children: [],
  };
}

const headingLevel = (name: string) => Number(name[name.length - 1]);

function fromTree(tree: Tree, doc: Text): OutlineSymbol[] {
  const top: OutlineSymbol[] = [];
  const stack: OutlineSymbol[] = [];
  const headings: OutlineSymbol[] = [];
  const allHeadings: { symbol: OutlineSymbol; parent: OutlineSymbol | null }[] = [];
  const childrenOf = () => (stack.length ? stack[stack.length - 1].children : top);
  const innermost = () => stack[stack.length - 1];

  tree.iterate({
    enter: (ref) => {
      while (stack.length && ref.from >= innermost().to) stack.pop();
      const name = ref.name;
      const kind = KINDS[name];
      const node = ref.node;
      if ((kind === "property" || kind === "constant") && name !== "PropertyParameter") {
        const decls = node.getChildren("VariableDeclarator");
        const mods = modifiers(node, doc);
        if (decls.length === 0) {
          const n = symbolName(node, doc);
          if (n) childrenOf().push({ ...n, kind, from: node.from, to: node.to, children: [], ...mods });
        }
        for (const d of decls) {
          const n = d.getChild("VariableName") ?? d.getChild("Name");
          if (n) childrenOf().push({ name: doc.sliceString(n.from, n.to), kind, from: node.from, to: node.to, at: n.from, children: [], ...mods });
        }
        return false;
      }
      if (name === "PropertyParameter") {
        const n = node.getChild("VariableName");
        let owner = -1;
        for (let i = stack.length - 1; i >= 0; i--)
          if (stack[i].kind === "class" || stack[i].kind === "enum") {
            owner = i;
            break;
          }
        if (n && owner >= 0) {
          const symbol: OutlineSymbol = {
            name: doc.sliceString(n.from, n.to),
            kind: "property",
            from: node.from,
            to: node.to,
            at: n.from,
            children: [],
            ...modifiers(node, doc),
          };
          const cls = stack[owner];
          const method = stack[owner + 1];
          const i = method && method.kind === "method" ? cls.children.indexOf(method) : -1;
          if (i >= 0) cls.children.splice(i, 0, symbol);
          else cls.children.push(symbol);
        }
        return false;
      }
      if (kind === "heading") {
        const n = symbolName(node, doc);
        if (!n) return;
        const level = headingLevel(name);
        while (headings.length && headings[headings.length - 1].level! >= level) headings.pop();
        const parent = headings[headings.length - 1] ?? null;
        const symbol: OutlineSymbol = { ...n, kind, from: node.from, to: node.to, children: [], level };
        (parent ? parent.children : childrenOf()).push(symbol);
        headings.push(symbol);
        allHeadings.push({ symbol, parent });
        return;
      }
      if (name === "VariableDeclaration" && (stack.length === 0 || innermost().kind === "class")) {
        const s = variableSymbol(node, doc);
        if (s) {
          childrenOf().push(s);
          stack.push(s);
        }
        return;
      }
      if (kind) {
        const n = symbolName(node, doc);
        if (!n) return;
        const symbol: OutlineSymbol = { ...n, kind, from: node.from, to: node.to, children: [] };
        if (kind === "method") Object.assign(symbol, modifiers(node, doc));
        childrenOf().push(symbol);
        stack.push(symbol);
      }
    },
  });

  // A heading runs to the next heading of its level, or to its parent's end.
  for (let i = 0; i < allHeadings.length; i++) {
    const { symbol, parent } = allHeadings[i];
    let end = parent ? parent.to : doc.length;
    for (let j = i + 1; j < allHeadings.length; j++)
      if (allHeadings[j].symbol.level! <= symbol.level!) {
        end = Math.min(end, allHeadings[j].symbol.from);
        break;
      }
    symbol.to = end;
  }
  return top;
}

const SQL_OBJECT =
  /^[ \t]*create\s+(?:or\s+replace\s+)?(?:temporary\s+)?(?:table|view|procedure|function|trigger)\s+(?:if\s+not\s+exists\s+)?[`"[]?([\w.$]+)/gim;
const BLADE_SECTION = /@(section|yield|component|push|slot|stack)\(\s*(['"])([^'"\n]*)\2/g;

/** The symbols that the SQL or Blade patterns find in a text. */
export function patternOutline(text: string, language: string, offset = 0): OutlineSymbol[] {
  const out: OutlineSymbol[] = [];
  if (language === "sql") {
    SQL_OBJECT.lastIndex = 0;
    for (let m; (m = SQL_OBJECT.exec(text)); ) {
      const at = m.index + m[0].length - m[1].length;
      out.push({ name: m[1], kind: "table", from: offset + m.index, to: offset + m.index + m[0].length, at: offset + at, children: [] });
    }
  } else if (language === "blade") {
    BLADE_SECTION.lastIndex = 0;
    for (let m; (m = BLADE_SECTION.exec(text)); ) {
      const at = m.index + m[0].length - m[3].length;
      out.push({ name: `@${m[1]}('${m[3]}')`, kind: "section", from: offset + m.index, to: offset + m.index + m[0].length, at: offset + at, children: [] });
    }
  }
  return out;
}

const usesPatterns = (language: string) => language === "sql" || language === "blade";

interface CacheEntry {
  language: string;
  grammar: Language | null;
  outline: OutlineSymbol[];
}
const cache = new WeakMap<Text, CacheEntry>();

/** The outline of a state's document (top-level symbols, children nested). */
export function documentOutline(state: EditorState, language: string): OutlineSymbol[] {
  const grammar = state.facet(languageFacet);
  const hit = cache.get(state.doc);
  if (hit && hit.language === language && hit.grammar === grammar) return hit.outline;
  let outline: OutlineSymbol[];
  let complete = true;
  if (usesPatterns(language)) outline = patternOutline(state.doc.toString(), language);
  else {
    const tree = ensureSyntaxTree(state, state.doc.length, 150) ?? syntaxTree(state);
    complete = tree.length >= state.doc.length;
    outline = fromTree(tree, state.doc);
  }
  if (complete) cache.set(state.doc, { language, grammar, outline });
  return outline;
}

/** The symbols of an outline whose span holds a position, outermost first. */
export function outlinePath(outline: readonly OutlineSymbol[], pos: number): OutlineSymbol[] {
  const out: OutlineSymbol[] = [];
  let level = outline;
  for (;;) {
    const s = level.find((x) => x.from <= pos && pos <= x.to);
    if (!s) return out;
    out.push(s);
    level = s.children;
  }
}

/** Every symbol with its depth, parents before children. */
export function flattenOutline(outline: readonly OutlineSymbol[], depth = 0, out: { symbol: OutlineSymbol; depth: number }[] = []) {
  for (const s of outline) {
    out.push({ symbol: s, depth });
    flattenOutline(s.children, depth + 1, out);
  }
  return out;
}

/** The chain of symbols that enclose a position, outermost first. */
export function symbolsAt(state: EditorState, language: string, pos: number): OutlineSymbol[] {
  const doc = state.doc;
  if (usesPatterns(language)) {
    const line = doc.lineAt(pos);
    const found = patternOutline(line.text, language, line.from).filter((s) => s.from <= pos && pos <= s.to);
    return found.slice(0, 1);
  }
  if (language === "markdown") {
    const chain: OutlineSymbol[] = [];
    for (const { symbol } of flattenOutline(documentOutline(state, language))) {
      if (symbol.from > pos) break;
      while (chain.length && chain[chain.length - 1].level! >= symbol.level!) chain.pop();
      chain.push(symbol);
    }
    return chain;
  }
  const out: OutlineSymbol[] = [];
  for (let node: SyntaxNode | null = syntaxTree(state).resolveInner(pos, 1); node; node = node.parent) {
    const kind = KINDS[node.name];
    if (node.name === "VariableDeclaration") {
      const s = variableSymbol(node, doc);
      if (s) out.push(s);
      continue;
    }
    if (!kind || kind === "heading") continue;
    const n = symbolName(node, doc);
    if (n) out.push({ ...n, kind, from: node.from, to: node.to, children: [] });
  }
  return out.reverse();
}
