import { afterEach, describe, expect, it, vi } from "vitest";
import { createApp, h, nextTick, reactive } from "vue";

vi.mock("../../platform/backend", () => ({ backend: { clipboardSetText: vi.fn(), fsReveal: vi.fn(), fsCopyTo: vi.fn() } }));
vi.mock("../../framework/dialog", () => ({ pickSavePath: vi.fn() }));
vi.mock("../../workbench", () => ({ openPath: vi.fn() }));
import ChatItemView from "./ChatItemView.vue";
import type { ChatItem } from "../../base/agentChat";

let app: ReturnType<typeof createApp> | null = null;
afterEach(() => {
  app?.unmount();
  app = null;
  document.body.replaceChildren();
});

function mount(item: ChatItem, answerable = true) {
  const answers: [string[], string][] = [];
  const host = document.createElement("div");
  document.body.appendChild(host);
  const it = reactive(item) as ChatItem;
  app = createApp({
    render: () => h(ChatItemView, { item: it, answerable, onAnswer: (_q: unknown, picked: string[], other: string) => answers.push([picked, other]) }),
  });
  app.mount(host);
  return { host, answers, it };
}

const question = (multiple: boolean, other: boolean): ChatItem => ({
  id: "q",
  kind: "question",
  question: "Which backup?",
  options: [{ label: "Daily", description: "every night" }, { label: "Weekly" }],
  multiple,
  other,
  first: 1,
  picked: [],
  otherText: "",
  answer: null,
  closed: false,
});

describe("a question from the AI", () => {
  it("with several picks and no own answer shows only the send button, enabled once an option is picked", async () => {
    const { host, answers } = mount(question(true, false));
    await nextTick();
    const form = host.querySelector("form")!;
    expect(form.querySelector("input")).toBeNull();
    const send = form.querySelector("button")!;
    expect(send.disabled).toBe(true);
    const options = host.querySelectorAll<HTMLButtonElement>(".ci__option");
    expect([...options].map((o) => o.querySelector(".ci__option-number")!.textContent)).toEqual(["1", "2"]);
    options[0].click();
    await nextTick();
    expect(options[0].getAttribute("aria-pressed")).toBe("true");
    expect(send.disabled).toBe(false);
    options[1].click();
    await nextTick();
    expect(send.textContent!.trim()).toBe("Send the chosen ones");
    send.click();
    await nextTick();
    expect(answers).toEqual([[["Daily", "Weekly"], ""]]);
  });

  it("a single choice answers at once; nothing answers when the chat is not ready", async () => {
    const first = mount(question(false, true));
    await nextTick();
    first.host.querySelectorAll<HTMLButtonElement>(".ci__option")[1].click();
    expect(first.answers).toEqual([[["Weekly"], ""]]);
    app!.unmount();
    app = null;
    const second = mount(question(false, true), false);
    await nextTick();
    const option = second.host.querySelectorAll<HTMLButtonElement>(".ci__option")[0];
    expect(option.disabled).toBe(true);
    option.click();
    expect(second.answers).toEqual([]);
  });
});

describe("a permission prompt", () => {
  it("offers the three answers while waiting and shows the outcome after", async () => {
    const answer = vi.fn();
    const { host, it } = mount({ id: "p", kind: "permission", tool: "mcp__kiv-code__write_file", input: { path: "/a" }, state: "waiting", answer });
    await nextTick();
    expect(host.querySelector(".ci__perm-ask")!.textContent).toBe("The agent wants to use write_file:");
    expect([...host.querySelectorAll("[data-perm]")].map((b) => b.textContent)).toEqual(["Allow", "Always allow in this conversation", "Deny"]);
    (host.querySelector("[data-perm='always']") as HTMLButtonElement).click();
    expect(answer).toHaveBeenCalledWith("always");
    (it as { state: string }).state = "denied";
    await nextTick();
    expect(host.querySelector("[data-perm]")).toBeNull();
    expect(host.querySelector(".ci__perm-done")!.textContent).toBe("Denied.");
  });

  it("shows the head of a long input and says how much is left out", async () => {
    const input = { path: "/a", content: "x".repeat(200_000) };
    const whole = JSON.stringify(input, null, 2).length;
    const { host } = mount({ id: "p", kind: "permission", tool: "mcp__kiv-code__write_file", input, state: "waiting", answer: vi.fn() });
    await nextTick();
    const text = host.querySelector(".ci__pre")!.textContent!;
    const note = `\n(${(whole - 20_000).toLocaleString("en")} more characters not shown; the whole input has ${whole.toLocaleString("en")})`;
    expect(text).toBe(`${JSON.stringify(input, null, 2).slice(0, 20_000)}…${note}`);
  });
});
