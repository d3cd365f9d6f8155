import { describe, expect, it } from "vitest";
import { MASK, maskAndCut, maskSecrets, maskValue } from "./mask";

const M = MASK;

describe("maskSecrets", () => {
  const pem = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nAAAABG5vbmUAAAAEbm9uZQ==\n-----END OPENSSH PRIVATE KEY-----";
  it.each([
    ["a PEM private key block, lines around kept", `before\n${pem}\nafter`, `before\n${M}\nafter`],
    ["an RSA PEM block", "-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----", M],
    ["a public key block stays", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----"],
    ["an OpenAI-style secret key", "use sk-proj-abcdefghij0123456789 now", `use ${M} now`],
    ["a public and a restricted key", "pk-ABCDEFGHIJKLMNOP and rk-0123456789abcdef_-", `${M} and ${M}`],
    ["15 characters after the dash stay", "sk-abcdefghijklmno", "sk-abcdefghijklmno"],
    ["a dash inside a word is no key", "task-abcdefghijklmnopqrstu", "task-abcdefghijklmnopqrstu"],
    ["an Anthropic key", "sk-ant-api03-AbCdEfGhIjKlMnOpQrStUv", M],
    ["a gateway token", "kiv_abc.def-ghi_jkl", M],
    ["a GitHub token", "ghp_0123456789abcdefghijABCDEFGHIJ012345", M],
    ["a GitHub fine-grained token", "github_pat_11ABCDEFG0123456789_abcdefghij", M],
    ["a GitLab token", "glpat-abcdefghij0123456789", M],
    ["a Slack token", "xoxb-1234567890-abcdefghij", M],
    ["an AWS access key id", "AKIAIOSFODNN7EXAMPLE", M],
    ["a Google API key", "AIzaSyA-abcdefghijklmnopqrstuvwxyz01234", M],
    ["a JSON Web Token", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U", `jwt ${M}`],
    ["three short parts are no token", "eyJhbGci.abc.def", "eyJhbGci.abc.def"],
    ["a Bearer header value", "curl -H 'X: Bearer abcdefghijkl+/=' x", `curl -H 'X: ${M}' x`],
    ["Basic with 11 characters stays", "Basic abcdefghijk", "Basic abcdefghijk"],
  ])("%s", (_what, input, out) => expect(maskSecrets(input)).toBe(out));

  it.each([
    ["TOKEN= line, the name kept", "GITHUB_TOKEN=abc123", `GITHUB_TOKEN=${M}`],
    ["export and blanks", "  export DB_PASSWORD = hunter2", `  export DB_PASSWORD = ${M}`],
    ["a colon form", "api-key: xyz", `api-key: ${M}`],
    ["any case, senha", "Senha=segredo", `Senha=${M}`],
    ["session and cookie names", "session.id=1\ncookie: a=b", `session.id=${M}\ncookie: ${M}`],
    ["an empty value stays", "PASSWORD=", "PASSWORD="],
    ["a harmless name stays", "USER=root\nPATH=/bin", "USER=root\nPATH=/bin"],
    ["only the secret lines of a file", "HOST=db\nSECRET_KEY=s3cr3t\nPORT=5432", `HOST=db\nSECRET_KEY=${M}\nPORT=5432`],
    ["a Bearer line is masked once", "Authorization: Bearer abcdefghijklmnop", `Authorization: ${M}`],
  ])("assignment: %s", (_what, input, out) => expect(maskSecrets(input)).toBe(out));

  it.each([
    ["double-quoted pair", `{"password": "hunter2", "user": "ana"}`, `{"password": "${M}", "user": "ana"}`],
    ["single-quoted pair", `{'api_key':'abc'}`, `{'api_key':'${M}'}`],
    ["a token key in JSON", `"access_token":"x.y"`, `"access_token":"${M}"`],
    ["a harmless pair stays", `"name": "pass the salt"`, `"name": "pass the salt"`],
  ])("quoted: %s", (_what, input, out) => expect(maskSecrets(input)).toBe(out));

  it.each([
    ["a password in an address", "git clone https://ana:hunter2@example.com/r.git", `git clone https://ana:${M}@example.com/r.git`],
    ["a database address", "postgres://app:p%40ss@db:5432/x", `postgres://app:${M}@db:5432/x`],
    ["a user without password stays", "ssh://ana@host/x", "ssh://ana@host/x"],
    ["a port is no password", "http://host:8080/x", "http://host:8080/x"],
  ])("address: %s", (_what, input, out) => expect(maskSecrets(input)).toBe(out));
});

describe("maskValue", () => {
  it("drops _ keys, masks secret-named texts and masks texts inside", () => {
    const input = { command: "ls", password: "hunter2", _session: "abc", nested: { token: 5, notes: ["TOKEN=x", { _x: 1, a: "b" }] } };
    expect(maskValue(input)).toEqual({ command: "ls", password: M, nested: { token: 5, notes: [`TOKEN=${M}`, { a: "b" }] } });
  });
  it("leaves numbers, null and values deeper than 8 levels", () => {
    expect(maskValue(3)).toBe(3);
    expect(maskValue(null)).toBe(null);
    let deep: unknown = { password: "x" };
    for (let i = 0; i < 9; i++) deep = { d: deep };
    let out = maskValue(deep) as Record<string, unknown>;
    for (let i = 0; i < 8; i++) out = out.d as Record<string, unknown>;
    expect(out.d).toEqual({ password: "x" });
  });
});

describe("maskAndCut", () => {
  it("masks and keeps 16,384 characters", () => {
    expect(maskAndCut("a".repeat(16_384))).toEqual({ text: "a".repeat(16_384), truncated: false });
    const cut = maskAndCut(`TOKEN=abc\n${"b".repeat(20_000)}`);
    expect(cut.truncated).toBe(true);
    expect(cut.text.length).toBe(16_384);
    expect(cut.text.startsWith(`TOKEN=${M}\n`)).toBe(true);
  });
});
