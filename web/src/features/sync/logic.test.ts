import { describe, expect, it } from "vitest";
import { en, ptBR, translate } from "../../platform/texts";
import {
  configChanged,
  countsText,
  focusStartsSync,
  newPasswordProblem,
  offStatus,
  osName,
  passwordStrength,
  relativeTime,
  stateLine,
  statusBarWhen,
} from "./logic";

describe("sync dialog rules", () => {
  it("scores password strength as the cases say", () => {
    const cases: [string, number][] = [
      ["abcdefgh", 1],
      ["Abcdefgh1234", 4],
      ["abcdefghijklmnop", 3],
      ["Abc1234", 2],
      ["", 0],
      ["ação", 1],
      ["a b_c", 0],
    ];
    for (const [password, score] of cases) expect(passwordStrength(password), password).toBe(score);
    expect(translate(`sync.strength.${passwordStrength("Abc1234")}`)).toBe(translate("sync.strength.2"));
  });

  it("refuses short and mismatched new passwords before anything is sent", () => {
    expect(newPasswordProblem("Abc1234", "Abc1234")).toBe("sync.err.short");
    expect(newPasswordProblem("abcdefgh", "abcdefgX")).toBe("sync.err.mismatch");
    expect(newPasswordProblem("abcdefgh", "abcdefgh")).toBeNull();
    // UTF-16 units: one emoji counts twice.
    expect(newPasswordProblem("😀😀😀😀", "😀😀😀😀")).toBeNull();
  });

  it("counts preview groups in their order and skips zeros", () => {
    expect(countsText({ themes: 2, servers: 1, keys: 0 })).toBe(
      `${translate("sync.count.servers.one")}, ${translate("sync.count.themes.other", { count: "2" })}`,
    );
    expect(countsText({})).toBe("");
    expect(countsText(undefined)).toBe("");
  });

  it("tells times relative to now", () => {
    const now = 1_700_000_000_000;
    expect(relativeTime(0, now)).toBe(translate("sync.never"));
    expect(relativeTime(now - 44_000, now)).toBe(translate("sync.justNow"));
    expect(relativeTime(now - 46_000, now)).not.toBe(translate("sync.justNow"));
    expect(relativeTime(now - 90_000_000, now)).not.toMatch(/\d/); // "yesterday" in words
    expect(statusBarWhen(now - 44_000, now)).toBe(translate("sync.justNow"));
    expect(statusBarWhen(now - 46_000, now)).not.toBe(translate("sync.justNow"));
  });

  it("writes the state line of each state", () => {
    const s = offStatus();
    expect(stateLine({ ...s, state: "syncing" })).toBe(translate("sync.state.syncing"));
    expect(stateLine({ ...s, state: "locked" })).toBe(translate("sync.state.locked"));
    expect(stateLine({ ...s, state: "error", error: "disk full" })).toBe(translate("sync.state.error", { detail: "disk full" }));
    expect(stateLine({ ...s, state: "ok", last: 0 })).toBe(translate("sync.state.ok", { when: translate("sync.never") }));
    expect(osName("macos")).toBe("macOS");
    expect(osName("haiku")).toBe("haiku");
  });

  it("sees a changed choice regardless of order and blanks", () => {
    const s = { ...offStatus(), deviceName: "Lap", groups: ["themes", "servers"] };
    expect(configChanged(" Lap ", ["servers", "themes"], s)).toBe(false);
    expect(configChanged("Lap", ["servers"], s)).toBe(true);
    expect(configChanged("Desk", ["servers", "themes"], s)).toBe(true);
  });

  it("starts one focus sync a minute, only when ok or in error", () => {
    expect(focusStartsSync("ok", 0, 70_000)).toBe(true);
    expect(focusStartsSync("ok", 70_000, 100_000)).toBe(false);
    expect(focusStartsSync("error", 0, 70_000)).toBe(true);
    expect(focusStartsSync("syncing", 0, 70_000)).toBe(false);
    expect(focusStartsSync("locked", 0, 70_000)).toBe(false);
  });

  it("say what the program does, in both tables", () => {
    const rows: [string, string, string][] = [
      ["sync.preview.safe", "Each file replaced here is first copied into {folder}, in a folder named after the date and time. Replaced passwords are not kept.", "Cada arquivo substituído aqui é antes copiado para {folder}, numa pasta com a data e a hora. Senhas substituídas não são guardadas."],
      ["sync.password.note", "The recovery key stays the same, and the other devices go on syncing without typing anything; the new password is for the devices that join later.", "A chave de recuperação continua a mesma, e os outros aparelhos seguem sincronizando sem digitar nada; a nova senha é para os aparelhos que entrarem depois."],
      ["sync.group.secrets.desc", "The passwords and key passphrases kept for your SSH connections", "As senhas e frases-senha de chave guardadas das suas conexões SSH"],
      ["sync.group.keys.desc", "The key files your connections use", "Os arquivos das chaves que as suas conexões usam"],
      ["sync.group.servers.desc", "SSH connections, the servers' host keys and where each key was installed", "Conexões SSH, as chaves dos servidores e onde cada chave foi instalada"],
      ["sync.count.settings.one", "1 setting", "1 configuração"],
      ["sync.count.settings.other", "{count} settings", "{count} configurações"],
      ["sync.remove.lead", "The file of {name} leaves the vault, and the vault gets a new key and a new recovery key, so what {name} holds opens nothing new. The sync password stays: change it too if {name} should not come back. Type the sync password to confirm.", "O arquivo de {name} sai do cofre, e o cofre ganha uma chave nova e uma nova chave de recuperação, então o que {name} guarda não abre nada novo. A senha de sincronização continua: troque-a também se {name} não deve voltar. Digite a senha de sincronização para confirmar."],
      ["error.sync.keyring", "The desktop keyring did not keep the vault key, so nothing was written ({detail}). Unlock or start the keyring and try again.", "O chaveiro do sistema não guardou a chave do cofre, então nada foi gravado ({detail}). Desbloqueie ou inicie o chaveiro e tente de novo."],
    ];
    for (const [key, english, portuguese] of rows) {
      expect(en[key], key).toBe(english);
      expect(ptBR[key], key).toBe(portuguese);
    }
  });
});
