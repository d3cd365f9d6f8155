import { describe, expect, it } from "vitest";
import {
  evaluateCondition,
  foldWord,
  parseCondition,
  parseRepeatOptions,
  parseValueList,
  substituteNames,
  type BatchCondition,
  type SavedResult,
} from "./conditions";
import { batchProblems, parseBatch, shellBlockDepth, shellContinuation } from "./parse";

const codes = (text: string) => batchProblems(parseBatch(text)).map((p) => [p.line, p.zova, p.detail]);

describe("directives", () => {
  it("reads words in capitals and with accents like their plain forms", () => {
    const steps = parseBatch("#KIV guarde x\nls\n#kiv Se x.Código = 0 Então\necho a\n#kiv senão\necho b\n#kiv FIM\n#kiv se saída contém ok\necho c");
    expect(batchProblems(steps)).toEqual([]);
    expect(steps.map((s) => [s.text, s.blocks.map((b) => b.branch), s.when.map((w) => w.op)])).toEqual([
      ["ls", [], []],
      ["echo a", ["then"], []],
      ["echo b", ["else"], []],
      ["echo c", [], ["contains"]],
    ]);
    expect(steps[1].blocks[0].cond).toMatchObject({ name: "x", field: "zova", op: "=", value: "0" });
  });

  it("takes a plain comment and a longer word for no directive", () => {
    expect(parseBatch("# kiv save x\n#kivsave x\necho a").map((s) => [s.text, s.save])).toEqual([["echo a", null]]);
    expect(parseBatch("#kiv: save x\necho a")[0].save).toBe("x");
  });

  it.each([
    ["#kiv frobnicate\nls", [[1, "unknown", "frobnicate"]]],
    ["#kiv save code\nls", [[1, "badName", "code"]]],
    ["#kiv save 1x\nls", [[1, "badName", "1x"]]],
    ["#kiv save saída\nls", [[1, "badName", "saída"]]],
    ["#kiv if output > abc\nls", [[1, "notNumber", "abc"]]],
    ["#kiv if nope = 1 then\nls\n#kiv end", [[1, "unknownName", "nope"]]],
    ["#kiv if output wibble\nls", [[1, "condition", "output wibble"]]],
    ["ls\n#kiv end", [[2, "stray", "#kiv end"]]],
    ["ls\n#kiv else", [[2, "stray", "#kiv else"]]],
    ["#kiv if ok then\nls", [[1, "unclosed", "ok"]]],
    ["#kiv foreach h in [a, b]\nls", [[1, "unclosedLoop", "h"]]],
    ["ls\n#kiv save x", [[2, "noCommand", ""]]],
    ["#kiv foreach h in hosts\nls {{h}}\n#kiv end", [[1, "unknownName", "hosts"]]],
    ["#kiv foreach h\nls\n#kiv end", [[1, "loop", "foreach h"]]],
    ["#kiv foreach h in []\nls\n#kiv end", [[1, "loop", "foreach h in []"]]],
    ["echo {{missing.count}}", [[1, "unknownName", "missing"]]],
    ["#kiv stop when ok\nls", [[1, "unknown", "stop when ok"]]],
  ])("%j reports %j", (text, problems) => {
    expect(codes(text)).toEqual(problems);
  });

  it("drops everything of a batch made only of directives", () => {
    expect(parseBatch("#kiv save x\n#kiv if ok")).toEqual([]);
  });

  it("accepts a placeholder with a suffix on a saved name and a loop over a saved list", () => {
    const steps = parseBatch("#kiv save hosts\ncat hosts.txt\necho {{hosts.count}}\n#kiv for each h in hosts save pinged\nping -c1 {{h}}\n#kiv end\necho {{pinged}}");
    expect(batchProblems(steps)).toEqual([]);
    expect(steps[2].loops).toEqual([{ id: 1, item: "h", list: "hosts", values: null, save: "pinged", depth: 0 }]);
  });

  it("keeps the sticky stop-on-error until continue-on-error", () => {
    const steps = parseBatch("a\n#kiv stop-on-error\nb\nc\n#kiv continue-on-error\nd\n#kiv pare-se-falhar\ne");
    expect(steps.map((s) => s.stopOnFail)).toEqual([false, true, true, false, true]);
  });

  it("reads a confirm question without its quotes, and a copied prompt off a command", () => {
    const steps = parseBatch("#kiv confirm 'Deploy now?'\n$ make deploy\n#kiv ask\nmake clean");
    expect(steps.map((s) => [s.text, s.confirm])).toEqual([
      ["make deploy", "Deploy now?"],
      ["make clean", ""],
    ]);
  });

  it("keeps each step's directive lines as written, the ones after the last step apart, and no comment or fence", () => {
    const steps = parseBatch("```sh\n#kiv foreach h in a, b\n  #KIV Se ok\n# a comment\necho {{h}}\n#kiv end\n#kiv stop-on-error\ncat <<EOF\n#kiv save x\nEOF\n#kiv fim\n```");
    expect(steps.map((s) => [s.head, s.after])).toEqual([
      [["#kiv foreach h in a, b", "#KIV Se ok"], []],
      [["#kiv end", "#kiv stop-on-error"], ["#kiv fim"]],
    ]);
  });
});

