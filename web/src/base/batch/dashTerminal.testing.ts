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
os.set_blocking(fd, False)
seen = b""
# Reads what the terminal printed; False once dash has gone.
def take():
    global seen
    try:
        seen += os.read(fd, 65536)
    except BlockingIOError:
        pass
    except OSError:
        return False
    return True
def until_prompt(limit=60):
    end = time.time() + limit
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.2)
        if r:
            if not take():
                return
        elif seen[-2:] in (b"$ ", b"# ", b"> "):
            return
# Written as the terminal takes it, reading its echo meanwhile: a full echo would stop dash.
def send(data, limit=60):
    end = time.time() + limit
    while data and time.time() < end:
        r, w, _ = select.select([fd], [fd], [], 0.2)
        if r and not take():
            return
        if w:
            try:
                data = data[os.write(fd, data[:1024]):]
            except BlockingIOError:
                pass
for l in lines:
    until_prompt()
    send(l.replace(b"\n", b"\r") + b"\r")
until_prompt()
send(b"exit\r")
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
