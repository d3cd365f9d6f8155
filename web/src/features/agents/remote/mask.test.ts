import { describe, expect, it } from "vitest";
import { MASK, maskAndCut, maskGrowing, maskSecrets, maskValue, safeCut } from "./mask";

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

describe("a text that is still growing", () => {
  // Every prefix of the text, masked as far as it may be now, is the start of the masked whole:
  // deltas sent from the prefixes never show what the whole masks.
  it.each([
    ["an assignment", "Here:\nAPI_TOKEN=abc123-leaked\nmore"],
    ["an export with blanks", "  export DB_PASSWORD = hunter2\n"],
    ["an assignment after a carriage return", "x\rSECRET=abc123\r\ny"],
    ["a colon form", "api-key: xyz-secret\n"],
    ["an Anthropic key", "key sk-ant-api03-AbCdEfGhIjKlMnOpQrStUv here"],
    ["an OpenAI-style key", "use sk-proj-abcdefghij0123456789 now"],
    ["a gateway token", "t kiv_abc.def-ghi_jkl."],
    ["a GitHub token", "(ghp_0123456789abcdefghijABCDEFGHIJ012345)"],
    ["a GitLab token", "glpat-abcdefghij0123456789 x"],
    ["a Slack token", "xoxb-1234567890-abcdefghij, x"],
    ["an AWS access key id", "id AKIAIOSFODNN7EXAMPLE."],
    ["a Google API key", "AIzaSyA-abcdefghijklmnopqrstuvwxyz01234 x"],
    ["a JSON Web Token", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U ok"],
    ["a Bearer value in a sentence", "send Bearer abcdefghijkl+/= then"],
    ["a Bearer value after a line break", "the header: Bearer\n  abcdefghijklmnop ok"],
    ["a double-quoted pair", `{"user": "ana", "password": "hunter2pw"}`],
    ["a single-quoted pair", `{'api_key':'abcdef123'} x`],
    ["an address with a password", "git clone https://ana:hunter2:x@example.com/r.git ok"],
    ["a private key block", "before\n-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\nafter"],
    ["two private key blocks, the first open", "-----BEGIN RSA PRIVATE KEY-----\nMIIsecret\n-----BEGIN X"],
  ])("%s", (_what, text) => {
    const whole = maskSecrets(text);
    for (let k = 0; k <= text.length; k++) {
      const sent = maskGrowing(text.slice(0, k), false);
      expect(whole.startsWith(sent), `cut at ${k}: ${JSON.stringify(sent)} of ${JSON.stringify(whole)}`).toBe(true);
    }
    expect(maskGrowing(text, true)).toBe(whole);
  });

  it.each([
    ["prose ending in a space goes whole", "Hello world, this is fine. ", 27],
    ["the last word waits for what follows it", "Hello world, and mo", 17],
    ["a line's first word waits until it is no name", "Hello wor", 0],
    ["a finished line goes whole", "Status: ok\n", 11],
    ["a secret line waits for its end", "ok\nTOKEN=abc", 3],
    ["a key being written waits", "We use sk-ant-api", 7],
    ["an open private key waits from its first line", "a\n-----BEGIN RSA PRIVATE KEY-----\nMII\n", 2],
    ["a finished public key block goes", "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n", 57],
  ])("%s", (_what, text, cut) => expect(safeCut(text)).toBe(cut));
});