describe("multi-line commands", () => {
  it.each([
    ["a here-document", "cat <<EOF > x\n#kiv save y\nline $HOME\nEOF\necho next", ["cat <<EOF > x\n#kiv save y\nline $HOME\nEOF", "echo next"]],
    ["a quoted here-document with tabs", "cat <<-'END'\n\tbody\n\tEND\nls", ["cat <<-'END'\n\tbody\n\tEND", "ls"]],
    ["a for loop", "for f in *; do\n  echo $f\ndone\nls", ["for f in *; do\n  echo $f\ndone", "ls"]],
    ["a backslash", "apt install \\\n  nginx\nls", ["apt install \\\n  nginx", "ls"]],
    ["an open substitution", "x=$(\n  date\n)\nls", ["x=$(\n  date\n)", "ls"]],
    ["an open quote", "echo 'a\nb'\nls", ["echo 'a\nb'", "ls"]],
    ["a pipe at the end", "ls |\n  wc -l\nls", ["ls |\n  wc -l", "ls"]],
    ["a function", "f() {\n  echo 1\n}\nf", ["f() {\n  echo 1\n}", "f"]],
    ["a fence", "```bash\nls\n```", ["ls"]],
  ])("keeps %s together", (_, text, steps) => {
    expect(parseBatch(text).map((s) => s.text)).toEqual(steps);
  });

  it("counts shell blocks and continuations", () => {
    expect(shellBlockDepth("if true; then")).toBe(1);
    expect(shellBlockDepth("if true; then echo 'fi'; fi")).toBe(0);
    expect(shellContinuation("echo a # it's")).toBe(false);
    expect(shellContinuation("echo a \\\\")).toBe(false);
  });
});

describe("repeat options", () => {
  it.each([
    ["ok every 2s tries 5", { rest: "ok", every: 2000, timeout: null, tries: 5 }],
    ["ok", { rest: "ok", every: 3000, timeout: 600000, tries: null }],
    ["ok every 0.1s", { rest: "ok", every: 200, timeout: 600000, tries: null }],
    ["output contains up timeout 2 min; a cada 500ms", { rest: "output contains up", every: 500, timeout: 120000, tries: null }],
    ["ok tentativas 3 intervalo 1,5 seg;", { rest: "ok", every: 1500, timeout: null, tries: 3 }],
    ["ok limit 1h tries 2", { rest: "ok", every: 3000, timeout: 3600000, tries: 2 }],
  ])("%s", (text, options) => {
    expect(parseRepeatOptions(text)).toEqual(options);
  });

  it("gives until and while their rules", () => {
    const [a, b] = parseBatch("#kiv until output contains ready every 2s tries 5\ncurl x\n#kiv enquanto falhou\ncurl y");
    expect(a.repeat).toMatchObject({ until: true, every: 2000, tries: 5, timeout: null, cond: { op: "contains", value: "ready" } });
    expect(b.repeat).toMatchObject({ until: false, every: 3000, timeout: 600000, cond: { op: "failed" } });
  });
});

describe("value lists", () => {
  it.each([
    ["1..3", ["1", "2", "3"]],
    ["3..1", ["3", "2", "1"]],
    ["-1..1", ["-1", "0", "1"]],
    ["1..1000", ["1..1000"]],
    ["[a, 'b c', '']", ["a", "b c"]],
    ['(x "y z")', ["x", "y z"]],
    ["a,b,,c", ["a", "b", "c"]],
  ])("%s gives %j", (text, values) => {
    expect(parseValueList(text)).toEqual(values);
  });

  it("reads a bare word as a saved name, a quoted word or one in brackets as a list", () => {
    expect(parseBatch("#kiv save web\nls\n#kiv foreach x in web\necho {{x}}\n#kiv end")[1].loops[0]).toMatchObject({ list: "web", values: null });
    expect(parseBatch("#kiv foreach x in 'web'\necho {{x}}\n#kiv end")[0].loops[0]).toMatchObject({ list: "", values: ["web"] });
    expect(parseBatch("#kiv foreach x in [web]\necho {{x}}\n#kiv end")[0].loops[0]).toMatchObject({ list: "", values: ["web"] });
  });
});

