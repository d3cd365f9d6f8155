// What the end-to-end tests against the test sshd share: its sshd.env, the page's SSH hook,
// and the page helpers for its prompt dialog, toasts and fields.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { click, fill, origin, pointer } from "./lib.mjs";

export const S = "const s = window.__KIV_SSH__;";

/** The KEY=value lines of the sshd.env that scripts/test_sshd.sh wrote into `dir`. */
export function readEnv(dir) {
  const env = {};
  for (const line of readFileSync(join(dir, "sshd.env"), "utf8").split("\n")) {
    const at = line.indexOf("=");
    if (at > 0) env[line.slice(0, at)] = line.slice(at + 1);
  }
  return env;
}

export { element, waitUntil } from "./lib.mjs";

export async function typeInto(session, selector, text) {
  await session.waitFor(`return !!document.querySelector(${JSON.stringify(selector)})`);
  await fill(session, selector, text);
}

/**
 * Saves a connection that logs in to the test sshd of `env` with its client key (`fields` on
 * top: name, remotePath, …), opens its server folder, remembers the host key when asked and
 * answers the connection's id.
 */
export async function openKeyFolder(session, env, fields) {
  const record = { host: "127.0.0.1", port: Number(env.PORT), user: env.USER, auth: "key", keyPath: env.CLIENT_KEY, ...fields };
  const id = await session.execute(`${S} const r = s.newRecord(${JSON.stringify(record)}); await s.store.upsert(r); s.openServerFolder(r.id); return r.id;`);
  await prompt(session, "host");
  await click(session, ".ssh-prompt__remember");
  return id;
}

/** Waits for the prompt dialog to show a question of that kind. */
export function prompt(session, kind) {
  return session.waitFor(`${S} const q = s.store.prompts[0]; return q && q.kind === ${JSON.stringify(kind)} && document.querySelector('.ssh-prompt') ? q : null;`, {
    timeout: 20000,
  });
}

export const toastWith = (session, text, timeout = 30000) =>
  session.waitFor(`return [...document.querySelectorAll('.toast__text')].some((t) => t.textContent.includes(${JSON.stringify(text)}));`, { timeout });

/** A double-click on the element of `selector` (a row of a server's tree), once it shows. */
export async function doubleClick(session, selector) {
  await session.waitFor(`return !!document.querySelector(${JSON.stringify(selector)})`, { timeout: 20000 });
  const press = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
  await pointer(session, [{ type: "pointerMove", origin: await origin(session, selector), x: 0, y: 0 }, ...press, ...press]);
}
