/**
 * The sign-in watch: a new account must not go on with the process of the old one, so a change
 * of the signed-in account ends the agent's process and forgets its usage.
 */
import type { ChatState } from "./chat";

/** The account a sign-in stands for: method and account when signed in, else empty. */
export function signInKey(login: ChatState["login"]): string {
  return login?.loggedIn ? `${login.method}|${login.account ?? ""}` : "";
}

export interface SignInWatchDeps {
  state: Pick<ChatState, "provider" | "usage">;
  /** Ends the running agent's process (its turn too, when one runs). */
  stopAgent(): Promise<void> | void;
  switching: { switching: boolean };
}

export function createSignInWatch(deps: SignInWatchDeps) {
  let last: string | null = null;
  return function observe(login: ChatState["login"]): Promise<void> | void {
    if (login === undefined || login === null) return;
    const key = signInKey(login);
    const changed = last !== null && last !== key;
    if (!(key && !changed)) deps.switching.switching = false;
    last = key;
    if (!changed || deps.state.provider === "api") return;
    deps.state.usage = null;
    return deps.stopAgent();
  };
}
