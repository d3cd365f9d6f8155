/**
 * Whether a command will need the user at the terminal (an editor, a full-screen program, a
 * question, a password, a command that never ends, another shell) or is dangerous, judged
 * by its name and options without running anything. Advice only: it never blocks a run.
 */

export type AttentionFlag = "editor" | "screen" | "follow" | "shell" | "asks" | "password" | "danger" | "connection";

/** The flags that mean the user is needed at the terminal, in their order. */
export const INTERACTIVE_FLAGS: readonly AttentionFlag[] = ["editor", "screen", "follow", "shell", "asks", "password"];

export interface Attention {
  attention: AttentionFlag[];
  about: string;
}

const set = (words: string) => new Set(words.split(" "));
const EDITORS = set("vi vim nvim view vimdiff nano pico emacs joe jed mcedit micro ne ed kak hx helix sudoedit visudo vipw vigr edquota");
const SCREENS = set(
  "less more most man top htop btop atop iotop iftop nethogs nmon glances mc ncdu tmux screen mytop innotop nload bmon tig lazygit ranger vifm w3m lynx links alsamixer nmtui whiptail dialog fzf info pinfo",
);
const SHELLS = set("bash sh zsh fish dash ksh csh tcsh");
const INTERPRETERS = set("mysql mariadb psql sqlite3 redis-cli mongo mongosh python python3 node irb ftp sftp telnet lftp");
const WRAPPERS = set("time nohup env nice ionice stdbuf command exec builtin unbuffer");

/** The simple commands of a text: cut at ";", "&&", "||", "|" and line ends outside quotes. */
export function splitSimpleCommands(text: string): string[] {
  let copy = "";
  let quote: string | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\" && quote === '"' && i + 1 < text.length) {
        copy += "  ";
        i++;
        continue;
      }
      if (c === quote) quote = null;
      copy += ";&|\n".includes(c) ? " " : c;
    } else {
      if (c === "'" || c === '"') quote = c;
      copy += c;
    }
  }
  const out: string[] = [];
  let start = 0;
  for (let i = 0; i < copy.length; i++) {
    const c = copy[i];
    let cut = 0;
    if (c === ";" || c === "\n") cut = 1;
    else if ((c === "&" && copy[i + 1] === "&") || (c === "|" && copy[i + 1] === "|")) cut = 2;
    else if (c === "|") cut = 1;
    if (cut === 0) continue;
    out.push(text.slice(start, i));
    start = i + cut;
    i += cut - 1;
  }
  out.push(text.slice(start));
  return out.map((s) => s.trim()).filter((s) => s !== "");
}

/** The words of a simple command: unquoted runs and quoted strings joined without blanks; a word that is one quoted string loses its quotes. */
export function shellWords(command: string): string[] {
  const words: string[] = [];
  let i = 0;
  while (i < command.length) {
    while (i < command.length && /\s/.test(command[i])) i++;
    if (i >= command.length) break;
    let raw = "";
    let pieces = 0;
    let onlyQuoted = "";
    while (i < command.length && !/\s/.test(command[i])) {
      const c = command[i];
      if (c === "'" || c === '"') {
        let j = i + 1;
        let inner = "";
        while (j < command.length && command[j] !== c) {
          if (c === '"' && command[j] === "\\" && j + 1 < command.length) {
            inner += command[j + 1];
            j += 2;
            continue;
          }
          inner += command[j];
          j++;
        }
        raw += command.slice(i, Math.min(j + 1, command.length));
        onlyQuoted = inner;
        pieces++;
        i = j + 1;
      } else {
        let j = i;
        while (j < command.length && !/\s/.test(command[j]) && command[j] !== "'" && command[j] !== '"') j++;
        raw += command.slice(i, j);
        pieces += 2;
        i = j;
      }
    }
    words.push(pieces === 1 ? onlyQuoted : raw);
  }
  return words;
}

/** Whether a word equals one of the options, or is a cluster of single-letter options holding a one-letter one. */
export function hasOption(words: readonly string[], ...options: string[]): boolean {
  for (const o of options) {
    if (words.includes(o)) return true;
    if (/^-[A-Za-z]$/.test(o) && words.some((w) => /^-[A-Za-z]+$/.test(w) && w.includes(o[1]))) return true;
  }
  return false;
}

const lastSegment = (w: string) => w.split("/").pop() ?? w;
const ASSIGNMENT = /^[A-Za-z_]\w*=/;
const SUDO_VALUE = new Set(["-u", "-g", "-C", "-D", "-h", "-p", "-r", "-t", "-U"]);
const SSH_VALUE = new Set(["-p", "-i", "-l", "-o", "-J", "-F", "-L", "-R", "-D", "-W", "-b", "-c", "-E", "-m", "-O", "-S", "-w"]);

