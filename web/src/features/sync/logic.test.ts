import { describe, expect, it } from "vitest";
import { translate } from "../../platform/texts";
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
});
