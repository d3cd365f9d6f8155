import { describe, expect, it } from "vitest";
import {
  envLiteral,
  evaluateNode,
  findValueCalls,
  flattenConfig,
  formatValue,
  maskAddresses,
  parseDotEnv,
  PhpExprReader,
  readConfigFile,
  resolveCall,
  slugify,
  tokenizePhp,
  type PhpNode,
  type ProjectValues,
} from "./laravelValues";

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key}:${JSON.stringify(values)}` : key);
const env = (text: string) => parseDotEnv(text);
const expr = (src: string): PhpNode => new PhpExprReader(tokenizePhp(src), src).expression();
const valueOf = (src: string, dotenv = "") => evaluateNode(expr(src), env(dotenv)).val;
const show = (src: string, dotenv = "") => formatValue(valueOf(src, dotenv), false, 48, false, t);

describe(".env lines", () => {
  it.each([
    ['APP_NAME="My App"', "APP_NAME", "My App", 1],
    ["export DB_HOST=127.0.0.1 # local", "DB_HOST", "127.0.0.1", 1],
    ['A=x\nB="${A}/y"', "B", "x/y", 2],
    ["A=x\nB='${A}/y'", "B", "${A}/y", 2],
    ["A=x\nB=${A}/z # c", "B", "x/z", 2],
    ['K="one\ntwo\nthree\nfour" \nL=2', "K", "one\ntwo\nthree\nfour", 1],
    ['K="a\\"b\\n\\q"', "K", 'a"b\n\\q', 1],
    ["K='it\\'s'", "K", "it's", 1],
    ["K=1\r\nK=2", "K", "2", 2],
    ["\uFEFFK=v", "K", "v", 1],
  ])("%j gives %s = %j (line %i)", (text, key, value, line) => expect(env(text).get(key)).toEqual({ value, line }));
  it("keys outside the name rule and lines starting with = are ignored; an unclosed quote runs to the end", () => {
    const e = env("MY-KEY=1\n=2\n# c\nOK=1\nQ=\"open\nrest");
    expect([...e.keys()]).toEqual(["OK", "Q"]);
    expect(e.get("Q")!.value).toBe("open\nrest");
  });
  it.each([
    ["(true)", { t: "bool", v: true }],
    ["FALSE", { t: "bool", v: false }],
    ["null", { t: "null" }],
    ["EMPTY", { t: "str", v: "" }],
    ["'quoted'", { t: "str", v: "quoted" }],
    ["plain", { t: "str", v: "plain" }],
  ])("envLiteral(%j)", (text, value) => expect(envLiteral(text)).toEqual(value));
});

describe("expressions and evaluation", () => {
  it.each([
    ["(bool) env('APP_DEBUG', false)", "APP_DEBUG=true", "true"],
    ["(int) '42abc'", "", "42"],
    ["(string) true", "", '"1"'],
    ["(float) '1.5kg'", "", "1.5"],
    ["env('APP_DIR', 'app') . '/logs'", "", '"app/logs"'],
    ["Str::slug(env('APP_NAME', 'laravel'), '_') . '_cache_'", "APP_NAME=\"My Shop\"", '"my_shop_cache_"'],
    ["\\Illuminate\\Support\\Env::get('X', 0x1F)", "", "0x1F"],
    ["-5", "", "-5"],
    ["1_000", "", "1_000"],
    ["TRUE", "", "true"],
    ["\\null", "", "null"],
    ["[]", "", "[]"],
    ["['a' => 1, 'b' => 2]", "", 'lsp.value.items.other:{"count":2}'],
  ])("%s with %j shows %s", (src, dotenv, text) => expect(show(src, dotenv)).toBe(text));
  it("an expression known only at run time keeps its source and the env keys it names", () => {
    const node = expr("storage_path('logs') . env('LOG_DIR')");
    expect(node).toMatchObject({ kind: "expr", envs: ["LOG_DIR"] });
    const r = evaluateNode(node, env("LOG_DIR=/var"));
    expect(r.val).toEqual({ t: "expr", raw: "storage_path('logs') . env('LOG_DIR')" });
    expect(r.envs).toEqual([{ key: "LOG_DIR", found: true, line: 1, val: { t: "str", v: "/var" }, usedDefault: false }]);
    expect(show("storage_path('logs')")).toBe("storage_path('logs')");
  });
  it("interpolated strings are expressions; a missing env key records its default", () => {
    expect(expr('"$x/y"').kind).toBe("expr");
    const r = evaluateNode(expr("env('A', env('B', 'b'))"), env(""));
    expect(r.val).toEqual({ t: "str", v: "b" });
    expect(r.envs.map((e) => [e.key, e.found, e.usedDefault])).toEqual([["A", false, true], ["B", false, true]]);
  });
  it("array items without keys take the next integer: 0, 1, 5, 6", () => {
    const node = expr("['a', 'b', 5 => 'c', 'd']");
    expect(node.kind === "arr" && node.items.map((i) => i.key)).toEqual(["0", "1", "5", "6"]);
  });
  it.each([
    ["Ação Rápida", "-", "acao-rapida"],
    ["My Shop", "_", "my_shop"],
    ["a@b.c", "-", "a-at-bc"],
    ["  Hello__World  ", "-", "hello-world"],
  ])("slugify(%j, %j)", (text, sep, slug) => expect(slugify(text, sep)).toBe(slug));
});

describe("config files", () => {
  it("reads the returned array with lines, also through return $config", () => {
    const direct = readConfigFile("<?php\n\nreturn [\n    'name' => env('APP_NAME', 'Laravel'),\n    'debug' => (bool) env('APP_DEBUG', false),\n];\n");
    expect(direct?.kind === "arr" && direct.items.map((i) => [i.key, i.line])).toEqual([["name", 4], ["debug", 5]]);
    const viaVar = readConfigFile("<?php\n$config = [\n  'a' => 1,\n];\n// return nothing here\nreturn $config;\n");
    expect(viaVar?.kind === "arr" && viaVar.items.map((i) => i.key)).toEqual(["a"]);
    expect(readConfigFile("<?php echo 1;")).toBeNull();
  });
  it("an unreadable item stays an expression and the rest is read", () => {
    const node = readConfigFile("<?php return ['path' => storage_path('x'), 'n' => 3, 'f' => fn() => 1, 'z' => 'ok'];");
    expect(node?.kind === "arr" && node.items.map((i) => [i.key, i.value.kind])).toEqual([["path", "expr"], ["n", "num"], ["f", "expr"], ["z", "str"]]);
  });
});

describe("calls in text", () => {
  it("finds two calls on a line with their keys and fallbacks, skipping methods and definitions", () => {
    const text = "$a = config('app.name') . env('APP_ENV', 'local'); $x->env('NO'); function env($k) {} Config::get('db.default');";
    const calls = findValueCalls(text);
    expect(calls.map((c) => [c.fn, c.key, text.slice(c.keyFrom, c.keyTo), c.fallback?.raw ?? null])).toEqual([
      ["config", "app.name", "app.name", null],
      ["env", "APP_ENV", "APP_ENV", "'local'"],
      ["config", "db.default", "db.default", null],
    ]);
  });
  it("nested calls only with the flag; blank or interpolated keys are no calls", () => {
    const text = "config('a.b', env('X')); env(''); env(\"$k\");";
    expect(findValueCalls(text).map((c) => c.key)).toEqual(["a.b"]);
    expect(findValueCalls(text, text.length, true).map((c) => c.key)).toEqual(["a.b", "X"]);
    expect(findValueCalls("config()->get('app.url')").map((c) => [c.fn, c.key])).toEqual([["config", "app.url"]]);
  });
});

function project(dotenv: string, configs: Record<string, string>): ProjectValues {
  return {
    root: "/p",
    env: parseDotEnv(dotenv),
    envPath: "/p/.env",
    example: new Map(),
    examplePath: "/p/.env.example",
    configs: new Map(Object.entries(configs).map(([k, src]) => [k, { path: `/p/config/${k.replaceAll(".", "/")}.php`, node: readConfigFile(src) }])),
  };
}
const APP = "<?php\nreturn [\n  'name' => env('APP_NAME', 'Laravel'),\n  'key' => env('APP_KEY'),\n  'nested' => ['deep' => ['x' => 1]],\n];\n";
const DB =
  "<?php\nreturn [\n  'connections' => [\n    'mysql' => ['host' => env('DB_HOST', '127.0.0.1'), 'password' => env('DB_PASSWORD', '')],\n  ],\n" +
  "  'redis' => ['default' => ['url' => env('REDIS_URL')], 'cache' => ['url' => 'tcp://:written-in@cache.test:6379']],\n];\n";
const call = (src: string) => findValueCalls(src)[0];

describe("resolving calls", () => {
  it("config('app.name') comes from .env through the config line, else from its default", () => {
    const found = resolveCall(call("config('app.name')"), project("APP_NAME=Shop", { app: APP }))!;
    expect(formatValue(found.val, found.secret, 48, false, t)).toBe('"Shop"');
    expect(found.steps).toEqual([
      { kind: "config", key: "app.name", path: "/p/config/app.php", line: 3, expr: "env('APP_NAME', 'Laravel')", literal: false },
      { kind: "env", key: "APP_NAME", path: "/p/.env", line: 1, found: true, usedDefault: false, val: { t: "str", v: "Shop" }, secret: false },
    ]);
    const fallback = resolveCall(call("config('app.name')"), project("", { app: APP }))!;
    expect(formatValue(fallback.val, fallback.secret, 48, false, t)).toBe('"Laravel"');
    expect(fallback.steps[1]).toMatchObject({ kind: "env", found: false, usedDefault: true });
  });
  it.each([
    ["env('APP_KEY')", "APP_KEY=base64:abc", true],
    ["config('app.key')", "APP_KEY=base64:abc", true],
    ["config('database.connections.mysql.password')", "DB_PASSWORD=pw", true],
    ["env('STRIPE_SECRET')", "STRIPE_SECRET=", false],
    ["env('APP_NAME')", "APP_NAME=Shop", false],
    // A password inside an address, whatever the name.
    ["env('REDIS_URL')", "REDIS_URL=redis://:pw@127.0.0.1:6379/0", true],
    ["config('database.redis.default.url')", "REDIS_URL=redis://:pw@127.0.0.1:6379/0", true],
    ["config('database.redis.cache.url')", "", true],
    ["env('APP_URL')", "APP_URL=https://shop.test/a@b", false],
  ])("%s with %j is masked: %s", (src, dotenv, masked) => {
    const r = resolveCall(call(src), project(dotenv, { app: APP, database: DB }))!;
    expect(r.secret).toBe(masked);
    expect(formatValue(r.val, r.secret, 48, false, t) === "••••••").toBe(masked);
    if (masked) expect(formatValue(r.val, r.secret, 48, true, t)).not.toBe("••••••");
  });
  it("a missing key shows null or the fallback; an unknown file gives nothing", () => {
    const p = project("", { database: DB });
    const missing = resolveCall(call("config('database.connections.mysql.hostx')"), p)!;
    expect(missing).toMatchObject({ val: { t: "null" }, fromDefault: false, steps: [{ kind: "missing", key: "connections.mysql.hostx", path: "/p/config/database.php" }] });
    const withDefault = resolveCall(call("config('database.connections.mysql.hostx', 'h')"), p)!;
    expect(withDefault).toMatchObject({ val: { t: "str", v: "h" }, fromDefault: true });
    expect(withDefault.steps.map((s) => s.kind)).toEqual(["missing", "default"]);
    expect(resolveCall(call("config('nofile.key')"), p)).toBeNull();
    expect(resolveCall(call("config('database.connections.mysql.host.more')"), p)).toBeNull();
  });
  it("flattened keys walk nested arrays with their lines", () => {
    const keys = flattenConfig(project("", { app: APP }).configs).map((e) => [e.key, e.line]);
    expect(keys).toEqual([["app", 1], ["app.name", 3], ["app.key", 4], ["app.nested", 5], ["app.nested.deep", 5], ["app.nested.deep.x", 5]]);
  });
  it("the user information of addresses is masked wherever it shows", () => {
    expect(maskAddresses("redis://:pw@h:1/0, amqp://u:p@ss@q.test/v?x=1 https://h/x@y")).toBe("redis://••••••@h:1/0, amqp://••••••@q.test/v?x=1 https://h/x@y");
    expect(formatValue({ t: "str", v: "see mysql://root:pw@db/x" }, false, 48, false, t)).toBe('"see mysql://••••••@db/x"');
    expect(formatValue({ t: "str", v: "see mysql://root:pw@db/x" }, false, 48, true, t)).toBe('"see mysql://root:pw@db/x"');
    expect(formatValue({ t: "expr", raw: "'mysql://root:pw@' . $host" }, false, 48, false, t)).toBe("'mysql://••••••@' . $host");
  });
  it("strings are quoted with escapes and cut to the width", () => {
    expect(formatValue({ t: "str", v: 'a"b\\c\n' }, false, 48, false, t)).toBe('"a\\"b\\\\c\\n"');
    expect(formatValue({ t: "str", v: "x".repeat(60) }, false, 10, false, t)).toBe(`"${"x".repeat(7)}…"`);
  });
});
