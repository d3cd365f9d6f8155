import { describe, expect, it } from "vitest";
import { createSignInWatch, signInKey } from "./signInWatch";
import type { ChatState } from "./chat";

type Login = ChatState["login"];
const ana: Login = { loggedIn: true, method: "claude.ai", account: "ana@example.com (Max)" };
const bia: Login = { loggedIn: true, method: "claude.ai", account: "bia@example.com (Pro)" };
const out: Login = { loggedIn: false, method: "" };

describe("the sign-in watch", () => {
  it.each([
    ["first sign-in only remembers", [ana], 0, true],
    ["the same account again", [ana, undefined, ana], 0, true],
    ["a new email stops the process", [ana, bia], 1, false],
    ["signing out stops it", [ana, out], 1, false],
    ["a failed check (null) changes nothing", [ana, null, ana], 0, true],
    ["signed out, then in", [out, ana], 1, false],
  ] as [string, Login[], number, boolean][])("%s", async (_name, logins, stops, switching) => {
    const state = { provider: "claude" as ChatState["provider"], usage: { utilization: 0.5, window: "", status: "" } as ChatState["usage"] };
    const flag = { switching: true };
    let stopped = 0;
    const observe = createSignInWatch({ state, stopAgent: () => void stopped++, switching: flag });
    for (const login of logins) await observe(login);
    expect(stopped).toBe(stops);
    expect(state.usage === null).toBe(stops > 0);
    expect(flag.switching).toBe(switching);
  });

  it("the API engine's provider changes never stop anything", () => {
    const state = { provider: "api" as ChatState["provider"], usage: null };
    let stopped = 0;
    const observe = createSignInWatch({ state, stopAgent: () => void stopped++, switching: { switching: false } });
    observe({ loggedIn: true, method: "OpenAI" });
    observe({ loggedIn: true, method: "Anthropic" });
    expect(stopped).toBe(0);
  });

  it.each([
    [ana, "claude.ai|ana@example.com (Max)"],
    [{ loggedIn: true, method: "ChatGPT" }, "ChatGPT|"],
    [out, ""],
    [null, ""],
  ] as [Login, string][])("key of %j", (login, key) => expect(signInKey(login)).toBe(key));
});
