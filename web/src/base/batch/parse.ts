/**
 * A batch's text as steps: one step per command (multi-line shell constructs kept
 * together), with the "#kiv" directives before it, the if-blocks and loops around it and
 * every directive that could not be read. Pure.
 */
import { classifyCommand, type AttentionFlag } from "./classify";
import { batchRefusals, type PlaceWhy } from "./shellFill";
import {
  foldWord,
  isProblem,
  isReservedName,
  NAME,
  parseCondition,
  parseRepeatOptions,
  parseValueList,
  PLACEHOLDER,
  unquote,
  type BatchCondition,
  type ProblemCode,
} from "./conditions";

export interface BatchProblem {
  line: number;
  zova: ProblemCode;
  detail: string;
  /** For "unsafePlace": why the placeholder named by `detail` cannot be filled, and the command or construct that says so. */
  why?: PlaceWhy;
  about?: string;
}

export interface RepeatRule {
  cond: BatchCondition;
  until: boolean;
  every: number;
  timeout: number | null;
  tries: number | null;
}

export interface BlockRef {
  id: number;
  cond: BatchCondition;
  branch: "then" | "else";
  depth: number;
}

export interface LoopRef {
  id: number;
  item: string;
  /** A saved result's name, or empty for a written list. */
  list: string;
  values: string[] | null;
  save: string | null;
  depth: number;
}

export interface BatchStep {
  text: string;
  lines: number;
  from: number;
  attention: AttentionFlag[];
  about: string;
  when: BatchCondition[];
  stopIf: BatchCondition[];
  save: string | null;
  stopOnFail: boolean;
  confirm: string | null;
  repeat: RepeatRule | null;
  problems: BatchProblem[];
  blocks: BlockRef[];
  loops: LoopRef[];
  /** The directive lines as written since the step before, and, on the last step, those after it: what a run log gives back. */
  head: string[];
  after: string[];
}

// ---- shell completeness

