// Runs sql-language-server on standard input and output with its syntax check replaced by one
// that knows the file's dialect: SQLite, PostgreSQL and MySQL dumps say theirs in their first
// lines, and a statement is marked only where that dialect's parser rejects it. A file that
// names no dialect gets a mark only where all three reject the statement.
import path from "node:path";
import process from "node:process";
import { createRequire } from "node:module";

const runtime = process.argv[2];
if (!runtime) {
  process.stderr.write("usage: sql-lsp.mjs RUNTIME-FOLDER\n");
  process.exit(2);
}
const require = createRequire(path.join(runtime, "package.json"));
const server = path.dirname(require.resolve("sql-language-server"));
const diagnostics = require(path.join(server, "createDiagnostics.js"));
const cache = require(path.join(server, "cache.js")).default;
const { Parser } = require("node-sql-parser");

// Bounds of one check: past them the rest of the file is left unmarked.
const kMaxText = 16 * 1024 * 1024;
const kMaxStatement = 1024 * 1024;
const kMaxMarks = 100;
const kMaxMilliseconds = 3000;

const kDialects = ["sqlite", "postgresql", "mysql"];

/** The dialect a dump's header names, or null. */
function dialectOf(text) {
  const head = text.slice(0, 4096);
  if (/^-- PostgreSQL database dump/m.test(head)) return "postgresql";
  if (/^-- (MySQL|MariaDB) dump/m.test(head) || /^\/\*!40101 /m.test(head)) return "mysql";
  if (/^PRAGMA foreign_keys=OFF;\s*BEGIN TRANSACTION;/m.test(head)) return "sqlite";
  return null;
}

// Statements each dialect's parser knows well; any other kind (transaction framing, PRAGMA, COPY,
// functions, grants, and PostgreSQL's own table syntax: identity columns, enum types) is left
// unmarked rather than marked on a guess. A file that names no dialect gets the narrowest list.
const kData = "SELECT|WITH|INSERT|UPDATE|DELETE";
const kSchema = "REPLACE|DROP|TRUNCATE|SET|ALTER\\s+TABLE|CREATE\\s+(UNIQUE\\s+INDEX|INDEX|TABLE|VIEW|TEMP(ORARY)?\\s+TABLE)";
const kChecked = {
  sqlite: new RegExp(`^(${kData}|${kSchema})\\b`, "i"),
  mysql: new RegExp(`^(${kData}|${kSchema}|LOCK\\s+TABLES|UNLOCK\\s+TABLES)\\b`, "i"),
  postgresql: new RegExp(`^(${kData})\\b`, "i"),
};

/** The statements of `text` as [start offset, text], the dump's COPY data and comments left out. */
function statements(text, dialect) {
  const list = [];
  const n = text.length;
  let i = 0;
  let start = -1;
  const end = (at) => {
    if (start >= 0) list.push([start, text.slice(start, at)]);
    start = -1;
  };
  while (i < n) {
    const c = text[i];
    const next = text[i + 1];
    if (c === "-" && next === "-") {
      const eol = text.indexOf("\n", i);
      i = eol < 0 ? n : eol + 1;
    } else if (c === "/" && next === "*") {
      const close = text.indexOf("*/", i + 2);
      i = close < 0 ? n : close + 2;
    } else if (c === "'" || c === '"' || c === "`") {
      if (start < 0) start = i;
      // MySQL's strings and PostgreSQL's E'…' ones take backslash escapes.
      const escapes = c === "'" && (dialect === "mysql" || /(^|[^\w$])[Ee]$/.test(text.slice(Math.max(0, i - 2), i)));
      let j = i + 1;
      while (j < n) {
        if (text[j] === "\\" && escapes) j += 2;
        else if (text[j] === c && text[j + 1] === c) j += 2;
        else if (text[j] === c) break;
        else j++;
      }
      i = j + 1;
    } else if (c === "$" && dialect !== "mysql" && /^\$[A-Za-z_]*\$/.test(text.slice(i, i + 64))) {
      if (start < 0) start = i;
      const tag = /^\$[A-Za-z_]*\$/.exec(text.slice(i, i + 64))[0];
      const close = text.indexOf(tag, i + tag.length);
      i = close < 0 ? n : close + tag.length;
    } else if (c === ";") {
      const body = start >= 0 ? text.slice(start, i) : "";
      // A trigger's body holds statements of its own up to its END.
      if (/^CREATE\s+(TEMP\w*\s+)?TRIGGER\b/i.test(body) && !/\bEND\s*$/i.test(body)) {
        i++;
        continue;
      }
      end(i + 1);
      i++;
      if (/^COPY\b[\s\S]*\bFROM\s+stdin$/i.test(body)) {
        const data = text.indexOf("\n\\.", i);
        i = data < 0 ? n : data + 3;
      }
    } else {
      if (start < 0 && !/\s/.test(c)) start = i;
      i++;
    }
  }
  end(n);
  return list;
}

/** The syntax errors of `text` as [offset, length, message], most `kMaxMarks`. */
function syntaxErrors(text, { now = Date.now } = {}) {
  if (text.length > kMaxText) return [];
  const dialect = dialectOf(text);
  const parser = new Parser();
  const errors = [];
  const deadline = now() + kMaxMilliseconds;
  for (const [offset, statement] of statements(text, dialect)) {
    if (errors.length >= kMaxMarks || now() > deadline) break;
    if (statement.length > kMaxStatement || !kChecked[dialect ?? "postgresql"].test(statement)) continue;
    let first = null;
    for (const database of dialect ? [dialect] : kDialects) {
      try {
        parser.astify(statement, { database });
        first = null;
        break;
      } catch (e) {
        if (e?.name !== "SyntaxError" || !e.location) {
          first = null;
          break;
        }
        first ??= e;
      }
    }
    if (first) errors.push([offset + first.location.start.offset, Math.max(1, first.location.end.offset - first.location.start.offset), first.message]);
  }
  return errors;
}

function positionOf(lineStarts, offset) {
  let low = 0;
  let high = lineStarts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (lineStarts[mid] <= offset) low = mid;
    else high = mid - 1;
  }
  return { line: low, character: offset - lineStarts[low] };
}

diagnostics.default = (uri, text) => {
  cache.setLintCache(uri, []);
  const lineStarts = [0];
  for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) lineStarts.push(i + 1);
  return {
    uri,
    diagnostics: syntaxErrors(text).map(([offset, length, message]) => ({
      range: { start: positionOf(lineStarts, offset), end: positionOf(lineStarts, offset + length) },
      message,
      severity: 1,
      source: "sql",
      relatedInformation: [],
    })),
  };
};

require(path.join(server, "createServer.js")).createServer({ method: "stdio", debug: false });
