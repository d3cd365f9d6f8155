/**
 * The language table: every language a document can have, how a file name (and its first
 * line) picks one, and the support module each loads on first use. Nothing of the editor
 * component is imported here, so the table costs nothing at boot; `loadLanguage` pulls the
 * packages in when a document first needs them.
 */
import type { Extension } from "@codemirror/state";
import { translate } from "../../platform/texts";

export interface LanguageInfo {
  id: string;
  name: string;
  /** Lower-case extensions without the dot. */
  extensions?: string[];
  /** Whole file names (lower case) or name suffixes starting with "." such as ".blade.php". */
  names?: string[];
}

/** What a loaded language gives the editor. */
export interface LoadedLanguage {
  /** The language support extension (highlighting, indentation, folding, completion). */
  support: Extension;
  /** Whether the language has a syntax tree (a Lezer grammar); legacy modes have none worth folding on. */
  tree: boolean;
  /** Comment tokens, for languages whose package gives none. */
  comment?: { line?: string; block?: { open: string; close: string } };
}

export const LANGUAGES: readonly LanguageInfo[] = [
  { id: "plaintext", name: "Plain Text", extensions: ["txt", "text"] },
  { id: "log", name: "Log", extensions: ["log", "out"] },
  { id: "php", name: "PHP", extensions: ["php", "phtml", "php3", "php4", "php5", "php7", "php8", "phps", "inc"] },
  { id: "blade", name: "Blade", names: [".blade.php"] },
  { id: "twig", name: "Twig", extensions: ["twig"] },
  { id: "html", name: "HTML", extensions: ["html", "htm", "xhtml", "shtml"] },
  { id: "css", name: "CSS", extensions: ["css"] },
  { id: "scss", name: "SCSS", extensions: ["scss"] },
  { id: "sass", name: "Sass", extensions: ["sass"] },
  { id: "less", name: "Less", extensions: ["less"] },
  { id: "javascript", name: "JavaScript", extensions: ["js", "mjs", "cjs"] },
  { id: "jsx", name: "JavaScript JSX", extensions: ["jsx"] },
  { id: "typescript", name: "TypeScript", extensions: ["ts", "mts", "cts"] },
  { id: "tsx", name: "TypeScript JSX", extensions: ["tsx"] },
  { id: "vue", name: "Vue", extensions: ["vue"] },
  { id: "json", name: "JSON", extensions: ["json", "jsonc", "json5", "webmanifest", "babelrc", "eslintrc"], names: ["composer.lock", ".prettierrc"] },
  { id: "sql", name: "SQL", extensions: ["sql", "mysql", "pgsql"] },
  { id: "python", name: "Python", extensions: ["py", "pyw", "pyi"] },
  { id: "rust", name: "Rust", extensions: ["rs"] },
  { id: "go", name: "Go", extensions: ["go"] },
  { id: "java", name: "Java", extensions: ["java"] },
  { id: "kotlin", name: "Kotlin", extensions: ["kt", "kts"] },
  { id: "csharp", name: "C#", extensions: ["cs"] },
  { id: "cpp", name: "C / C++", extensions: ["c", "h", "cpp", "cc", "cxx", "hpp", "hh", "hxx", "ino"] },
  { id: "yaml", name: "YAML", extensions: ["yaml", "yml"] },
  { id: "xml", name: "XML", extensions: ["xml", "xsd", "xsl", "xslt", "svg", "plist", "csproj", "rss", "atom", "wsdl"] },
  { id: "markdown", name: "Markdown", extensions: ["md", "markdown", "mdown", "mkd"] },
  { id: "shell", name: "Shell", extensions: ["sh", "bash", "zsh", "ksh", "fish"], names: [".bashrc", ".bash_profile", ".profile", ".zshrc", ".zprofile", ".bash_aliases", "pkgbuild"] },
  { id: "powershell", name: "PowerShell", extensions: ["ps1", "psm1", "psd1"] },
  { id: "nginx", name: "Nginx", extensions: ["nginx"], names: ["nginx.conf"] },
  { id: "ruby", name: "Ruby", extensions: ["rb", "rake", "gemspec", "ru"], names: ["gemfile", "rakefile", "guardfile", "vagrantfile"] },
  { id: "dockerfile", name: "Dockerfile", extensions: ["dockerfile"], names: ["dockerfile", "containerfile"] },
  { id: "diff", name: "Diff", extensions: ["diff", "patch"] },
  { id: "toml", name: "TOML", extensions: ["toml"], names: ["cargo.lock", "pipfile"] },
  { id: "properties", name: "Properties", extensions: ["properties", "ini", "cfg", "conf", "env"], names: [".env", ".editorconfig", ".gitconfig", ".npmrc"] },
];

