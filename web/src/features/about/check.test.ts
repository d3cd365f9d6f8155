import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../framework", async (original) => ({
  ...(await original<typeof import("../../framework")>()),
  isFramework: () => true,
  getVersion: () => Promise.resolve("0.8.3"),
}));

const { whatsNewCheck, whatsNewVersion } = await import(".");
const { toasts } = await import("../../platform/dialogs/service");
const { previewSettings } = await import("../../platform/settings");
const { translate } = await import("../../platform/texts");

function storage(initial: Record<string, string>, broken = false): Storage {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => {
      if (broken) throw new Error("denied");
      return data.get(k) ?? null;
    },
    setItem: (k: string, v: string) => void data.set(k, v),
  } as unknown as Storage;
}

describe("the notice after an update", () => {
  beforeEach(() => {
    toasts.splice(0);
    previewSettings({});
    whatsNewVersion.value = "";
  });

  it.each([
    ["a first start", {}, true, 0],
    ["the same version", { "kiv:version": "0.8.3" }, true, 0],
    ["an update", { "kiv:version": "0.8.2" }, true, 1],
    ["an update with the notice turned off", { "kiv:version": "0.8.2" }, false, 0],
  ])("%s: %j, notice %s, toasts %i", async (_, stored, enabled, count) => {
    previewSettings({ show_whats_new: enabled });
    const s = storage(stored as Record<string, string>);
    await whatsNewCheck(s);
    expect(s.getItem("kiv:version")).toBe("0.8.3");
    expect(toasts).toHaveLength(count);
  });

  it("offers the notes of the new version, for 20 s", async () => {
    await whatsNewCheck(storage({ "kiv:version": "0.8.2" }));
    expect(toasts[0]).toMatchObject({ text: translate("whatsNew.message", { version: "0.8.3" }), kind: "info", timeout: 20000 });
    toasts[0].actions![0].run();
    expect(whatsNewVersion.value).toBe("0.8.3");
  });

  it("does nothing when the storage cannot be used", async () => {
    await whatsNewCheck(storage({ "kiv:version": "0.8.2" }, true));
    expect(toasts).toHaveLength(0);
  });
});