type Raise = (flag: AttentionFlag, label: string) => void;

/** Drops assignments, sudo and doas (raising shell and password), wrappers and timeout off the front. */
function stripPrefixes(words: string[], root: boolean, raise: Raise): string[] {
  let w = words;
  for (;;) {
    if (w.length > 0 && ASSIGNMENT.test(w[0])) {
      w = w.slice(1);
      continue;
    }
    const head = w.length > 0 ? lastSegment(w[0]) : "";
    if (head === "sudo" || head === "doas") {
      let i = 1;
      const options: string[] = [];
      while (i < w.length && w[i].startsWith("-")) {
        options.push(w[i]);
        if (SUDO_VALUE.has(w[i])) i++;
        i++;
      }
      if (hasOption(options, "-i", "-s", "--login", "--shell")) raise("shell", w[0]);
      if (!root && !hasOption(options, "-n", "--non-interactive")) raise("password", w[0]);
      w = w.slice(i);
      continue;
    }
    if (WRAPPERS.has(head)) {
      let i = 1;
      while (i < w.length && w[i].startsWith("-")) i++;
      w = w.slice(i);
      continue;
    }
    if (head === "timeout") {
      let i = 1;
      while (i < w.length && w[i].startsWith("-")) i++;
      w = w.slice(i + 1);
      continue;
    }
    return w;
  }
}

const APT_SUBS = set("install remove purge upgrade full-upgrade dist-upgrade autoremove reinstall");
const YUM_SUBS = set("install remove erase update upgrade reinstall autoremove");
const ARTISAN = set("serve queue:work queue:listen horizon reverb:start schedule:work pail tinker");
const SCRIPT_FILE = /\.(py|js|mjs|cjs|sql|rb)$/;

/** The first list: the one rule that says how the command needs the user. */
function firstRule(name: string, args: string[], words: string[], simple: string, raise: Raise): void {
  const sub = args.find((a) => !a.startsWith("-")) ?? "";
  const has = (...o: string[]) => hasOption(args, ...o);
  if (EDITORS.has(name)) return raise("editor", name);
  if (SCREENS.has(name)) return raise("screen", name);
  if (name === "crontab" && has("-e")) return raise("editor", "crontab -e");
  if (name === "systemctl" && sub === "edit") return raise("editor", "systemctl edit");
  if (name === "git" && sub === "commit" && !has("-m", "-F", "--no-edit", "-C", "--message", "--file")) return raise("editor", "git commit");
  if (name === "git" && sub === "rebase" && has("-i", "--interactive")) return raise("editor", "git rebase -i");
  if (name === "git" && sub === "add" && has("-p", "-i", "--patch", "--interactive")) return raise("asks", "git add -p");
  if (name === "kubectl" && sub === "edit") return raise("editor", "kubectl edit");
  if (name === "tail" && has("-f", "-F", "--follow")) return raise("follow", "tail -f");
  if (name === "journalctl" && has("-f", "--follow")) return raise("follow", "journalctl -f");
  if ((name === "docker" || name === "kubectl" || name === "podman") && args.includes("logs") && has("-f", "--follow")) return raise("follow", `${name} logs -f`);
  if (name === "dmesg" && has("-w", "--follow")) return raise("follow", "dmesg -w");
  if ((name === "ping" || name === "ping6") && !has("-c", "-w")) return raise("follow", name);
  if (name === "tcpdump" && !has("-c")) return raise("follow", "tcpdump");
  if (name === "watch" || name === "yes") return raise("follow", name);
  if (name === "php" && args[0] === "artisan" && ARTISAN.has(args[1] ?? "")) {
    return args[1] === "tinker" ? raise("shell", "artisan tinker") : raise("follow", `artisan ${args[1]}`);
  }
  if (SHELLS.has(name) && args.every((a) => a.startsWith("-")) && !args.includes("-c")) return raise("shell", name);
  if (name === "su" && !has("-c", "--command")) return raise("shell", "su");
  if (name === "ssh") {
    let plain = 0;
    for (let i = 0; i < args.length; i++) {
      if (args[i].startsWith("-")) {
        if (SSH_VALUE.has(args[i])) i++;
        continue;
      }
      plain++;
    }
    if (plain < 2) return raise("shell", "ssh");
  }
  if (
    INTERPRETERS.has(name) &&
    !has("-e", "-c", "--execute", "--command", "-f", "--file") &&
    !/<|--eval/.test(simple) &&
    !args.some((a) => SCRIPT_FILE.test(a)) &&
    !(name === "psql" && has("-f")) &&
    !(name === "sqlite3" && args.length > 1)
  )
    return raise("shell", name);
  if (name === "php" && has("-a")) return raise("shell", "php -a");
  if ((name === "apt" || name === "apt-get" || name === "aptitude") && APT_SUBS.has(sub) && !has("-y", "--yes", "--assume-yes", "-qq")) return raise("asks", `${name} ${sub}`);
  if ((name === "yum" || name === "dnf") && YUM_SUBS.has(sub) && !has("-y", "--assumeyes")) return raise("asks", `${name} ${sub}`);
  if (name === "zypper" && !has("-n", "--non-interactive")) return raise("asks", "zypper");
  if (name === "pacman" && has("-S", "-R", "-U") && !has("--noconfirm")) return raise("asks", "pacman");
  if ((name === "rm" || name === "cp" || name === "mv") && has("-i")) return raise("asks", `${name} -i`);
  if (["passwd", "adduser", "mysql_secure_installation", "read", "dpkg-reconfigure", "select-editor"].includes(name)) return raise("asks", name);
  if (name === "update-alternatives" && has("--config")) return raise("asks", name);
  if (name === "certbot" && !has("-n", "--non-interactive")) return raise("asks", "certbot");
  if (name === "ssh-keygen" && !(has("-f") && has("-N")) && !has("-l", "-R", "-y", "-F", "-H")) return raise("asks", "ssh-keygen");
  if ((name === "npm" || name === "yarn" || name === "pnpm") && sub === "init" && !has("-y", "--yes")) return raise("asks", `${name} init`);
  if (name === "ufw" && sub === "enable") return raise("asks", "ufw enable");
  void words;
}