const byId = new Map(LANGUAGES.map((l) => [l.id, l]));

/** The table's entry of an id, or none. */
export function languageInfo(id: string | null | undefined): LanguageInfo | undefined {
  return id ? byId.get(id) : undefined;
}

/** The display name of a language id (plain text's for an unknown one, from the text table). */
export function languageName(id: string | null | undefined): string {
  const info = languageInfo(id);
  return !info || info.id === "plaintext" ? translate("status.plainText") : info.name;
}

/** Languages sorted by their display names, for menus. */
export function languagesByName(): LanguageInfo[] {
  return LANGUAGES.map((l) => ({ ...l, name: languageName(l.id) })).sort((a, b) => a.name.localeCompare(b.name));
}

const SHEBANGS: [RegExp, string][] = [
  [/\b(ba|z|k|da)?sh\b/, "shell"],
  [/\bpython[\d.]*\b/, "python"],
  [/\b(node|deno|bun)\b/, "javascript"],
  [/\bruby\b/, "ruby"],
  [/\bphp\b/, "php"],
  [/\bpwsh\b/, "powershell"],
];

/**
 * The language of a file name, with its first line as a hint for names that say nothing
 * (a shebang, "<?php", "<?xml"). Answers "plaintext" when nothing fits.
 */
export function detectLanguage(fileName: string | null | undefined, firstLine = ""): string {
  const name = (fileName ?? "").split(/[\\/]/).pop()!.toLowerCase();
  if (name) {
    for (const l of LANGUAGES) if (l.names?.some((n) => (n.startsWith(".") && n.includes(".", 1) ? name.endsWith(n) : name === n))) return l.id;
    const dot = name.lastIndexOf(".");
    if (dot >= 0) {
      const ext = name.slice(dot + 1);
      for (const l of LANGUAGES) if (l.extensions?.includes(ext)) return l.id;
    }
    if (/^dockerfile\./.test(name)) return "dockerfile";
    if (/^\.env\./.test(name)) return "properties";
  }
  const line = firstLine.trimStart();
  if (line.startsWith("#!")) {
    for (const [re, id] of SHEBANGS) if (re.test(line)) return id;
  }
  if (line.startsWith("<?php")) return "php";
  if (line.startsWith("<?xml")) return "xml";
  return "plaintext";
}

/** Languages whose documents are prose or records: completion stays closed there by default. */
export const TEXT_LANGUAGES = new Set(["markdown", "log", "plaintext"]);

type Loader = () => Promise<LoadedLanguage>;

const lezer = (support: Extension): LoadedLanguage => ({ support, tree: true });

async function legacy(parser: Promise<unknown>, comment?: LoadedLanguage["comment"]): Promise<LoadedLanguage> {
  const [{ StreamLanguage }, p] = await Promise.all([import("@codemirror/language"), parser]);
  return { support: StreamLanguage.define(p as never), tree: false, comment };
}

