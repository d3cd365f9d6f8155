import { createApp, nextTick } from "vue";
import { afterEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({
  sshKeysList: vi.fn(async () => []),
  sshForgetSecrets: vi.fn(async () => null),
  pickFolder: vi.fn(async () => "/profiles"),
  sshBitviseProfiles: vi.fn(async () => [
    { name: "Web", host: "web.example", port: 2222, user: "ana", path: "/profiles/web.tlp", problem: null },
    { name: "Broken", host: "", port: 22, user: "", path: "/profiles/broken.tlp", problem: "no host" },
  ]),
}));
vi.mock("../../platform/backend", () => ({ backend: calls }));
const world = vi.hoisted(() => ({ dialogs: { bulk: true }, saved: [] as { host: string; group: string }[] }));
vi.mock("./wiring", () => ({
  dialogs: world.dialogs,
  store: {
    store: { list: [] },
    upsert: async (r: { host: string; group: string }) => {
      if (r.host === "three.example") throw { zova: "io", message: "disk full", detail: "disk full" };
      world.saved.push(r);
    },
  },
}));

import BulkConnections from "./BulkConnections.vue";

const flush = async () => {
  for (let i = 0; i < 6; i++) await nextTick();
  await new Promise((r) => setTimeout(r, 0));
};

function mount() {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const app = createApp(BulkConnections);
  app.mount(host);
  return { host, app };
}
function type(host: HTMLElement, sel: string, text: string) {
  const i = host.querySelector(sel) as HTMLInputElement | HTMLTextAreaElement;
  i.value = text;
  i.dispatchEvent(new Event("input"));
}

afterEach(() => {
  document.body.innerHTML = "";
  world.saved = [];
  world.dialogs.bulk = true;
});

describe("the bulk dialog", () => {
  it("adds every good line, lists the one that failed and stays open", async () => {
    const { host } = mount();
    await flush();
    type(host, ".bulk__text", ["One one.example", "Two two.example", "Three three.example", "Four four.example", "Five five.example", "Six"].join("\n"));
    type(host, ".bulk__user", "root");
    type(host, 'input[placeholder="none"]', " Clients ");
    await flush();
    expect(host.querySelector(".bulk__submit")?.textContent?.trim()).toBe("Add 5 servers");
    expect([...host.querySelectorAll(".bulk__preview .is-bad")].map((r) => r.textContent)).toEqual([
      expect.stringContaining("the server is missing") as unknown as string,
    ]);
    (host.querySelector("form") as HTMLFormElement).requestSubmit();
    await flush();
    expect(world.saved.map((r) => [r.host, r.group])).toEqual([
      ["one.example", "Clients"],
      ["two.example", "Clients"],
      ["four.example", "Clients"],
      ["five.example", "Clients"],
    ]);
    expect([...host.querySelectorAll(".bulk__failures li")].map((l) => l.textContent)).toEqual(["Three: Disk error: disk full"]);
    expect(calls.sshForgetSecrets).toHaveBeenCalledTimes(1);
    expect(world.dialogs.bulk).toBe(true);
  });

  it("appends Bitvise profiles as lines, a broken one by its bare name", async () => {
    const { host } = mount();
    await flush();
    type(host, ".bulk__text", "Old old.example  \n\n");
    (host.querySelector(".bulk__bitvise button") as HTMLButtonElement).click();
    await flush();
    expect((host.querySelector(".bulk__text") as HTMLTextAreaElement).value).toBe("Old old.example\nWeb ana@web.example:2222\nBroken\n");
    expect([...host.querySelectorAll(".bulk__preview .ssh-list__row")].map((r) => r.classList.contains("is-bad"))).toEqual([true, false, true]);
  });

  it("closes once every line was added", async () => {
    const { host } = mount();
    await flush();
    type(host, ".bulk__text", "Solo root@solo.example");
    await flush();
    (host.querySelector("form") as HTMLFormElement).requestSubmit();
    await flush();
    expect(world.dialogs.bulk).toBe(false);
  });
});
