import { createApp, nextTick } from "vue";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const gate = vi.hoisted(() => ({ release: [] as (() => void)[] }));
const calls = vi.hoisted(() => ({
  sshKeysList: vi.fn(async () => [
    { path: "/h/.ssh/id_ed25519", public: "ssh-ed25519 AAAA me", algorithm: "ssh-ed25519", fingerprint: "SHA256:k", comment: "me", encrypted: false },
  ]),
  sshKeyGenerate: vi.fn(),
  sshKeyInstall: vi.fn(async (spec: { id: string }) => {
    if (spec.id === "held") await new Promise<void>((r) => gate.release.push(r));
    if (spec.id === "bad") throw { zova: "ssh.keyRefused", message: "refused" };
    return { added: spec.id !== "had" };
  }),
  sshHasSecret: vi.fn(async () => true),
  sshForgetSecrets: vi.fn(async () => null),
  clipboardSetText: vi.fn(async () => null),
}));
vi.mock("../../platform/backend", () => ({ backend: calls }));
const world = vi.hoisted(() => ({
  dialogs: { keyAssistant: null as null | { preselect: string[] | null } },
  list: [] as Record<string, unknown>[],
}));
vi.mock("./wiring", () => ({
  dialogs: world.dialogs,
  store: {
    store: {
      get list() {
        return world.list;
      },
    },
    byId: (id: string) => world.list.find((r) => r.id === id) ?? null,
    connect: async () => "/home",
    stateOf: () => ({ state: "connected", error: null, home: "/home" }),
    spec: (r: { id: string }) => ({ id: r.id }),
    upsert: async (r: { id: string }) => {
      world.list = world.list.map((x) => (x.id === r.id ? r : x));
    },
  },
}));

import KeyAssistant from "./KeyAssistant.vue";

const flush = async () => {
  for (let i = 0; i < 8; i++) await nextTick();
  await new Promise((r) => setTimeout(r, 0));
};
const rec = (id: string, auth = "password") => ({ id, name: id.toUpperCase(), host: `${id}.example`, port: 22, user: "u", auth, keyPath: null, color: null });

let host: HTMLElement;
let app: ReturnType<typeof createApp>;
async function open(preselect: string[] | null) {
  world.dialogs.keyAssistant = { preselect };
  host = document.createElement("div");
  document.body.appendChild(host);
  app = createApp(KeyAssistant);
  app.mount(host);
  await flush();
  (host.querySelector(".keys-assistant__start") as HTMLButtonElement).click();
  await flush();
  // The listed key is taken; then the servers screen.
  (host.querySelector(".keys-assistant__make") as HTMLButtonElement).click();
  await flush();
}
const checked = () => [...host.querySelectorAll<HTMLElement>(".keys-assistant__server")].filter((l) => l.querySelector("input")!.checked).map((l) => l.dataset.id);
const rows = () => [...host.querySelectorAll<HTMLElement>(".keys-assistant__row")].map((r) => [r.dataset.id, r.className.match(/is-(\w+)/)![1], r.querySelector(".ssh-list__detail")!.textContent]);

beforeEach(() => {
  world.list = [rec("a"), rec("had"), rec("bad"), rec("k", "key")];
});
afterEach(() => {
  app?.unmount();
  vi.clearAllMocks();
  document.body.innerHTML = "";
});

describe("the key assistant", () => {
  it("chooses the password servers, or just the preselected one even when it uses a key", async () => {
    await open(null);
    expect(checked()).toEqual(["a", "bad", "had"]);
    app.unmount();
    await open(["k"]);
    expect(checked()).toEqual(["k"]);
  });

  it("installs one server at a time, reports each, and a retry leaves the done rows alone", async () => {
    await open(null);
    (host.querySelector(".keys-assistant__install") as HTMLButtonElement).click();
    await flush();
    expect(rows()).toEqual([
      ["a", "done", "key installed and tested; the connection now uses the key"],
      ["had", "done", "the key was already there and worked; the connection now uses the key"],
      ["bad", "failed", "The key was written, but the server did not let it in. Key login may be off there (PubkeyAuthentication no), or the user folder permissions may be too open. The connection keeps the password."],
    ]);
    expect(world.list.find((r) => r.id === "a")).toMatchObject({ auth: "key", keyPath: "/h/.ssh/id_ed25519" });
    calls.sshKeyInstall.mockResolvedValueOnce({ added: true });
    [...host.querySelectorAll<HTMLButtonElement>(".keys-assistant__row button")][0].click();
    await flush();
    expect(calls.sshKeyInstall.mock.calls.map((c) => (c[0] as { id: string }).id)).toEqual(["a", "had", "bad", "bad"]);
    expect(rows().map((r) => r[1])).toEqual(["done", "done", "done"]);
    // Finishing forgets the passwords that were kept for the servers now on the key.
    (host.querySelector(".keys-assistant__finish") as HTMLButtonElement).click();
    await flush();
    expect(calls.sshForgetSecrets.mock.calls).toEqual([
      ["a", true],
      ["had", true],
      ["bad", true],
    ]);
    expect(world.dialogs.keyAssistant).toBeNull();
  });

  it("does not close on Escape while a server is installing", async () => {
    world.list = [rec("held")];
    await open(null);
    (host.querySelector(".keys-assistant__install") as HTMLButtonElement).click();
    await flush();
    host.querySelector(".ssh-modal")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await flush();
    expect(world.dialogs.keyAssistant).not.toBeNull();
    gate.release.forEach((r) => r());
    await flush();
    host.querySelector(".ssh-modal")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await flush();
    expect(world.dialogs.keyAssistant).toBeNull();
  });
});
