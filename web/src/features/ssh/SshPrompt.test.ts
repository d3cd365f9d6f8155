import { createApp, nextTick } from "vue";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const fake = vi.hoisted(() => ({ prompts: [] as Record<string, unknown>[], answers: [] as unknown[] }));
vi.mock("./wiring", async () => {
  const { shallowReactive: reactiveList } = await import("vue");
  const prompts = reactiveList<Record<string, unknown>[]>([]);
  fake.prompts = prompts;
  return {
    store: {
      prompts,
      answer: async (value: unknown) => {
        fake.answers.push(value);
        prompts.shift();
      },
    },
  };
});

import SshPrompt from "./SshPrompt.vue";

const flush = async () => {
  for (let i = 0; i < 4; i++) await nextTick();
};

let host: HTMLElement;
let app: ReturnType<typeof createApp>;
beforeEach(() => {
  fake.prompts.splice(0);
  fake.answers.splice(0);
  host = document.createElement("div");
  document.body.appendChild(host);
  app = createApp(SshPrompt);
  app.mount(host);
});
afterEach(() => {
  app.unmount();
  document.body.innerHTML = "";
});

const q = (sel: string) => host.querySelector(sel) as HTMLElement | null;
const input = (sel: string) => host.querySelector(sel) as HTMLInputElement;
const base = { connection: "c1", name: "", host: "srv.example", user: "ana" };

describe("the SSH prompt dialog", () => {
  it("shows nothing without a question, and the first one of the queue with fresh fields", async () => {
    expect(host.textContent).toBe("");
    fake.prompts.push({ ...base, id: 1, kind: "host", server: "srv.example", port: 22, algorithm: "ssh-ed25519", fingerprint: "SHA256:abc" });
    fake.prompts.push({ ...base, id: 2, kind: "secret", secret: "password", path: null, retry: false });
    await flush();
    expect(q("#ssh-prompt-title")?.textContent).toBe("First connection to srv.example");
    expect(q(".ssh-prompt__fingerprint")?.textContent).toBe("SHA256:abc");
    expect(document.activeElement).toBe(q(".ssh-prompt__remember"));
    (q(".ssh-prompt__once") as HTMLButtonElement).click();
    await flush();
    expect(fake.answers).toEqual(["once"]);
    expect(q("#ssh-prompt-title")?.textContent).toBe("Password of ana on srv.example");
    expect(input(".ssh-prompt__secret").value).toBe("");
    expect(input(".ssh-prompt__keep input").checked).toBe(true);
    expect(document.activeElement).toBe(q(".ssh-prompt__secret"));
  });

  it("sends the typed secret with the keep choice; Escape sends null", async () => {
    fake.prompts.push({ ...base, id: 3, kind: "secret", secret: "password", path: null, retry: true });
    fake.prompts.push({ ...base, id: 4, kind: "secret", secret: "passphrase", path: null, retry: false });
    await flush();
    expect(q("[role=alert]")?.textContent?.trim()).toBe("Password refused. Try again.");
    const field = input(".ssh-prompt__secret");
    field.value = "s3cret";
    field.dispatchEvent(new Event("input"));
    input(".ssh-prompt__keep input").click();
    (q("form") as HTMLFormElement).requestSubmit();
    await flush();
    expect(fake.answers).toEqual([{ value: "s3cret", save: false }]);
    expect(q(".ssh-prompt__path")).toBeNull();
    q(".ssh-modal")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await flush();
    expect(fake.answers.at(-1)).toBeNull();
  });

  it("shows the passphrase's key path and its own retry text", async () => {
    fake.prompts.push({ ...base, id: 5, kind: "secret", secret: "passphrase", path: "/home/ana/.ssh/id_ed25519", retry: true });
    await flush();
    expect(q(".ssh-prompt__path")?.textContent).toBe("/home/ana/.ssh/id_ed25519");
    expect(q("[role=alert]")?.textContent?.trim()).toBe("That passphrase did not open the key. Try again.");
  });

  it("asks keyboard-interactive prompts masked or plain, and sends every answer; server texts stay text", async () => {
    fake.prompts.push({
      ...base,
      id: 6,
      kind: "keyboard",
      title: "",
      instructions: "<b>Type</b> your code",
      prompts: [
        { text: "Password:", echo: false },
        { text: "Code:", echo: true },
      ],
    });
    await flush();
    expect(q("#ssh-prompt-title")?.textContent).toBe("srv.example asks for a confirmation");
    expect(q(".ssh-prompt__instructions")?.textContent).toBe("<b>Type</b> your code");
    expect(q(".ssh-prompt__instructions b")).toBeNull();
    const fields = [...host.querySelectorAll<HTMLInputElement>(".ssh-prompt__answer")];
    expect(fields.map((f) => f.type)).toEqual(["password", "text"]);
    expect(document.activeElement).toBe(fields[0]);
    fields[0].value = "pw";
    fields[0].dispatchEvent(new Event("input"));
    fields[1].value = "123456";
    fields[1].dispatchEvent(new Event("input"));
    (q("form") as HTMLFormElement).requestSubmit();
    await flush();
    expect(fake.answers).toEqual([["pw", "123456"]]);
  });

  it("a press on the dimmed background does nothing", async () => {
    fake.prompts.push({ ...base, id: 7, kind: "host", server: "s", port: 22, algorithm: "a", fingerprint: "f" });
    await flush();
    const event = new MouseEvent("mousedown", { bubbles: true, cancelable: true });
    q(".ssh-modal")!.dispatchEvent(event);
    await flush();
    expect(event.defaultPrevented).toBe(true);
    expect(fake.answers).toEqual([]);
    expect(q(".ssh-prompt")).not.toBeNull();
  });
});

