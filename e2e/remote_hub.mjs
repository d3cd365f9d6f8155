// A relay hub for remote-control tests and a phone played with WebCrypto. The hub speaks HTTPS
// (a throwaway certificate for 127.0.0.1 made with openssl, trusted by the program through
// SSL_CERT_FILE) on a port the system picks: REST for sessions, pairing codes and blobs, and a
// WebSocket (`ws`) for the editor. Phones do not connect: the test plays them in this process,
// and the hub hands them what it relays.
import { execFileSync } from "node:child_process";
import { webcrypto as crypto } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { WebSocketServer } from "ws";

const header = readFileSync(new URL("../core/remote/constants.h", import.meta.url), "utf8");
const constant = (name) => {
  const m = header.match(new RegExp(`${name} = "([^"]*)";`));
  if (!m) throw new Error(`no ${name} in constants.h`);
  return m[1];
};
const MODULUS = Number(header.match(/kCodeModulus = (\d+);/)[1]);
const LABEL = constant("kLabel");
const WRAP = constant("kWrapPurpose");
const IMAGE = constant("kImagePurpose");
const SEP = constant("kSeparator");

const enc = new TextEncoder();
const b64 = (bytes) => Buffer.from(bytes).toString("base64");
const unb64 = (text) => new Uint8Array(Buffer.from(text, "base64"));

/** A certificate for 127.0.0.1 in `dir`: {key, cert, caFile}. */
export function makeCertificate(dir) {
  const key = join(dir, "hub.key");
  const cert = join(dir, "hub.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE"], { stdio: "ignore" });
  return { key: readFileSync(key), cert: readFileSync(cert), caFile: cert };
}

async function rawOfJwk(jwk) {
  const key = await crypto.subtle.importKey("jwk", jwk, { name: "ECDH", namedCurve: "P-256" }, true, []);
  return new Uint8Array(await crypto.subtle.exportKey("raw", key));
}
const aes = (raw) => crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["encrypt", "decrypt"]);

/** A paired phone: its keys, the session key it unwraps, and the events it opens. */
export class Device {
  static async create(id, name) {
    const d = new Device();
    d.id = id;
    d.name = name;
    d.pair = await crypto.subtle.generateKey({ name: "ECDH", namedCurve: "P-256" }, true, ["deriveBits"]);
    const pub = await crypto.subtle.exportKey("jwk", d.pair.publicKey);
    d.jwk = { kty: pub.kty, crv: pub.crv, x: pub.x, y: pub.y };
    d.raw = new Uint8Array(await crypto.subtle.exportKey("raw", d.pair.publicKey));
    return d;
  }
  /** The six digits the phone shows beside the editor's. */
  async comparisonCode(executorRaw) {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new Uint8Array([...enc.encode(LABEL), ...executorRaw, ...this.raw])));
    const head = ((digest[0] << 24) >>> 0) + (digest[1] << 16) + (digest[2] << 8) + digest[3];
    return String(head % MODULUS).padStart(6, "0");
  }
  async unwrap(executorRaw, sessionId, wrapped) {
    const peer = await crypto.subtle.importKey("raw", executorRaw, { name: "ECDH", namedCurve: "P-256" }, true, []);
    const shared = await crypto.subtle.deriveBits({ name: "ECDH", public: peer }, this.pair.privateKey, 256);
    const hkdf = await crypto.subtle.importKey("raw", shared, "HKDF", false, ["deriveBits"]);
    const bits = await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: enc.encode(sessionId), info: enc.encode([LABEL, WRAP, this.id].join(SEP)) }, hkdf, 256);
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: unb64(wrapped.nonce), additionalData: enc.encode([LABEL, WRAP, this.id, String(wrapped.key_id)].join(SEP)) },
      await aes(new Uint8Array(bits)),
      unb64(wrapped.ciphertext),
    );
    this.sessionId = sessionId;
    this.keyId = wrapped.key_id;
    this.key = new Uint8Array(plain);
  }
  async openEvent(frame) {
    const aad = [frame.session, "executor", "event", String(frame.key_id)].join(SEP);
    const plain = await crypto.subtle.decrypt({ name: "AES-GCM", iv: unb64(frame.nonce), additionalData: enc.encode(aad) }, await aes(this.key), unb64(frame.body));
    return JSON.parse(new TextDecoder().decode(plain));
  }
  async openBlob(ref, ciphertext) {
    const aad = [LABEL, IMAGE, this.sessionId, String(ref.key_id)].join(SEP);
    return new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: unb64(ref.nonce), additionalData: enc.encode(aad) }, await aes(this.key), ciphertext));
  }
  /** A request frame as the hub relays it; ids are 16 characters and expire in a minute. */
  async request(body) {
    const full = { id: crypto.randomUUID().replace(/-/g, "").slice(0, 16), expires_at: new Date(Date.now() + 60_000).toISOString(), ...body };
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const aad = [this.sessionId, this.id, "request", String(this.keyId)].join(SEP);
    const sealed = await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: enc.encode(aad) }, await aes(this.key), enc.encode(JSON.stringify(full)));
    return { frame: { v: 1, session: this.sessionId, device: this.id, kind: "request", key_id: this.keyId, nonce: b64(iv), body: b64(new Uint8Array(sealed)) }, id: full.id };
  }
}

