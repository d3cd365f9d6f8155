import { describe, expect, it } from "vitest";
import { classifyCommand, hasOption, shellWords, splitSimpleCommands } from "./classify";

describe("classifyCommand", () => {
  it.each([
    ["sudo apt install nginx", false, ["password", "asks"], "sudo"],
    ["sudo apt install nginx", true, ["asks"], "apt install"],
    ["sudo apt install -y nginx", false, ["password"], "sudo"],
    ["sudo -u www-data php artisan tinker", false, ["password", "shell"], "sudo"],
    ["ls | less", false, ["screen"], "less"],
    ["echo 'a; vim'", false, [], ""],
    ["LANG=C nohup ping host", false, ["follow"], "ping"],
    ["ping -c 3 host", false, [], ""],
    ["bash", false, ["shell"], "bash"],
    ["bash -l", false, ["shell"], "bash"],
    ["bash -c 'ls'", false, [], ""],
    ["bash script.sh", false, [], ""],
    ["ssh web01", false, ["shell"], "ssh"],
    ["ssh web01 uptime", false, [], ""],
    ["ssh -p 2222 web01", false, ["shell"], "ssh"],
    ["mysql -e 'select 1'", false, [], ""],
    ["mysql < dump.sql", false, [], ""],
    ["mysql", false, ["shell"], "mysql"],
    ["rm -rf /tmp/x", false, ["danger"], "rm -rf"],
    ["rm -fr x", false, ["danger"], "rm -rf"],
    ["systemctl restart sshd", false, ["connection"], "systemctl"],
    ["reboot", false, ["danger", "connection"], "reboot"],
    ["git commit", false, ["editor"], "git commit"],
    ["git commit -m 'x'", false, [], ""],
    ["tail -F /var/log/syslog", false, ["follow"], "tail -f"],
    ["docker logs -f web", false, ["follow"], "docker logs -f"],
    ["php artisan queue:work", false, ["follow"], "artisan queue:work"],
    ["timeout 5 vim x", false, ["editor"], "vim"],
    ["echo x > /dev/sda", false, ["danger"], "> /dev/sd"],
    ["mysql -e 'DROP   TABLE users'", false, ["danger"], "DROP"],
    ["vim a && git push --force", false, ["editor", "danger"], "vim"],
    ["/usr/bin/top", false, ["screen"], "top"],
  ])("%s (root %s) raises %j", (text, root, attention, about) => {
    expect(classifyCommand(text, root)).toEqual({ attention, about });
  });
});

describe("the helpers", () => {
  it("splits at separators outside quotes only", () => {
    expect(splitSimpleCommands("a; b && c || d | e\nf")).toEqual(["a", "b", "c", "d", "e", "f"]);
    expect(splitSimpleCommands(`echo "x; y" && z`)).toEqual([`echo "x; y"`, "z"]);
  });

  it("reads words with their quotes", () => {
    expect(shellWords(`git commit -m "a \\"b\\"" 'c d' e'f'g`)).toEqual(["git", "commit", "-m", 'a "b"', "c d", "e'f'g"]);
  });

  it("finds options, in clusters too", () => {
    expect(hasOption(["-xvf"], "-v")).toBe(true);
    expect(hasOption(["--verbose"], "-v")).toBe(false);
    expect(hasOption(["-x1"], "-x")).toBe(false);
  });
});
