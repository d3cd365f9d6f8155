/**
 * The pictures behind the glyph names: brand logos from Font Awesome's free brands set
 * (drawn from their own path data), our own TypeScript mark, and lucide line icons for
 * the general glyphs.
 */
import type { Component } from "vue";
import {
  faCss3Alt,
  faDocker,
  faGitAlt,
  faGolang,
  faHtml5,
  faJava,
  faLaravel,
  faLess,
  faMarkdown,
  faNodeJs,
  faNpm,
  faPhp,
  faPython,
  faReact,
  faRust,
  faSass,
  faSquareJs,
  faVuejs,
  faWindows,
} from "@fortawesome/free-brands-svg-icons";
import {
  Braces,
  Cog,
  Database,
  File,
  FileArchive,
  FileCode,
  FileDiff,
  FileImage,
  FileSpreadsheet,
  FileText,
  Folder,
  FolderOpen,
  KeyRound,
  ScrollText,
  Settings,
  SquareTerminal,
} from "lucide-vue-next";

export type Glyph = { kind: "path"; width: number; height: number; d: string; evenOdd?: boolean } | { kind: "line"; component: Component };

type FaIcon = { icon: [number, number, unknown, unknown, string | string[]] };

function brand(icon: FaIcon): Glyph {
  const [width, height, , , data] = icon.icon;
  return { kind: "path", width, height, d: Array.isArray(data) ? data.join(" ") : data };
}

// A rounded square with the letters T and S cut out (even-odd fill).
const TYPESCRIPT =
  "M40 32h368a40 40 0 0 1 40 40v368a40 40 0 0 1-40 40H40a40 40 0 0 1-40-40V72a40 40 0 0 1 40-40z" +
  "M112 250v40h52v140h42V290h52v-40z" +
  "M402 250H282v112h82v30h-82v38h120V322h-82v-34h82z";

const line = (component: Component): Glyph => ({ kind: "line", component });

export const GLYPHS: Record<string, Glyph> = {
  "brands/php": brand(faPhp),
  "brands/laravel": brand(faLaravel),
  "brands/html5": brand(faHtml5),
  "brands/css3-alt": brand(faCss3Alt),
  "brands/sass": brand(faSass),
  "brands/less": brand(faLess),
  "brands/square-js": brand(faSquareJs),
  "brands/react": brand(faReact),
  "brands/typescript": { kind: "path", width: 448, height: 512, d: TYPESCRIPT, evenOdd: true },
  "brands/vuejs": brand(faVuejs),
  "brands/markdown": brand(faMarkdown),
  "brands/python": brand(faPython),
  "brands/windows": brand(faWindows),
  "brands/docker": brand(faDocker),
  "brands/golang": brand(faGolang),
  "brands/rust": brand(faRust),
  "brands/java": brand(faJava),
  "brands/npm": brand(faNpm),
  "brands/git-alt": brand(faGitAlt),
  "brands/node-js": brand(faNodeJs),
  "regular/gears": line(Cog),
  "regular/gear": line(Settings),
  "regular/brackets-curly": line(Braces),
  "regular/scroll": line(ScrollText),
  "regular/file-csv": line(FileSpreadsheet),
  "regular/folder-open": line(FolderOpen),
  "regular/folder": line(Folder),
  "regular/terminal": line(SquareTerminal),
  "regular/key": line(KeyRound),
  "regular/zova-compare": line(FileDiff),
  "regular/file-zova": line(FileCode),
  "regular/file-lines": line(FileText),
  "regular/file": line(File),
  "regular/file-image": line(FileImage),
  "regular/file-zipper": line(FileArchive),
  "duotone/database": line(Database),
};

/** The glyph of a name; a name missing from the table draws the plain file. */
export function glyphOf(name: string): Glyph {
  return GLYPHS[name] ?? GLYPHS["regular/file"];
}
