// Neovim headless running one Lua client script, spoken to by lines: a request line on stdin,
// one answer line on stdout (the scripts write "ready" first).
import { spawn } from "node:child_process";

export class Neovim {
  constructor(script, { cwd, env }) {
    this.proc = spawn("nvim", ["--headless", "-u", "NONE", "-n", "-c", `luafile ${script}`], {
      stdio: ["pipe", "pipe", "inherit"],
      cwd,
      env: { ...process.env, ...env },
    });
    this.buffer = "";
    this.waiters = [];
    this.lines = [];
    this.proc.stdout.on("data", (d) => {
      this.buffer += d.toString();
      let nl;
      while ((nl = this.buffer.indexOf("\n")) >= 0) {
        const line = this.buffer.slice(0, nl);
        this.buffer = this.buffer.slice(nl + 1);
        const w = this.waiters.shift();
        if (w) w(line);
        else this.lines.push(line);
      }
    });
  }
  next() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((r) => this.waiters.push(r));
  }
  /** Sends one line and gives the answer line. */
  ask(line) {
    const answer = this.next();
    this.proc.stdin.write(`${line}\n`);
    return answer;
  }
  end() {
    this.proc.stdin.end();
    this.proc.kill();
  }
}