const HEREDOC = /^<<(-?)[ \t]*(['"]?)([A-Za-z_][A-Za-z0-9_.-]*)\2/;

/** Whether the joined lines still need more: an open quote, a pending here-document, an open parenthesis or a continuation at the end. */
export function shellContinuation(text: string): boolean {
  const lines = text.split("\n");
  let quote: "'" | '"' | null = null;
  let parens = 0;
  const pending: { word: string; strip: boolean }[] = [];
  for (const line of lines) {
    if (pending.length > 0 && quote === null) {
      const body = pending[0].strip ? line.replace(/^\t+/, "") : line;
      if (body === pending[0].word) pending.shift();
      continue;
    }
    for (let i = 0; i < line.length; i++) {
      const c = line[i];
      if (quote === "'") {
        if (c === "'") quote = null;
        continue;
      }
      if (c === "\\") {
        i++;
        continue;
      }
      if (quote === '"') {
        if (c === '"') quote = null;
        continue;
      }
      if (c === "'" || c === '"') quote = c;
      else if (c === "(") parens++;
      else if (c === ")") parens = Math.max(0, parens - 1);
      else if (c === "#" && (i === 0 || /\s/.test(line[i - 1]))) break;
      else if (c === "<" && line[i + 1] === "<" && line[i + 2] !== "<") {
        const m = line.slice(i).match(HEREDOC);
        if (m) {
          pending.push({ word: m[3], strip: m[1] === "-" });
          i += m[0].length - 1;
        } else i++;
      }
    }
  }
  if (quote !== null || pending.length > 0 || parens > 0) return true;
  const last = lines[lines.length - 1];
  const slashes = last.match(/(\\+)$/);
  if (slashes && slashes[1].length % 2 === 1) return true;
  return /(&&|\|\||\|)\s*$/.test(last);
}

/** The open shell blocks (if, case, loops, functions, braces) of the text; the command is complete at 0 or below. */
export function shellBlockDepth(text: string): number {
  const unquoted = text.replace(/'[^']*'|"(?:\\.|[^"\\])*"/g, "''");
  let depth = 0;
  for (const line of unquoted.split("\n")) {
    for (const raw of line.split(/;|&&|\|\||\||\b(?:then|do|else)\b/)) {
      const piece = raw.trim();
      if (piece === "") continue;
      const first = piece.split(/\s+/)[0];
      if (["if", "case", "for", "while", "until", "select"].includes(first)) depth++;
      else if (["fi", "esac", "done"].includes(first)) depth--;
      else if (/^[A-Za-z_][\w.-]*\s*\(\)\s*\{$/.test(piece) || piece === "{") depth++;
      else if (piece === "}") depth--;
    }
  }
  return depth;
}

function incomplete(text: string): boolean {
  return shellContinuation(text) || shellBlockDepth(text) > 0;
}

// ---- directives

type Directive =
  | { kind: "if"; cond: BatchCondition }
  | { kind: "ifBlock"; cond: BatchCondition; problem: BatchProblem | null }
  | { kind: "else" }
  | { kind: "end" }
  | { kind: "stopIf"; cond: BatchCondition }
  | { kind: "stopOnFail" }
  | { kind: "stopOnError" }
  | { kind: "continueOnError" }
  | { kind: "save"; name: string }
  | { kind: "confirm"; question: string }
  | { kind: "foreach"; item: string | null; list: string; values: string[] | null; save: string | null; problems: BatchProblem[] }
  | { kind: "repeat"; rule: RepeatRule }
  | { kind: "problem"; problem: BatchProblem };

const WORDS: Record<string, string> = {};
const word = (kind: string, list: string) => list.split(" ").forEach((w) => (WORDS[w] = kind));
word("if", "se if so-se");
word("else", "else senao");
word("end", "end endif end-if fi fim fim-se");
word("stop", "pare parar stop");
word("stopOnFail", "pare-se-falhar parar-se-falhar stop-on-fail stop-if-failed");
word("stopOnError", "pare-em-erro parar-em-erro stop-on-error");
word("continueOnError", "continue-em-erro siga-em-erro continue-on-error");
word("save", "guarde guardar salve save keep");
word("confirm", "confirme confirmar pergunte perguntar confirm ask");
word("foreach", "foreach for for-each para para-cada");
word("until", "until ate");
word("while", "while enquanto");

/** The directive prefix: "#kiv" at the start after white space, any case, then a word boundary. */
export const DIRECTIVE = /^\s*#kiv\b/i;

const EMPTY_CONDITION: BatchCondition = { text: "", name: "", field: "zova", op: "ok", value: "" };

/** One directive line (with its line number and the names known so far) as a directive, or a problem. */
export function parseDirective(line: string, lineNo: number, known: ReadonlySet<string>): Directive {
  const body = line.replace(DIRECTIVE, "").replace(/^:/, "").trim();
  const problem = (zova: ProblemCode, detail: string): Directive => ({ kind: "problem", problem: { line: lineNo, zova, detail } });
  const m = body.match(/^(\S+)\s*(.*)$/s);
  if (!m) return problem("unknown", body);
  const directiveWord = m[1];
  let argument = m[2].trim();
  const kind = WORDS[foldWord(directiveWord)];
  const condition = (text: string): BatchCondition | BatchProblem => {
    const c = parseCondition(text, known);
    return isProblem(c) ? { line: lineNo, zova: c.zova, detail: c.detail } : c;
  };
  switch (kind) {
    case "if": {
      const block = foldWord(argument).match(/\s(then|entao)$/);
      if (block) {
        const c = condition(argument.slice(0, argument.length - block[1].length).trim());
        return "zova" in c && "line" in c ? { kind: "ifBlock", cond: EMPTY_CONDITION, problem: c } : { kind: "ifBlock", cond: c as BatchCondition, problem: null };
      }
      const c = condition(argument);
      return "line" in c ? { kind: "problem", problem: c } : { kind: "if", cond: c };
    }
    case "else":
      return argument === "" ? { kind: "else" } : problem("unknown", directiveWord);
    case "end":
      return argument === "" || ["if", "se"].includes(foldWord(argument)) ? { kind: "end" } : problem("unknown", directiveWord);
    case "stop": {
      const s = argument.match(/^(\S+)\s+(.+)$/s);
      if (!s || !["se", "if"].includes(foldWord(s[1]))) return problem("unknown", body);
      const c = condition(s[2]);
      return "line" in c ? { kind: "problem", problem: c } : { kind: "stopIf", cond: c };
    }
    case "stopOnFail":
      return { kind: "stopOnFail" };
    case "stopOnError":
      return { kind: "stopOnError" };
    case "continueOnError":
      return { kind: "continueOnError" };
    case "save":
      if (!NAME.test(argument) || isReservedName(argument)) return problem("badName", argument);
      return { kind: "save", name: argument };
    case "confirm":
      return { kind: "confirm", question: unquote(argument) };
    case "foreach": {
      const each = argument.match(/^(\S+)\s+(.*)$/s);
      if (each && ["each", "cada"].includes(foldWord(each[1]))) argument = each[2].trim();
      const f = argument.match(/^([A-Za-z_][A-Za-z0-9_-]*)\s+(?:in|em|de)\s+(.+?)(?:\s+(?:save|guarde|guardar|keep)\s+(\S+))?\s*;?$/s);
      if (!f) {
        const item = argument.match(/^([A-Za-z_][A-Za-z0-9_-]*)(?:\s|$)/)?.[1] ?? null;
        return { kind: "foreach", item, list: "", values: [], save: null, problems: [{ line: lineNo, zova: "loop", detail: body }] };
      }
      const problems: BatchProblem[] = [];
      const item = f[1];
      if (isReservedName(item)) problems.push({ line: lineNo, zova: "badName", detail: item });
      const save = f[3] ?? null;
      if (save !== null && (!NAME.test(save) || isReservedName(save))) problems.push({ line: lineNo, zova: "badName", detail: save });
      const listText = f[2].trim();
      if (NAME.test(listText)) {
        if (!known.has(listText.toLowerCase())) problems.push({ line: lineNo, zova: "unknownName", detail: listText });
        return { kind: "foreach", item, list: listText, values: null, save, problems };
      }
      const values = parseValueList(listText);
      if (values.length === 0) problems.push({ line: lineNo, zova: "loop", detail: body });
      return { kind: "foreach", item, list: "", values, save, problems };
    }
    case "until":
    case "while": {
      const o = parseRepeatOptions(argument);
      const c = condition(o.rest);
      if ("line" in c) return { kind: "problem", problem: c };
      return { kind: "repeat", rule: { cond: c, until: kind === "until", every: o.every, timeout: o.timeout, tries: o.tries } };
    }
    default:
      return problem("unknown", directiveWord);
  }
}

// ---- the steps

interface Pending {
  when: BatchCondition[];
  stopIf: BatchCondition[];
  save: string | null;
  confirm: string | null;
  repeat: RepeatRule | null;
  problems: BatchProblem[];
  stopOnFail: boolean;
}

const freshPending = (): Pending => ({ when: [], stopIf: [], save: null, confirm: null, repeat: null, problems: [], stopOnFail: false });

type Open =
  | { type: "block"; id: number; cond: BatchCondition; branch: "then" | "else"; depth: number; line: number }
  | { type: "loop"; id: number; item: string; list: string; values: string[] | null; save: string | null; depth: number; line: number };

const FENCE = /^\s*(```|~~~)/;

/** The steps of a batch text; `rootPrompt` goes to the classifier (the terminal's prompt ends with "#"). */
export function parseBatch(text: string, rootPrompt = false): BatchStep[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const steps: BatchStep[] = [];
  const stack: Open[] = [];
  const known = new Set<string>();
  let pending = freshPending();
  let nextId = 1;
  let sticky = false;
  let head: string[] = [];

  for (let i = 0; i < lines.length; i++) {
    const lineNo = i + 1;
    const line = lines[i];
    if (FENCE.test(line)) continue;
    if (DIRECTIVE.test(line)) {
      head.push(line.trim());
      const d = parseDirective(line, lineNo, known);
      switch (d.kind) {
        case "problem":
          pending.problems.push(d.problem);
          break;
        case "if":
          pending.when.push(d.cond);
          break;
        case "ifBlock":
          if (d.problem) pending.problems.push(d.problem);
          stack.push({ type: "block", id: nextId++, cond: d.cond, branch: "then", depth: stack.length, line: lineNo });
          break;
        case "else": {
          const top = stack[stack.length - 1];
          if (!top || top.type !== "block" || top.branch === "else") pending.problems.push({ line: lineNo, zova: "stray", detail: line.trim() });
          else top.branch = "else";
          break;
        }
        case "end": {
          const top = stack.pop();
          if (!top) pending.problems.push({ line: lineNo, zova: "stray", detail: line.trim() });
          else if (top.type === "loop" && top.save) known.add(top.save.toLowerCase());
          break;
        }
        case "stopIf":
          pending.stopIf.push(d.cond);
          break;
        case "stopOnFail":
          pending.stopOnFail = true;
          break;
        case "stopOnError":
          sticky = true;
          break;
        case "continueOnError":
          sticky = false;
          break;
        case "save":
          pending.save = d.name;
          break;
        case "confirm":
          pending.confirm = d.question;
          break;
        case "repeat":
          pending.repeat = d.rule;
          break;
        case "foreach":
          pending.problems.push(...d.problems);
          if (d.item !== null) {
            known.add(d.item.toLowerCase());
            stack.push({ type: "loop", id: nextId++, item: d.item, list: d.list, values: d.values, save: d.save, depth: stack.length, line: lineNo });
          }
          break;
      }
      continue;
    }
    const command = line.replace(/^\s*\$\s+/, "");
    if (command.trim() === "" || /^\s*#/.test(command)) continue;
    let joined = command;
    const from = lineNo;
    while (incomplete(joined) && i + 1 < lines.length) {
      i++;
      joined += `\n${lines[i]}`;
    }
    const stepText = joined.replace(/\s+$/, "");
    const { attention, about } = classifyCommand(stepText, rootPrompt);
    const problems = [...pending.problems];
    for (const m of stepText.matchAll(PLACEHOLDER)) {
      if (!known.has(m[1].toLowerCase())) problems.push({ line: from, zova: "unknownName", detail: m[1] });
    }
    steps.push({
      text: stepText,
      lines: stepText.split("\n").length,
      from,
      attention,
      about,
      when: pending.when,
      stopIf: pending.stopIf,
      save: pending.save,
      stopOnFail: pending.stopOnFail || sticky,
      confirm: pending.confirm,
      repeat: pending.repeat,
      problems,
      blocks: stack.filter((o) => o.type === "block").map((o) => ({ id: o.id, cond: (o as { cond: BatchCondition }).cond, branch: (o as { branch: "then" | "else" }).branch, depth: o.depth })),
      loops: stack
        .filter((o): o is Extract<Open, { type: "loop" }> => o.type === "loop")
        .map((o) => ({ id: o.id, item: o.item, list: o.list, values: o.values, save: o.save, depth: o.depth })),
      head,
      after: [],
    });
    if (pending.save) known.add(pending.save.toLowerCase());
    pending = freshPending();
    head = [];
  }
  if (steps.length > 0) steps[steps.length - 1].after = head;

  const tail: BatchProblem[] = [...pending.problems];
  if (pending.when.length > 0 || pending.stopIf.length > 0 || pending.save !== null || pending.confirm !== null)
    tail.push({ line: lines.length, zova: "noCommand", detail: "" });
  for (const o of stack) {
    if (o.type === "block") tail.push({ line: o.line, zova: "unclosed", detail: o.cond.text });
    else tail.push({ line: o.line, zova: "unclosedLoop", detail: o.item });
  }
  // Where a value may go depends on the whole batch (a variable may be evaluated by a later step).
  for (const { step, refusal: r } of batchRefusals(steps, "posix"))
    steps[step].problems.push({ line: steps[step].from + r.line, zova: "unsafePlace", detail: r.name, why: r.why, about: r.about });
  if (steps.length > 0 && tail.length > 0) steps[steps.length - 1].problems.push(...tail);
  return steps;
}

/** Every problem of the steps, in line order. */
export function batchProblems(steps: readonly BatchStep[]): BatchProblem[] {
  return steps.flatMap((s) => s.problems).sort((a, b) => a.line - b.line);
}
