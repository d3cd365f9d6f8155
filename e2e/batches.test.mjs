// Command batches in the real program with real bash, zsh and tmux under a throwaway home:
// conditions, loops over saved output, repeats, stop on failure, questions and full-screen
// programs that need the user, a nested shell, the kept log, and a table of prompts on which
// every step's end, output and exit code must come out right.
import assert from "node:assert/strict";
import { existsSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startDriver } from "./webdriver.mjs";
import { english, ownTmux } from "./home.mjs";
import { cleanUp, shot, startSession } from "./lib.mjs";

const T = "const t = window.__KIV_TERMINAL__; const b = window.__KIV_BATCHES__;";

const startProgram = (driver) => startSession(driver, [], { ready: "return !!window.__KIV_BATCHES__" });

/** Opens a tab of the profile (default: the backend's) and waits for its prompt. */
async function openTab(session, options = {}) {
  const key = await session.execute(`${T} return (await t.panel.newTerminal(${JSON.stringify(options)})).key;`);
  await session.waitFor(
    `${T} const x = t.terminals.find((x) => x.key === ${key}); return x?.status === "running" && b.runner.atPrompt(${key});`,
    { timeout: 20000 },
  );
  return key;
}

/** Runs a batch text to its end and answers the run's steps. */
async function runBatch(session, key, text, { timeout = 60000, answer } = {}) {
  // A prompt drawn anew (a tmux screen coming up) is no prompt for a moment: the batch starts
  // in the same turn as the check that the prompt is there.
  const { failed } = await session.waitFor(
    `${T} if (!b.runner.atPrompt(${key})) return false; return { failed: await b.runner.startBatch(${key}, b.parseBatch(${JSON.stringify(text)}), null, ${JSON.stringify(text)}) };`,
    { timeout: 20000 },
  );
  assert.equal(failed, null);
  const until = performance.now() + timeout;
  for (;;) {
    const state = await session.execute(`${T} const r = b.batchRuns.get(${key}); return r && { state: r.state, needsYou: r.needsYou };`);
    if (state.state === "done" || state.state === "stopped") break;
    if (answer) await answer(state);
    if (performance.now() > until) throw new Error(`the batch did not end: ${JSON.stringify(state)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  return session.execute(
    `${T} const r = b.batchRuns.get(${key}); return { state: r.state, stopReason: r.stopReason, logPath: r.logPath,
      steps: r.steps.map((s) => ({ text: s.text, state: s.state, output: s.output, zova: s.zova, why: s.why, attempts: s.attempts, fullScreen: s.fullScreen, summary: s.summary })) };`,
  );
}

describe("command batches", () => {
  let driver;
  let session;
  let work;
  // tmux keeps its server's socket in a folder of this run, apart from other runs.
  const tmux = ownTmux();

  before(async () => {
    driver = await startDriver({ ...english, SHELL: "/bin/bash", ...tmux.env });
    work = realpathSync(driver.home);
    session = await startProgram(driver);
  });

  after(() => cleanUp(
    () => session?.end(),
    () => driver?.stop(),
    () => tmux.stop(),
  ));

  it("runs steps with their outputs and codes, if/else blocks and stop on failure", async () => {
    const key = await openTab(session, { cwd: work });
    const run = await runBatch(
      session,
      key,
      [
        "echo one",
        "#kiv save two",
        "printf 'x\\ny\\n'; false",
        "#kiv if two.code = 1 then",
        "echo then-part",
        "#kiv else",
        "echo else-part",
        "#kiv end",
        "#kiv if output contains nothing-like-this",
        "echo skipped",
        "#kiv stop-on-fail",
        "(exit 3)",
        "echo never",
      ].join("\n"),
    );
    assert.equal(run.state, "stopped");
    assert.deepEqual(
      run.steps.map((s) => [s.text, s.state, s.output, s.zova]),
      [
        ["echo one", "done", "one", 0],
        ["printf 'x\\ny\\n'; false", "done", "x\ny", 1],
        ["echo then-part", "done", "then-part", 0],
        ["echo else-part", "notMet", "", null],
        ["echo skipped", "notMet", "", null],
        ["(exit 3)", "done", "", 3],
        ["echo never", "notRun", "", null],
      ],
    );
    assert.match(run.stopReason, /command 6 failed \(code 3\)/);
    await shot(session, "batch-bar");
  });

  it("loops over saved output holding hostile lines without running them, and repeats until a condition holds", async () => {
    const key = await openTab(session, { cwd: work });
    writeFileSync(join(work, "names.txt"), "plain\n$(touch PWNED)\n`touch PWNED2`; touch PWNED3\nit's \"q\"\n");
    const run = await runBatch(
      session,
      key,
      [
        "#kiv save names",
        "cat names.txt",
        "#kiv foreach n in names save seen",
        "printf '<%s>' {{n}}",
        "#kiv end",
        "echo {{seen}}",
        "#kiv until output contains 3 every 0.3s tries 5",
        "echo $((++count))",
      ].join("\n"),
    );
    assert.equal(run.state, "done");
    const outputs = run.steps.map((s) => s.output);
    // Each saved line reaches printf whole, as one argument.
    assert.deepEqual(outputs.slice(1, 5), ["<plain>", "<$(touch PWNED)>", "<`touch PWNED2`; touch PWNED3>", "<it's \"q\">"]);
    assert.equal(outputs[5], "4");
    assert.equal(run.steps[6].attempts, 3);
    assert.equal(run.steps[6].output, "3");
    assert.match(run.steps[4].summary[0], /4 items, 4 ran/);
    for (const f of ["PWNED", "PWNED2", "PWNED3"]) assert.equal(existsSync(join(work, f)), false);
  });

  it("refuses before typing a placeholder where the shell would read it again, and gives a server's text to the shell as a variable", async () => {
    const key = await openTab(session, { cwd: work });
    const saved = "#kiv save v\nprintf '%s\\n' 'a[$(touch PWNED4)] `touch PWNED5`; it'\\''s'\n";
    const refusals = [
      ['let "x={{v}}"', "line 3: “v” goes to “let”, which reads its text again as a command; give the value to the command itself as an argument, without let"],
      ['declare -i x="{{v}}"', "line 3: “v” reaches arithmetic (declare -i), which evaluates the text as an expression; compare with a #kiv if directive, or use {{v.count}} or {{v.code}}"],
      ['echo "$(case a in a) echo {{v}};; esac)"', "line 3: “v” stands inside $( ), backquotes or <( ) ($( )); run that command as a step of its own with #kiv save, and use what it kept"],
      ["echo {{v}} | sudo -u deploy timeout 60 bash", "line 3: “v” goes on through a pipe or input to “bash”, which runs what it reads; give the value to a command as an argument instead"],
      ["sh -c 'echo {{v}}'", "line 3: “v” stands inside single quotes, where the shell expands nothing; write it outside them, or inside double quotes"],
      ['x={{v}}; rm $x', "line 3: “v” is kept in a variable that the batch later uses as $x, without double quotes or where the shell reads it again; write $x inside double quotes as an argument, or give the value straight to the command"],
    ];
    for (const [line, reason] of refusals) {
      const text = saved + line;
      assert.equal(await session.execute(`${T} return b.runner.startBatch(${key}, b.parseBatch(${JSON.stringify(text)}), null);`), reason);
      // Nothing started: no run, and the saving step was never typed either.
      assert.equal(await session.execute(`${T} return b.batchRuns.has(${key});`), false);
    }
    const run = await runBatch(
      session,
      key,
      [
        saved.trimEnd(),
        "printf '<%s>' \"{{v}}\"",
        "printf '<%s>' {{v}}",
        'x="{{v}}"; printf \'<%s>\' "$x"',
        "cat <<EOF",
        "{{v}} \u{1F600}",
        "EOF",
        "#kiv save a",
        "echo '{''{a}}'",
        // A retried step is filled from its written text every time.
        "#kiv until output contains |2| every 0.3s tries 5",
        "echo x >> tries; printf '%s|' {{a}} \"$(wc -l < tries)\"; echo",
        "#kiv save opt",
        "echo -rf",
        "rm {{opt}}",
        "echo never",
      ].join("\n"),
    );
    const value = "a[$(touch PWNED4)] `touch PWNED5`; it's";
    assert.deepEqual(
      run.steps.map((s) => [s.state, s.output]),
      [
        ["done", value],
        ["done", `<${value}>`],
        ["done", `<${value}>`],
        ["done", `<${value}>`],
        ["done", `${value} \u{1F600}`],
        ["done", "{{a}}"],
        ["done", "{{a}}|2|"],
        ["done", "-rf"],
        ["notRun", ""],
        ["notRun", ""],
      ],
    );
    assert.equal(run.steps[6].attempts, 2);
    for (const f of ["PWNED4", "PWNED5"]) assert.equal(existsSync(join(work, f)), false);
    assert.equal(run.state, "stopped");
    assert.equal(run.stopReason, "Command 9: “-rf”, kept in “opt”, starts an argument with “-” or “@”, which the command would read as an option or a file; write -- before it: the batch stopped.");
    // The log and the step headers show the command as written, with the value filled in for reading.
    assert.equal(run.steps[2].text, `printf '<%s>' ${value}`);
    // The dialog shows the refusal among the lines it did not understand, and does not run.
    await session.execute(`${T} b.openBatchDialogWith({ text: ${JSON.stringify(`${saved}sh -c 'echo {{v}}'\nssh web01 "uptime; echo {{v}}"`)} });`);
    const alert = await session.waitFor("return document.querySelector('[data-test=batch-places]')?.textContent ?? false", { timeout: 10000 });
    assert.match(alert, /^Saved values that cannot go where they stand \(the batch runs once they are moved\)/);
    assert.match(alert, /line 3: “v” stands inside single quotes, where the shell expands nothing; write it outside them, or inside double quotes/);
    assert.match(alert, /line 4: “v” is part of the command that ssh sends to the server, whose shell reads it again/);
    assert.match(alert, /the shell never reads them as code/);
    assert.equal(await session.execute("return document.querySelector('.batch-dialog__button--primary').disabled;"), true);
    // Shown, and on top: the dialog's title is what the page has at its place.
    await session.waitFor("const r = document.querySelector('.batch-dialog__box')?.getBoundingClientRect(); return !!r && document.elementFromPoint(r.x + r.width / 2, r.y + 20)?.closest('.batch-dialog__box') !== null;");
    await shot(session, "batch-unsafe-place");
    await session.execute("document.querySelector('.batch-dialog')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  });

  it("gives a hostile saved value to a fish tab as a variable, and a fish batch runs to its end with its exit codes", async () => {
    const profiles = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_profiles", {});`);
    const fish = profiles.profiles.find((p) => p.name === "fish");
    assert.ok(fish, "fish is installed (scripts/deps.sh)");
    const key = await openTab(session, { cwd: work, profile: fish.id });
    const value = "\\'; touch PWNED6; echo ' $(touch PWNED7) (touch PWNED8)";
    writeFileSync(join(work, "fishy.txt"), `${value}\n`);
    const run = await runBatch(
      session,
      key,
      ["#kiv save v", "cat fishy.txt", "echo {{v}}", "set x {{v}}; printf '<%s>\\n' $x", "false", "#kiv stop-on-fail", "echo last"].join("\n"),
    );
    assert.deepEqual(
      run.steps.map((s) => [s.state, s.output, s.zova]),
      [
        ["done", value, 0],
        ["done", value, 0],
        ["done", `<${value}>`, 0],
        ["done", "", 1],
        ["done", "last", 0],
      ],
    );
    assert.equal(run.state, "done");
    for (const f of ["PWNED6", "PWNED7", "PWNED8"]) assert.equal(existsSync(join(work, f)), false);
    // The variables went with their steps.
    const after = await runBatch(session, key, "set -q __kiv_v1; and echo left; or echo gone");
    assert.equal(after.steps[0].output, "gone");
  });

  it("waits for the user at a question and in a full-screen program", async () => {
    const key = await openTab(session, { cwd: work });
    const seen = new Set();
    const run = await runBatch(session, key, ["read -p 'Go on? [y/N] ' a; echo got-$a", "less names.txt", "echo after"].join("\n"), {
      answer: async (state) => {
        if (!state.needsYou || seen.has(state.needsYou)) return;
        seen.add(state.needsYou);
        await shot(session, `batch-needs-${state.needsYou}`);
        await session.execute(`${T} t.views.typeInto(${key}, ${JSON.stringify(state.needsYou === "answer" ? "y\r" : "q")});`);
      },
    });
    assert.deepEqual([...seen], ["answer", "screen"]);
    assert.equal(run.state, "done");
    assert.equal(run.steps[0].output.split("\n").pop(), "got-y");
    assert.equal(run.steps[1].fullScreen, true);
    assert.equal(run.steps[2].output, "after");
  });

  it("types the exit-code hook again in a nested shell with another prompt", async () => {
    const key = await openTab(session, { cwd: work });
    const run = await runBatch(session, key, ["bash --norc", "PS1='nested> '", "false", "exit", "echo back"].join("\n"));
    assert.equal(run.state, "done");
    assert.deepEqual(
      run.steps.map((s) => [s.text, s.zova]),
      [
        ["bash --norc", null],
        ["PS1='nested> '", 0],
        ["false", 1],
        // The outer shell's mark gives the nested shell's own exit status.
        ["exit", 1],
        ["echo back", 0],
      ],
    );
  });

  it("asks the shell again after a step that starts zsh in a bash tab, and fills by zsh's rules", async () => {
    const key = await openTab(session, { cwd: work });
    // zsh evaluates printf's %d argument as arithmetic, whose subscript runs the command; bash does not.
    const value = "a[$(touch PWNED20)]";
    writeFileSync(join(work, "zvalue.txt"), `${value}\n`);
    const run = await runBatch(session, key, ["#kiv save v", "cat zvalue.txt", "zsh -f", "printf '<%s>\\n' {{v}}", "printf '%d\\n' {{v}}", "echo never"].join("\n"));
    assert.deepEqual(
      run.steps.map((s) => [s.state, s.output]),
      [
        ["done", value],
        ["done", ""],
        ["done", `<${value}>`],
        ["notRun", ""],
        ["notRun", ""],
      ],
    );
    assert.equal(run.state, "stopped");
    assert.match(run.stopReason, /^Command 4: line 5: “v” reaches arithmetic \(printf\)/);
    assert.equal(existsSync(join(work, "PWNED20")), false);
    await session.execute(`${T} t.panel.closeTerminal(${key});`);
  });

  it("refuses a saved value at Python's prompt, naming it, after asking which shell reads it", async () => {
    const key = await openTab(session, { cwd: work });
    const run = await runBatch(session, key, ["#kiv save v", "echo 'x) or __import__(\"os\").system(\"touch PWNED23\")'", "python3 -q", "print {{v}}"].join("\n"));
    assert.deepEqual(run.steps.map((s) => s.state), ["done", "done", "notRun"]);
    assert.equal(run.state, "stopped");
    assert.match(run.stopReason, /^Command 3: line 4: “v”: saved values are given only to bash, zsh, sh and fish, and what reads the commands here is the program whose prompt is “>>>” \(none of those shells answered\)/);
    assert.equal(existsSync(join(work, "PWNED23")), false);
    await shot(session, "batch-refused-python");
    await session.execute(`${T} t.panel.closeTerminal(${key});`);
  });

  it("fills saved values in the shell of a tmux session, and its dialog refuses none of them", async () => {
    const key = await openTab(session, { cwd: work, persist: { tool: "tmux", name: "kivcode_batch-values" } });
    const value = "x'; touch PWNED21; echo '$(touch PWNED22) \"q\"";
    writeFileSync(join(work, "tvalue.txt"), `${value}\n`);
    const text = ["#kiv save v", "cat tvalue.txt", "printf '<%s>\\n' {{v}}", 'echo "[{{v}}]"', "echo end"].join("\n");
    await session.execute(`${T} b.openBatchDialog(${key});`);
    await session.waitFor("return !!document.querySelector('.batch-dialog__text');", { timeout: 10000 });
    await session.execute(`const f = document.querySelector('.batch-dialog__text'); f.value = ${JSON.stringify(text)}; f.dispatchEvent(new Event('input'));`);
    await session.waitFor("return document.querySelectorAll('.batch-dialog__step').length === 4;", { timeout: 10000 });
    assert.equal(await session.execute("return document.querySelector('[data-test=batch-places]') === null && document.querySelector('.batch-dialog__button--primary').disabled === false;"), true);
    await shot(session, "batch-dialog-tmux-values");
    await session.execute("document.querySelector('.batch-dialog')?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
    const run = await runBatch(session, key, text);
    assert.equal(run.state, "done", run.stopReason);
    assert.deepEqual(
      run.steps.map((s) => s.output),
      [value, `<${value}>`, `[${value}]`, "end"],
    );
    for (const f of ["PWNED21", "PWNED22"]) assert.equal(existsSync(join(work, f)), false);
    await session.execute(`${T} t.panel.closeTerminal(${key});`);
  });

  it("keeps the log, lists it and reads it back", async () => {
    const key = await openTab(session, { cwd: work });
    const run = await runBatch(session, key, "echo logged-$((40+2))");
    await session.waitFor(`${T} return !!b.batchRuns.get(${key}).logPath;`);
    const path = await session.execute(`${T} return b.batchRuns.get(${key}).logPath;`);
    const text = readFileSync(path, "utf8");
    assert.match(text, /^Commands in a batch in /);
    assert.match(text, /\[1\/1\] \$ echo logged-\$\(\(40\+2\)\)   \(\d+,\d s, zova 0\)\nlogged-42\n/);
    await session.execute(`${T} await b.loadBatchStore();`);
    const listed = await session.execute(`${T} return b.store.runs.map((r) => r.path);`);
    assert.ok(listed.includes(path));
    assert.equal(run.state, "done");
  });

  it("fills the dialog from a pasted log, refuses a batch with problems, saves it under a folder and runs it with Ctrl+Enter", async () => {
    const key = await openTab(session, { cwd: work });
    const log = "Commands in a batch in web01, 1/2/2025: 2 commands, 1,0 s.\n\n[1/2] $ echo from-log   (0,1 s, zova 0)\nfrom-log\n\n[2/2] $ printf '%s\\n' \\\n> again   (0,1 s, zova 0)\nagain\n";
    await session.execute(`return window.__KIV_FRAMEWORK__.invoke("clipboard_set_text", { text: ${JSON.stringify(log)} });`);
    await session.execute(`${T} b.openBatchDialog(${key});`);
    await session.waitFor("return document.querySelector('.batch-dialog__text')?.value === \"echo from-log\\nprintf '%s\\\\n' \\\\\\nagain\";", { timeout: 10000 });
    assert.equal(await session.execute("return document.querySelectorAll('.batch-dialog__step').length;"), 2);
    const set = (text) => session.execute(`const f = document.querySelector('.batch-dialog__text'); f.value = ${JSON.stringify(text)}; f.dispatchEvent(new Event('input'));`);
    await set("#kiv frobnicate\necho x");
    assert.equal(await session.execute("return document.querySelector('.batch-dialog__button--primary').disabled;"), true);
    assert.match(await session.execute("return document.querySelector('.batch-dialog__alert--error').textContent;"), /line 1: “frobnicate” is no known directive/);
    await set("echo saved-$((3*3))");
    await shot(session, "batch-dialog");
    await session.execute("document.querySelector('.batch-dialog__actions .batch-dialog__button').click();");
    await session.waitFor("return !!document.querySelector('.dialog__field');");
    await session.execute("const f = document.querySelector('.dialog__field'); f.value = 'deploy/web'; f.dispatchEvent(new Event('input')); document.querySelector('.dialog__button--primary').click();");
    const script = join(work, ".local/share/kiv-code/Batches/scripts/deploy/web.sh");
    await session.waitFor(`return document.querySelector('.batch-dialog__title')?.textContent.includes("web");`, { timeout: 10000 });
    assert.equal(readFileSync(script, "utf8"), "# Batch of commands of Kiv Zova: each command runs when the one before ends (Commands in a batch).\n# nome: web\n\necho saved-$((3*3))\n");
    // Saving again under the same name asks first.
    await session.execute("document.querySelector('.batch-dialog__actions .batch-dialog__button').click();");
    await session.waitFor("return !!document.querySelector('.dialog__field');");
    await session.execute("const f = document.querySelector('.dialog__field'); f.value = 'deploy/web'; f.dispatchEvent(new Event('input')); document.querySelector('.dialog__button--primary').click();");
    await session.waitFor("return document.querySelector('.dialog__title')?.textContent === 'A batch “deploy/web” exists';", { timeout: 10000 });
    await session.execute("[...document.querySelectorAll('.dialog__button')].find((x) => x.textContent.trim() === 'Cancel').click();");
    await session.execute("document.querySelector('.batch-dialog__text').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true }));");
    await session.waitFor(`${T} return b.batchRuns.get(${key})?.state === "done";`, { timeout: 20000 });
    assert.equal(await session.execute(`${T} return b.batchRuns.get(${key}).steps[0].output;`), "saved-9");
    // A run of a saved script offers no save button in its bar.
    assert.equal(await session.execute("return [...document.querySelectorAll('.batch-bar__button')].some((x) => x.textContent.includes('Save as a batch'));"), false);
    await shot(session, "batch-done");
  });

  for (const [shell, rc, flush] of [
    ["bash", "HISTFILE=~/hist-bash; unset HISTCONTROL HISTIGNORE\n", "history -a"],
    ["zsh", "HISTFILE=~/hist-zsh; SAVEHIST=100; HISTSIZE=100; setopt incappendhistory\n", "fc -W"],
  ]) {
    it(`keeps a saved value out of ${shell}'s history file and unsets its variable when the step ends`, async () => {
      const rcFile = join(work, shell === "bash" ? ".bashrc" : ".zshrc");
      const kept = existsSync(rcFile) ? readFileSync(rcFile, "utf8") : null;
      writeFileSync(rcFile, rc);
      try {
        const profiles = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_profiles", {});`);
        const profile = shell === "zsh" ? profiles.profiles.find((p) => p.name === "zsh").id : null;
        const key = await openTab(session, { cwd: work, profile });
        const run = await runBatch(session, key, "#kiv save v\nprintf '%s-%s\\n' secret '$(touch PWNED7)'\nprintf '<%s>\\n' {{v}}");
        assert.deepEqual(run.steps.map((s) => [s.state, s.output]), [["done", "secret-$(touch PWNED7)"], ["done", "<secret-$(touch PWNED7)>"]]);
        // The kept log shows the command as written, so pasted back it runs no value.
        await session.waitFor(`${T} return !!b.batchRuns.get(${key}).logPath;`);
        const log = readFileSync(await session.execute(`${T} return b.batchRuns.get(${key}).logPath;`), "utf8");
        assert.match(log, /\[2\/2\] \$ printf '<%s>\\n' \{\{v\}\}   \(/);
        assert.doesNotMatch(log, /__kiv/);
        // In the same shell afterwards: the variable is gone, and the history is written out.
        const after = await runBatch(session, key, `echo "[\${__kiv_v1-unset}]"\n${flush}`);
        assert.equal(after.steps[0].output, "[unset]");
        const history = readFileSync(join(work, `hist-${shell}`), "utf8");
        assert.match(history, /printf '<%s>\\n' "\$\{__kiv_v1\}"/);
        assert.doesNotMatch(history, /__kiv_v1=|secret-/);
        assert.equal(existsSync(join(work, "PWNED7")), false);
        await session.execute(`${T} t.panel.closeTerminal(${key});`);
      } finally {
        if (kept === null) writeFileSync(rcFile, "");
        else writeFileSync(rcFile, kept);
      }
    });
  }

  const PROMPTS = [
    ["the default prompt", {}, null],
    ["a coloured prompt", {}, "PS1='\\[\\e[1;32m\\]\\u@\\h\\[\\e[0m\\]:\\[\\e[34m\\]\\w\\[\\e[0m\\]\\$ '"],
    ["a two-line prompt", {}, "PS1='\\w\\n> '"],
    ["a root prompt", {}, "PS1='# '"],
    ["zsh", { zsh: true }, null],
    ["a tmux session", { tmux: true }, null],
    ["no integration", { plain: true }, null],
  ];
  for (const [name, how, ps1] of PROMPTS) {
    it(`ends every step right at ${name}`, async () => {
      if (how.plain) await session.execute(`window.__KIV_FRAMEWORK__.invoke("config_write", { name: "settings.json", text: '{"terminal_shell_integration": false}' });`);
      const profiles = await session.execute(`return window.__KIV_FRAMEWORK__.invoke("terminal_profiles", {});`);
      const zsh = profiles.profiles.find((p) => p.name === "zsh");
      if (how.zsh) writeFileSync(join(work, ".zshrc"), "PROMPT='%~ %# '\n");
      if (how.plain) {
        await session.end();
        session = await startProgram(driver);
      }
      const options = { cwd: work, profile: how.zsh ? zsh.id : null };
      if (how.tmux) options.persist = { tool: "tmux", name: "kivcode_batch-e2e" };
      const key = await openTab(session, options);
      const lines = [...(ps1 ? [ps1] : []), "echo alpha", "printf 'b1\\nb2\\n'", "false", "true", "echo done-$((1+1))"];
      const run = await runBatch(session, key, lines.join("\n"));
      assert.equal(run.state, "done");
      const body = run.steps.slice(ps1 ? 1 : 0);
      // tmux keeps the shell's exit marks to itself: there the codes are unknown.
      const code = (n) => (how.tmux ? null : n);
      assert.deepEqual(
        body.map((s) => [s.output, s.zova]),
        [
          ["alpha", code(0)],
          ["b1\nb2", code(0)],
          ["", code(1)],
          ["", code(0)],
          ["done-2", code(0)],
        ],
      );
      await session.execute(`${T} t.panel.closeTerminal(${key});`);
      if (how.plain) await session.execute(`window.__KIV_FRAMEWORK__.invoke("config_write", { name: "settings.json", text: "{}" });`);
    });
  }
});