/** The second list: every rule about danger and the connection. */
function riskRules(name: string, args: string[], simple: string, raise: Raise): void {
  const sub = args.find((a) => !a.startsWith("-")) ?? "";
  const has = (...o: string[]) => hasOption(args, ...o);
  if (name === "rm" && has("-r", "-R", "--recursive") && has("-f", "--force")) raise("danger", "rm -rf");
  const power = ["reboot", "shutdown", "poweroff", "halt"].includes(name) || (name === "init" && (sub === "0" || sub === "6"));
  const systemctlPower = name === "systemctl" && ["reboot", "poweroff", "halt", "kexec"].includes(sub);
  if (power || systemctlPower) {
    raise("danger", systemctlPower ? `systemctl ${sub}` : name);
    raise("connection", systemctlPower ? `systemctl ${sub}` : name);
  }
  if (name.startsWith("mkfs") || ["fdisk", "parted", "wipefs", "sgdisk", "gdisk", "shred"].includes(name) || (name === "dd" && args.some((a) => a.startsWith("of=/dev/"))))
    raise("danger", name);
  if ((name === "chmod" || name === "chown") && has("-R", "--recursive") && args.some((a) => a === "/" || a === "/*")) raise("danger", `${name} -R /`);
  if (["userdel", "deluser", "groupdel"].includes(name) || (name === "crontab" && has("-r"))) raise("danger", name);
  if (name === "git" && ((sub === "reset" && has("--hard")) || (sub === "clean" && has("-f")) || (sub === "push" && has("-f", "--force")))) raise("danger", `git ${sub}`);
  if ((name === "docker" || name === "podman") && args.includes("prune")) raise("danger", `${name} prune`);
  if (/\b(drop\s+(database|table|schema)|truncate\s+table)\b/i.test(simple)) raise("danger", "DROP");
  if ((name === "iptables" && has("-F", "--flush")) || (name === "ufw" && sub === "reset")) raise("danger", name);
  const sshUnit = (a: string) => /^sshd?(\.service)?$/.test(a);
  if (
    (name === "systemctl" && ["stop", "restart", "disable", "mask"].includes(sub) && args.some(sshUnit)) ||
    (name === "service" && (sub === "ssh" || sub === "sshd") && /\b(stop|restart)\b/.test(simple)) ||
    (name === "ufw" && sub === "enable") ||
    name === "ifdown" ||
    (name === "ip" && args.includes("link") && args.includes("down")) ||
    (name === "iptables" && args.includes("-P") && args.includes("DROP"))
  )
    raise("connection", name);
  if (/>\s*\/dev\/[sh]d[a-z]/.test(simple)) raise("danger", "> /dev/sd");
}

/** The flags of a command text and the label of the command that raised the first. */
export function classifyCommand(text: string, rootPrompt = false): Attention {
  const attention: AttentionFlag[] = [];
  let about = "";
  const raise: Raise = (flag, label) => {
    if (attention.length === 0) about = label;
    if (!attention.includes(flag)) attention.push(flag);
  };
  for (const simple of splitSimpleCommands(text)) {
    const words = stripPrefixes(shellWords(simple), rootPrompt, raise);
    if (words.length === 0) continue;
    const name = lastSegment(words[0]);
    const args = words.slice(1);
    firstRule(name, args, words, simple, raise);
    riskRules(name, args, simple, raise);
  }
  return { attention, about };
}