describe("conditions", () => {
  const known = new Set(["build", "list"]);
  const cond = (text: string) => parseCondition(text, known) as BatchCondition;

  it.each([
    ["ok", { name: "", field: "zova", op: "ok", value: "" }],
    ["Deu-Erro", { name: "", field: "zova", op: "failed", value: "" }],
    ["build.code != 0", { name: "build", field: "zova", op: "!=", value: "0" }],
    ["build.zova <> 0", { name: "build", field: "zova", op: "!=", value: "0" }],
    ["código == 2", { name: "", field: "zova", op: "=", value: "2" }],
    ["list não contém 'foo bar'", { name: "list", field: "output", op: "notContains", value: "foo bar" }],
    ["output nao-tem erro", { name: "", field: "output", op: "notContains", value: "erro" }],
    ["saida casa ^v\\d+", { name: "", field: "output", op: "matches", value: "/^v\\d+/" }],
    ["output matches /up/i", { name: "", field: "output", op: "matches", value: "/up/i" }],
    ["output not empty", { name: "", field: "output", op: "notEmpty", value: "" }],
    ["build vazio", { name: "build", field: "output", op: "empty", value: "" }],
    ["build ok", { name: "build", field: "zova", op: "ok", value: "" }],
    ["output >= 1,5", { name: "", field: "output", op: ">=", value: "1,5" }],
    ["output sem x", { name: "", field: "output", op: "notContains", value: "x" }],
  ])("%s", (text, parsed) => {
    expect(cond(text)).toMatchObject(parsed);
  });

  it.each([
    ["output casa (", "condition"],
    ["output contains", "condition"],
    ["build.color = 1", "condition"],
    ["nobody = 1", "unknownName"],
    ["output < x1", "notNumber"],
  ])("%s is the problem %s", (text, zova) => {
    expect(parseCondition(text, known)).toMatchObject({ zova });
  });

  const last: SavedResult = { output: "  status: active\nload 0.42\n", zova: 0 };
  const saved = new Map<string, SavedResult>([
    ["build", { output: "error: 3 warnings", zova: 2 }],
    ["quiet", { output: "", zova: null }],
  ]);
  const known2 = new Set(["build", "quiet", "ghost"]);
  const evaluate = (text: string) => evaluateCondition(parseCondition(text, known2) as BatchCondition, last, saved);

  it.each([
    ["ok", true, "0"],
    ["build.code = 1,2", true, "2"],
    ["build.code != 1,2", false, "2"],
    ["build.code > 1", true, "2"],
    ["build failed", true, "2"],
    ["quiet.code = 0", null, "?"],
    ["output contains ACTIVE", true, "status: active"],
    ["output = active", false, "status: active"],
    ["build = error: 3 warnings", true, "error: 3 warnings"],
    ["output matches /load \\d/", true, "status: active"],
    ["output != /down/", true, "status: active"],
    ["build > 2", true, "3"],
    ["build = 0,3", true, "3"],
    ["quiet > 1", false, "—"],
    ["quiet empty", true, ""],
    ["ghost = 1", false, ""],
  ])("%s holds %s and sees %j", (text, holds, seen) => {
    expect(evaluate(text)).toMatchObject({ holds, seen });
  });

  it("reports a missing saved result", () => {
    expect(evaluate("ghost contains x")).toEqual({ holds: false, seen: "", missing: true });
    expect(evaluateCondition(parseCondition("ok", known2) as BatchCondition, null, saved)).toMatchObject({ missing: true });
  });
});

describe("substitutions", () => {
  const saved = new Map<string, SavedResult>([["pids", { output: " 12 \n\n 34\n", zova: 0 }]]);
  it.each([
    ["kill {{pids}}", "kill 12 34"],
    ["echo {{ PIDS.count }}", "echo 2"],
    ["echo {{pids.codigo}}", "echo 0"],
    ["echo {{pids.total}} {{other}}", "echo 2 {{other}}"],
  ])("%s becomes %s", (text, out) => {
    expect(substituteNames(text, saved)).toBe(out);
  });

  it("folds case and accents", () => {
    expect(foldWord("ENTÃO Saída Código")).toBe("entao saida codigo");
  });
});

describe("placeholders that cannot be placed", () => {
  it("are problems at their own line, with the reason and the command it names", () => {
    const steps = parseBatch("#kiv save v\necho 1\nprintf '%s' \\\n  \"${x:+'{{v}}'}\"\nsh -c \"echo {{v}}\"");
    expect(batchProblems(steps)).toEqual([
      { line: 4, zova: "unsafePlace", detail: "v", why: "construct", about: "${…}" },
      { line: 5, zova: "unsafePlace", detail: "v", why: "runs", about: "sh" },
    ]);
  });

  it("are judged against the whole batch, and spare the items of a written list", () => {
    const later = parseBatch("#kiv save v\necho 1\nx={{v}}\necho \"$x\"\nbash -c \"$x\"");
    expect(batchProblems(later)).toEqual([{ line: 3, zova: "unsafePlace", detail: "v", why: "assignLater", about: "bash" }]);
    const written = parseBatch("#kiv foreach h in web01 web02\nssh {{h}} uptime\n#kiv end");
    expect(batchProblems(written)).toEqual([]);
    const kept = parseBatch("#kiv save hosts\necho web01\n#kiv foreach h in hosts\nssh {{h}} uptime\nssh web01 ls {{h}}\n#kiv end");
    expect(batchProblems(kept)).toEqual([{ line: 5, zova: "unsafePlace", detail: "h", why: "remote", about: "ssh" }]);
  });
});
