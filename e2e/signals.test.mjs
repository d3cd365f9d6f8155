// A program ended by a signal (SIGTERM at a logout) ends as its Exit does: with a command-line
// agent, a one-shot run and a version check running, each with a child of its own, SIGTERM
// leaves none of them, nor the program, behind.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { processOf, running } from "./processes.mjs";
import { Session, cleanUp, waitForExit } from "./webdriver.mjs";
import { stubPrograms, stubbedDriver } from "./lib.mjs";

describe("a signal to the program", () => {
  let driver;
  let session;
  const marks = mkdtempSync(join(tmpdir(), "kiv-signals-"));
  // Each of its runs writes its own id and its child's, then waits on the child.
  const stub = `#!/bin/sh
name=$1
[ "$1" = "--version" ] && name=version
sleep 100000 &
echo "$$ $!" > "${marks}/$name.tmp" && mv "${marks}/$name.tmp" "${marks}/$name"
wait
`;

  before(async () => {
    const bin = stubPrograms(marks, { "hang-agent": stub });
    driver = await stubbedDriver(bin);
    session = await Session.start([], { driver });
    await session.waitFor("return performance.getEntriesByName('kiv:ready').length === 1", { timeout: 60000 });
  });
  after(() => cleanUp(() => session?.end(), () => driver?.stop(), () => rmSync(marks, { recursive: true, force: true })));

  it("ends the agent, the one-shot run and the version check with the program", async () => {
    await session.execute(`const { invoke, Channel } = window.__KIV_FRAMEWORK__;
      invoke("agent_cli_start", { id: "sig-1", program: "hang-agent", args: ["chat"], events: new Channel(() => {}) });
      invoke("agent_cli_run", { program: "hang-agent", args: ["once"] }).catch(() => {});
      invoke("agent_cli_find", { program: "hang-agent" }).catch(() => {});
      return true;`);
    const children = [];
    for (const name of ["chat", "once", "version"]) {
      const file = join(marks, name);
      const until = Date.now() + 60000;
      while (!existsSync(file)) {
        assert.ok(Date.now() < until, `${name} did not start`);
        await new Promise((r) => setTimeout(r, 50));
      }
      for (const pid of readFileSync(file, "utf8").trim().split(" ").map(Number)) {
        const proc = processOf(pid);
        assert.ok(proc, `${name}: process ${pid} runs`);
        children.push(proc);
      }
    }
    const [program] = session.pids;
    process.kill(program, "SIGTERM");
    await waitForExit(session.pids, 60000);
    const left = children.filter(running).map((p) => p.pid);
    assert.deepEqual(left, [], "no child outlives the program");
  });
});
