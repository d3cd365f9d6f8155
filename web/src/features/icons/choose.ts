/**
 * Which icon a file or folder name gets: the glyph name and its colour, by the rules of the
 * file lists (folders, untitled, exact names, .env files, images, archives, then the
 * language). Pure: the language lookup is passed in.
 */

export interface IconQuery {
  name?: string | null;
  language?: string | null;
  untitled?: boolean;
  folder?: "open" | "closed" | null;
}

export interface IconChoice {
  glyph: string;
  color: string;
}

const MUTED = "var(--ui-text-muted)";

const BY_LANGUAGE: Record<string, IconChoice> = {
  php: { glyph: "brands/php", color: "#8892bf" },
  blade: { glyph: "brands/laravel", color: "#f05340" },
  html: { glyph: "brands/html5", color: "#e44d26" },
  css: { glyph: "brands/css3-alt", color: "#3d8fd6" },
  scss: { glyph: "brands/sass", color: "#cd6799" },
  sass: { glyph: "brands/sass", color: "#cd6799" },
  less: { glyph: "brands/less", color: "#3d6cb0" },
  javascript: { glyph: "brands/square-js", color: "#e8c547" },
  jsx: { glyph: "brands/react", color: "#61dafb" },
  typescript: { glyph: "brands/typescript", color: "#3178c6" },
  tsx: { glyph: "brands/react", color: "#3178c6" },
  json: { glyph: "regular/brackets-curly", color: "#d1a73c" },
  vue: { glyph: "brands/vuejs", color: "#41b883" },
  sql: { glyph: "duotone/database", color: "#d98b4b" },
  markdown: { glyph: "brands/markdown", color: "#7aa2c9" },
  yaml: { glyph: "regular/file-zova", color: "#d4697a" },
  xml: { glyph: "regular/file-zova", color: "#e0773b" },
  python: { glyph: "brands/python", color: "#4b8bbe" },
  shell: { glyph: "regular/terminal", color: "#5fb865" },
  powershell: { glyph: "regular/terminal", color: "#3b7bc0" },
  batch: { glyph: "brands/windows", color: "#5f9bd6" },
  dockerfile: { glyph: "brands/docker", color: "#2496ed" },
  nginx: { glyph: "regular/gears", color: "#2ea44f" },
  apache: { glyph: "regular/gear", color: "#d1456a" },
  ini: { glyph: "regular/gear", color: "#a0a4ab" },
  toml: { glyph: "regular/gear", color: "#b8622d" },
  go: { glyph: "brands/golang", color: "#00add8" },
  rust: { glyph: "brands/rust", color: "#ce7e48" },
  java: { glyph: "brands/java", color: "#e76f00" },
  cpp: { glyph: "regular/file-zova", color: "#6295cb" },
  csharp: { glyph: "regular/file-zova", color: "#9b4f96" },
  diff: { glyph: "regular/zova-compare", color: "#5fb865" },
  log: { glyph: "regular/scroll", color: "#a0a4ab" },
  csv: { glyph: "regular/file-csv", color: "#5fb865" },
  plaintext: { glyph: "regular/file-lines", color: "#868a91" },
};

const NPM: IconChoice = { glyph: "brands/npm", color: "#cb3837" };
const GIT: IconChoice = { glyph: "brands/git-alt", color: "#f05032" };
const BY_NAME: Record<string, IconChoice> = {
  "package.json": NPM,
  "package-lock.json": NPM,
  ".npmrc": NPM,
  ".gitignore": GIT,
  ".gitattributes": GIT,
  ".gitmodules": GIT,
  ".nvmrc": { glyph: "brands/node-js", color: "#5fa04e" },
};

const IMAGE = /\.(png|jpg|jpeg|gif|webp|ico|bmp)$/i;
const ARCHIVE = /\.(zip|gz|tgz|rar|7z|tar)$/i;

/** The icon of a name; `languageOf` answers the language of a file name. */
export function chooseIcon(query: IconQuery, languageOf: (name: string) => string): IconChoice {
  if (query.folder) return { glyph: query.folder === "open" ? "regular/folder-open" : "regular/folder", color: MUTED };
  if (query.untitled) return { glyph: "regular/file", color: MUTED };
  const name = query.name ?? "";
  const lower = name.toLowerCase();
  if (lower in BY_NAME) return BY_NAME[lower];
  if (lower.startsWith(".env")) return { glyph: "regular/key", color: "#d4b14a" };
  if (IMAGE.test(name)) return { glyph: "regular/file-image", color: "#a074c4" };
  if (ARCHIVE.test(name)) return { glyph: "regular/file-zipper", color: "#a0a4ab" };
  const language = query.language || (name ? languageOf(name) : "plaintext");
  return BY_LANGUAGE[language] ?? BY_LANGUAGE.plaintext;
}