const LOADERS: Record<string, Loader> = {
  php: async () => lezer((await import("@codemirror/lang-php")).php()),
  blade: async () => lezer((await import("./blade")).blade()),
  twig: async () => lezer((await import("@codemirror/lang-html")).html()),
  html: async () => lezer((await import("@codemirror/lang-html")).html()),
  css: async () => lezer((await import("@codemirror/lang-css")).css()),
  scss: async () => lezer((await import("@codemirror/lang-sass")).sass()),
  sass: async () => lezer((await import("@codemirror/lang-sass")).sass({ indented: true })),
  less: async () => lezer((await import("@codemirror/lang-less")).less()),
  javascript: async () => lezer((await import("@codemirror/lang-javascript")).javascript()),
  jsx: async () => lezer((await import("@codemirror/lang-javascript")).javascript({ jsx: true })),
  typescript: async () => lezer((await import("@codemirror/lang-javascript")).javascript({ typescript: true })),
  tsx: async () => lezer((await import("@codemirror/lang-javascript")).javascript({ typescript: true, jsx: true })),
  vue: async () => lezer((await import("@codemirror/lang-vue")).vue()),
  json: async () => lezer((await import("@codemirror/lang-json")).json()),
  sql: async () => {
    const m = await import("@codemirror/lang-sql");
    return lezer(m.sql({ dialect: m.MySQL }));
  },
  python: async () => lezer((await import("@codemirror/lang-python")).python()),
  rust: async () => lezer((await import("@codemirror/lang-rust")).rust()),
  go: async () => lezer((await import("@codemirror/lang-go")).go()),
  java: async () => lezer((await import("@codemirror/lang-java")).java()),
  cpp: async () => lezer((await import("@codemirror/lang-cpp")).cpp()),
  yaml: async () => lezer((await import("@codemirror/lang-yaml")).yaml()),
  xml: async () => lezer((await import("@codemirror/lang-xml")).xml()),
  markdown: async () => lezer((await import("@codemirror/lang-markdown")).markdown()),
  kotlin: () => legacy(import("@codemirror/legacy-modes/mode/clike").then((m) => m.kotlin)),
  csharp: () => legacy(import("@codemirror/legacy-modes/mode/clike").then((m) => m.csharp)),
  shell: () => legacy(import("@codemirror/legacy-modes/mode/shell").then((m) => m.shell)),
  powershell: () => legacy(import("@codemirror/legacy-modes/mode/powershell").then((m) => m.powerShell)),
  nginx: () => legacy(import("@codemirror/legacy-modes/mode/nginx").then((m) => m.nginx)),
  ruby: () => legacy(import("@codemirror/legacy-modes/mode/ruby").then((m) => m.ruby)),
  dockerfile: () => legacy(import("@codemirror/legacy-modes/mode/dockerfile").then((m) => m.dockerFile)),
  diff: () => legacy(import("@codemirror/legacy-modes/mode/diff").then((m) => m.diff)),
  toml: () => legacy(import("@codemirror/legacy-modes/mode/toml").then((m) => m.toml)),
  properties: () => legacy(import("@codemirror/legacy-modes/mode/properties").then((m) => m.properties), { line: "#" }),
};

const loaded = new Map<string, Promise<LoadedLanguage>>();
const settled = new Map<string, LoadedLanguage>();

const PLAIN: LoadedLanguage = { support: [], tree: false };

/**
 * Loads the support of a language once; later calls share the first load. A language
 * without a package (plain text, log) or one whose package fails to load gives no support.
 */
export function loadLanguage(id: string): Promise<LoadedLanguage> {
  let p = loaded.get(id);
  if (!p) {
    const loader = LOADERS[id];
    p = (loader ? loader() : Promise.resolve(PLAIN)).catch(() => PLAIN);
    p.then((l) => settled.set(id, l));
    loaded.set(id, p);
  }
  return p;
}

/** The support of a language when it has loaded already, else none. */
export function loadedLanguage(id: string): LoadedLanguage | undefined {
  return LOADERS[id] ? settled.get(id) : PLAIN;
}
