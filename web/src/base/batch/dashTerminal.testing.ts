/** For tests: an interactive dash on a real terminal, typed into line by line. */
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/**
 * Types the lines into dash on a real terminal, in canonical mode as it reads it, each once a
 * prompt ("$ ", "# " or "> ") is back; all that it printed.
 */
export function typeIntoDash(lines: string[], env: Record<string, string>, cwd: string): string {
  const driver = String.raw`
import os, pty, select, sys, time
lines = open(sys.argv[1], "rb").read().split(b"\0")
pid, fd = pty.fork()
if pid == 0:
    os.execvp("dash", ["dash", "-i"])
seen = b""
def until_prompt(limit=60):
    global seen
    end = time.time() + limit
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                return
        elif seen[-2:] in (b"$ ", b"# ", b"> "):
            return
for l in lines:
    until_prompt()
    os.write(fd, l.replace(b"\n", b"\r") + b"\r")
until_prompt()
os.write(fd, b"exit\r")
until_prompt(5)
sys.stdout.buffer.write(seen)
`;
  const dir = mkdtempSync(join(tmpdir(), "kiv-dash-"));
  const file = join(dir, "lines");
  writeFileSync(file, lines.join("\0"));
  try {
    return execFileSync("python3", ["-c", driver, file], { cwd, env: { PS1: "$ ", PS2: "> ", ...env }, timeout: 120_000 }).toString();
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
