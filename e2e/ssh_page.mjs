// What the end-to-end tests against the test sshd share: its sshd.env, the page's SSH hook,
// and the page helpers for its prompt dialog, toasts and fields.
import { click, fill, origin, pointer, startSession } from "./lib.mjs";
import { sshReady } from "./sshd.mjs";

export const S = "const s = window.__KIV_SSH__;";

export { readEnv, sshReady } from "./sshd.mjs";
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

/** Saves one connection per name that logs in to the test sshd of `env` with its client key; answers their ids. */
export function saveKeyConnections(session, env, names) {
  const records = names.map((name) => ({ name, host: "127.0.0.1", port: Number(env.PORT), user: env.USER, auth: "key", keyPath: env.CLIENT_KEY }));
  return session.execute(`${S} const out = []; for (const f of ${JSON.stringify(records)}) { const r = s.newRecord(f); await s.store.upsert(r); out.push(r.id); } return out;`);
}

/**
 * Starts the program with no arguments under `driver`, opens the server folder `remotePath`
 * of the test sshd of `env` (see openKeyFolder) and waits until its tree shows `row`, a path
 * on the server. Answers the session and the connection's id.
 */
export async function openServerWindow(driver, env, fields, row) {
  const session = await startSession(driver, [], { ready: sshReady });
  const id = await openKeyFolder(session, env, fields);
  await session.waitFor(`return !!document.querySelector('.row[data-path="ssh://${id}${row}"]');`, { timeout: 30000 });
  return { session, id };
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
