import { createApp, nextTick } from "vue";
import { afterEach, describe, expect, it, vi } from "vitest";

const calls = vi.hoisted(() => ({
  stat: null as null | (() => Promise<unknown>),
  sshStat: vi.fn(async () => calls.stat!()),
  sshChmod: vi.fn(async () => null),
  sshChmodTree: vi.fn(async () => 3),
}));
vi.mock("../../platform/backend", () => ({ backend: calls }));
const state = vi.hoisted(() => ({ permissions: null as null | { uri: string; isDir: boolean; name: string }, readOnly: false }));
vi.mock("./wiring", () => ({
  dialogs: state,
  parseServerPath: (uri: string) => ({ connection: uri.slice(6, uri.indexOf("/", 6)), path: uri.slice(uri.indexOf("/", 6)) }),
  store: { byId: () => ({ id: "c1", name: "Web", host: "w", readOnly: state.readOnly }) },
}));

import PermissionsDialog from "./PermissionsDialog.vue";

const flush = async () => {
  for (let i = 0; i < 6; i++) await nextTick();
  await new Promise((r) => setTimeout(r, 0));
};

function open(uri: string, isDir: boolean) {
  state.permissions = { uri, isDir, name: uri.split("/").pop()! };
  const host = document.createElement("div");
  document.body.appendChild(host);
  const app = createApp(PermissionsDialog);
  app.mount(host);
  return { host, app };
}

afterEach(() => {
  vi.clearAllMocks();
  document.body.innerHTML = "";
  state.readOnly = false;
});

const value = (host: HTMLElement, sel: string) => (host.querySelector(sel) as HTMLInputElement).value;
function type(host: HTMLElement, sel: string, text: string) {
  const i = host.querySelector(sel) as HTMLInputElement;
  i.value = text;
  i.dispatchEvent(new Event("input"));
}

describe("the permissions dialog", () => {
  it("shows a setuid file's mode, and ticking Write for others gives 4757", async () => {
    calls.stat = async () => ({ permissions: 0o104755 });
    const { host } = open("ssh://c1/srv/run", false);
    await flush();
    expect(value(host, ".perm__mode")).toBe("4755");
    expect(host.querySelector(".perm__letters")?.textContent).toBe("rwxr-xr-x");
    expect(host.querySelector(".perm__now")?.textContent).toBe("Now: 4755 (rwxr-xr-x).");
    (host.querySelector('input[aria-label="Others Write"]') as HTMLInputElement).click();
    await flush();
    expect(value(host, ".perm__mode")).toBe("4757");
    (host.querySelector(".perm__apply") as HTMLButtonElement).click();
    await flush();
    expect(calls.sshChmod).toHaveBeenCalledWith("c1", "/srv/run", 0o4757);
  });

  it.each([
    ["8", true],
    ["75", true],
    ["0644", false],
  ])("the number %j leaves Apply disabled: %s", async (text, disabled) => {
    calls.stat = async () => ({ permissions: 0o644 });
    const { host } = open("ssh://c1/srv/a.txt", false);
    await flush();
    type(host, ".perm__mode", text);
    await flush();
    expect((host.querySelector(".perm__apply") as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("a folder at 0775 with everything inside proposes files 0664 and changes the tree", async () => {
    calls.stat = async () => ({ permissions: 0o40775 });
    const { host } = open("ssh://c1/srv/data", true);
    await flush();
    (host.querySelector(".perm__inside input") as HTMLInputElement).click();
    await flush();
    expect(value(host, ".perm__files")).toBe("664");
    (host.querySelector(".perm__apply") as HTMLButtonElement).click();
    await flush();
    expect(calls.sshChmodTree).toHaveBeenCalledWith("c1", "/srv/data", 0o775, 0o664);
    expect(state.permissions).toBeNull();
  });

  it("after a failed stat a folder offers 0755, files 0644, and Apply still works", async () => {
    calls.stat = async () => Promise.reject({ zova: "ssh.sftp", message: "no such file" });
    const { host } = open("ssh://c1/srv/gone", true);
    await flush();
    expect(host.querySelector(".ssh-error")?.textContent).toBe("no such file");
    expect(value(host, ".perm__mode")).toBe("755");
    (host.querySelector(".perm__inside input") as HTMLInputElement).click();
    await flush();
    expect(value(host, ".perm__files")).toBe("644");
    expect((host.querySelector(".perm__apply") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a refused change keeps the dialog open with the reason", async () => {
    calls.stat = async () => ({ permissions: 0o644 });
    calls.sshChmod.mockRejectedValueOnce({ zova: "ssh.sftp", message: "permission denied" });
    const { host } = open("ssh://c1/srv/a.txt", false);
    await flush();
    (host.querySelector(".perm__apply") as HTMLButtonElement).click();
    await flush();
    expect(host.querySelector(".ssh-error")?.textContent).toBe("The server refused: permission denied");
    expect(state.permissions).not.toBeNull();
  });

  it("a read-only connection disables every control", async () => {
    state.readOnly = true;
    calls.stat = async () => ({ permissions: 0o644 });
    const { host } = open("ssh://c1/srv/a.txt", false);
    await flush();
    expect((host.querySelector(".perm__mode") as HTMLInputElement).disabled).toBe(true);
    expect((host.querySelector(".perm__apply") as HTMLButtonElement).disabled).toBe(true);
    expect([...host.querySelectorAll<HTMLInputElement>(".perm__grid input")].every((i) => i.disabled)).toBe(true);
  });
});
