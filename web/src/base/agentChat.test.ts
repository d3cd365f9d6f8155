import { describe, expect, it } from "vitest";
import { en, fill } from "../platform/texts";
import {
  allowedWithoutAsking,
  itemsOfQueues,
  normalizePermissionMode,
  numberedReply,
  promptAsText,
  queueActions,
  replyNumbers,
  type ChatItem,
  type QuestionItem,
} from "./agentChat";

const t = (key: string, values?: Record<string, unknown>) => fill(en[key] ?? key, values);

function question(over: Partial<QuestionItem> = {}): QuestionItem {
  return {
    id: "q",
    kind: "question",
    question: "Which one?",
    options: [{ label: "Red" }, { label: "Green", description: "the calm one" }, { label: "Blue" }],
    multiple: false,
    other: false,
    first: 1,
    picked: [],
    otherText: "",
    answer: null,
    closed: false,
    ...over,
  };
}
const actions = (first: number, closed = false): ChatItem => ({
  id: "a",
  kind: "actions",
  actions: [
    { label: "Run tests", prompt: "run the tests" },
    { label: "Commit", prompt: "commit it" },
  ],
  first,
  used: null,
  closed,
});

describe("numbers of a reply", () => {
  it.each([
    ["2", [2]],
    [" 1, 3 ", [1, 3]],
    ["1;3", [1, 3]],
    ["1 e 3", [1, 3]],
    ["1 AND 3", [1, 3]],
    ["4 4 2", [4, 2]],
    ["12", [12]],
    ["123", null],
    ["1, 3 please", null],
    ["", null],
    ["and", null],
    ["1,", null],
    ["-1", null],
  ])("%j gives %j", (text, numbers) => {
    expect(replyNumbers(text)).toEqual(numbers);
  });
});

describe("numberedReply", () => {
  it.each<[string, () => ChatItem[], string, string | null, string[] | null]>([
    ["one option of a single question", () => [question()], "2", "“Which one?” → Green", ["Green"]],
    ["two options when one is allowed", () => [question()], "1, 3", null, []],
    ["two options of a multiple question", () => [question({ multiple: true })], "1 and 3", "“Which one?” → Red; Blue", ["Red", "Blue"]],
    ["a number past the options", () => [question({ multiple: true })], "2 e 5", null, []],
    ["a closed question", () => [question({ closed: true })], "2", null, []],
    ["no open item", () => [], "2", null, null],
    ["text that is not numbers", () => [question()], "2 please", null, []],
    ["a button after the question's options", () => [question(), actions(4)], "5", "commit it", []],
    ["a number in neither", () => [question(), actions(4)], "6", null, []],
    ["a button alone", () => [actions(1)], "1", "run the tests", null],
    ["a closed button set", () => [actions(1, true)], "1", null, null],
    ["two buttons at once", () => [actions(1)], "1 2", null, null],
  ])("%s", (_name, make, text, reply, picked) => {
    const items = make();
    expect(numberedReply(items, text, t)).toBe(reply);
    const q = items.find((i) => i.kind === "question") as QuestionItem | undefined;
    if (picked) expect(q?.picked).toEqual(picked);
    const a = items.find((i) => i.kind === "actions");
    if (a && a.kind === "actions") expect(a.used).toBe(reply && !reply.startsWith("“") ? a.actions.find((x) => x.prompt === reply)!.label : null);
  });
});

describe("promptAsText", () => {
  it.each([
    [false, false, "Reply with the option number."],
    [false, true, "Reply with the option number or write another answer."],
    [true, false, "Reply with the option numbers (e.g. 1, 3)."],
    [true, true, "Reply with the option numbers (e.g. 1, 3) or write another answer."],
  ])("a question (multiple %s, other %s)", (multiple, other, hint) => {
    expect(promptAsText(question({ multiple, other }), t)).toBe(
      `❓ **Which one?**\n\n1. **Red**\n2. **Green** — the calm one\n3. **Blue**\n\n_${hint}_`,
    );
  });

  it("an action set numbered from its first", () => {
    expect(promptAsText(actions(4), t)).toBe("**Suggested actions**\n\n4. Run tests\n5. Commit\n\n_Reply with the number to choose._");
  });

  it("other kinds give null", () => {
    expect(promptAsText({ id: "n", kind: "notice", level: "info", text: "x" }, t)).toBeNull();
  });
});

describe("the quick-action queue", () => {
  const a = (label: string, prompt = label.toLowerCase()) => ({ label, prompt });

  it.each([
    ["five offered keep the last four", [], [a("A"), a("B"), a("C"), a("D"), a("E")], ["B", "C", "D", "E"]],
    ["a label already queued moves to the end", [a("A"), a("B"), a("C")], [a("A", "again")], ["B", "C", "A"]],
    ["a full queue takes a new one at the end", [a("A"), a("B"), a("C"), a("D")], [a("E")], ["B", "C", "D", "E"]],
  ])("%s", (_name, queue, offered, labels) => {
    expect(queueActions(queue, offered).map((x) => x.label)).toEqual(labels);
  });

  it("the replaced action keeps the new prompt", () => {
    expect(queueActions([a("A")], [a("A", "again")])).toEqual([{ label: "A", prompt: "again" }]);
  });

  it("a question of three options numbers two buttons 4 and 5", () => {
    let n = 0;
    const items = itemsOfQueues({ question: "Q", options: [{ label: "x" }, { label: "y" }, { label: "z" }], multiple: false, other: true }, [a("A"), a("B")], () => `i${++n}`);
    expect(items.map((i) => [i.kind, "first" in i ? i.first : null])).toEqual([
      ["question", 1],
      ["actions", 4],
    ]);
  });

  it("buttons alone start at 1 and nothing queued gives no item", () => {
    const id = () => "i";
    expect(itemsOfQueues(null, [a("A")], id).map((i) => (i.kind === "actions" ? i.first : 0))).toEqual([1]);
    expect(itemsOfQueues(null, [], id)).toEqual([]);
  });
});

describe("permission shortcuts", () => {
  it.each([
    ["read_file", "kiv", [], false],
    ["read_file", "ask", [], false],
    ["read_file", "all", [], true],
    ["read_file", "kiv", ["read_file"], true],
    ["write_file", "kiv", ["read_file"], false],
    ["offer_actions", "ask", [], true],
    ["ask_user", "ask", [], true],
    ["mcp__kiv-code__ask_user", "ask", [], true],
    ["mcp__kiv-code__offer_actions", "kiv", [], true],
    ["my_ask_user", "ask", [], false],
    ["mcp__kiv-code__run_command", "kiv", [], false],
  ] as const)("%s in mode %s with %j always allowed: %s", (name, mode, always, allowed) => {
    expect(allowedWithoutAsking(name, mode, new Set(always))).toBe(allowed);
  });

  it.each([
    ["ask", "ask"],
    ["kiv", "kiv"],
    ["all", "all"],
    ["ALL", "kiv"],
    [undefined, "kiv"],
    [3, "kiv"],
  ])("the stored mode %j reads as %s", (value, mode) => {
    expect(normalizePermissionMode(value)).toBe(mode);
  });
});