/**
 * Starts the hub in `dir`. `rest` lists the REST calls, `frames` the editor's WebSocket texts
 * (parsed), `blobs` the uploaded ciphertexts by id; `send(obj)` writes to the editor.
 */
export async function startHub(dir) {
  const tls = makeCertificate(dir);
  const hub = { rest: [], frames: [], blobs: new Map(), executorRaw: null, sessionId: "s-e2e", token: "tok-e2e", pairCode: null, socket: null, refuseNext: false, holdNext: null, holdReady: false, heldReady: null };
  let codes = 0;
  const newCode = () => String(314159 + ++codes).padStart(6, "0");
  const json = (res, status, body) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(JSON.stringify(body));
  };
  const server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", async () => {
      const body = Buffer.concat(chunks);
      hub.rest.push({ method: req.method, url: req.url, headers: req.headers, bytes: body.length });
      const until = new Date(Date.now() + 10 * 60_000).toISOString();
      if (req.method === "POST" && req.url === "/remote/v1/sessions") {
        if (hub.holdNext) await hub.holdNext;
        if (hub.refuseNext) {
          hub.refuseNext = false;
          return json(res, 503, { error: { zova: "maintenance", message: "back soon" } });
        }
        hub.executorRaw = await rawOfJwk(JSON.parse(body.toString()).executor_public_key);
        hub.pairCode = newCode();
        return json(res, 200, { session_id: hub.sessionId, executor_token: hub.token, expires_at: new Date(Date.now() + 7 * 86_400_000).toISOString(), pair_zova: hub.pairCode, pair_expires_at: until });
      }
      if (req.headers.authorization !== `Bearer ${hub.token}`) return json(res, 401, { error: { zova: "auth", message: "no" } });
      if (req.method === "POST" && req.url === `/remote/v1/sessions/${hub.sessionId}/pair-code`) {
        hub.pairCode = newCode();
        return json(res, 200, { pair_zova: hub.pairCode, pair_expires_at: until });
      }
      if (req.method === "POST" && req.url === "/remote/v1/blobs") {
        const id = `blob-${hub.blobs.size + 1}`;
        hub.blobs.set(id, new Uint8Array(body));
        return json(res, 200, { blob_id: id });
      }
      json(res, 404, {});
    });
  });
  const wss = new WebSocketServer({ server, path: "/remote/v1/ws" });
  wss.on("connection", (socket) => {
    socket.on("message", (data, binary) => {
      if (binary) return;
      const frame = JSON.parse(data.toString());
      hub.frames.push(frame);
      if (frame.type === "auth" && frame.token === hub.token) {
        hub.socket = socket;
        const ready = () => socket.send(JSON.stringify({ type: "ready" }));
        if (hub.holdReady) hub.heldReady = ready;
        else ready();
      }
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const origin = `https://127.0.0.1:${server.address().port}`;
  return Object.assign(hub, {
    origin,
    base: `${origin}/remote/v1`,
    caFile: tls.caFile,
    send: (obj) => hub.socket.send(JSON.stringify(obj)),
    /** The phone asks to pair with the code the editor shows; the hub refuses another code. */
    askToPair(device, code) {
      if (code !== hub.pairCode) throw new Error(`the hub has code ${hub.pairCode}, not ${code}`);
      hub.pairCode = null;
      hub.send({ kind: "control", body: { type: "device_request", request_id: `req-${device.id}`, device_id: device.id, device_name: device.name, device_public_key: device.jwk, ip: "192.0.2.7", user_agent: "PhoneBrowser/1.0" } });
    },
    /** The editor's event frames, opened by `device`. */
    async events(device) {
      const out = [];
      for (const f of hub.frames) if (f.kind === "event") out.push(await device.openEvent(f));
      return out;
    },
    close() {
      for (const c of wss.clients) c.terminate();
      wss.close();
      server.close();
    },
  });
}
