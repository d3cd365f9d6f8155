// A phone of remote control played with WebCrypto, apart from the editor's OpenSSL code: it
// reads the shared label, purpose texts and separator from core/remote/constants.h, takes a
// JSON array of operations on standard input and writes the array of their results.
import { readFileSync } from 'node:fs';
import { webcrypto as crypto } from 'node:crypto';

const header = readFileSync(new URL('../remote/constants.h', import.meta.url), 'utf8');
const constant = (name) => {
  const m = header.match(new RegExp(`${name} = "([^"]*)";`));
  if (!m) throw new Error(`no ${name} in constants.h`);
  return m[1];
};
const modulus = Number(header.match(/kCodeModulus = (\d+);/)[1]);
const LABEL = constant('kLabel');
const WRAP = constant('kWrapPurpose');
const IMAGE = constant('kImagePurpose');
const SEP = constant('kSeparator');

const enc = new TextEncoder();
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const unb64 = (text) => new Uint8Array(Buffer.from(text, 'base64'));
const b64url = (bytes) => Buffer.from(bytes).toString('base64url');

async function importPrivate(jwk) {
  return crypto.subtle.importKey('jwk', jwk, { name: 'ECDH', namedCurve: 'P-256' }, false, ['deriveBits']);
}
async function importRaw(raw) {
  return crypto.subtle.importKey('raw', unb64(raw), { name: 'ECDH', namedCurve: 'P-256' }, true, []);
}
async function aes(key) {
  return crypto.subtle.importKey('raw', typeof key === 'string' ? unb64(key) : key, 'AES-GCM', false, ['encrypt', 'decrypt']);
}
async function wrapKey(op) {
  const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: await importRaw(op.executor_raw) },
    await importPrivate(op.private), 256);
  const hkdf = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveBits']);
  const bits = await crypto.subtle.deriveBits({ name: 'HKDF', hash: 'SHA-256', salt: enc.encode(op.session_id),
    info: enc.encode([LABEL, WRAP, op.device_id].join(SEP)) }, hkdf, 256);
  return aes(new Uint8Array(bits));
}
async function open(key, aad, nonce, body) {
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: unb64(nonce), additionalData: enc.encode(aad) },
    await aes(key), unb64(body));
  return new Uint8Array(plain);
}
async function seal(key, aad, plain) {
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const body = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: enc.encode(aad) }, await aes(key), plain);
  return { nonce: b64(iv), body: b64(new Uint8Array(body)) };
}

const ops = {
  async keygen(op) {
    const pair = await crypto.subtle.generateKey({ name: 'ECDH', namedCurve: op.curve ?? 'P-256' }, true, ['deriveBits']);
    const priv = await crypto.subtle.exportKey('jwk', pair.privateKey);
    const pub = await crypto.subtle.exportKey('jwk', pair.publicKey);
    const raw = new Uint8Array(await crypto.subtle.exportKey('raw', pair.publicKey));
    return { private: priv, public: { kty: pub.kty, crv: pub.crv, x: pub.x, y: pub.y }, raw: b64(raw) };
  },
  async raw_of_jwk(op) {
    const key = await crypto.subtle.importKey('jwk', op.jwk, { name: 'ECDH', namedCurve: 'P-256' }, true, []);
    return { raw: b64(new Uint8Array(await crypto.subtle.exportKey('raw', key))) };
  },
  async unwrap(op) {
    const key = await wrapKey(op);
    const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: unb64(op.nonce),
      additionalData: enc.encode([LABEL, WRAP, op.device_id, String(op.key_id)].join(SEP)) }, key, unb64(op.ciphertext));
    return { key: b64(new Uint8Array(plain)) };
  },
  async open_event(op) {
    const plain = await open(op.key, [op.session_id, 'executor', 'event', String(op.key_id)].join(SEP), op.nonce, op.body);
    return { plain: new TextDecoder().decode(plain) };
  },
  async seal_request(op) {
    return seal(op.key, [op.session_id, op.device_id, 'request', String(op.key_id)].join(SEP), enc.encode(op.plain));
  },
  async open_blob(op) {
    const plain = await open(op.key, [LABEL, IMAGE, op.session_id, String(op.key_id)].join(SEP), op.nonce, op.ciphertext);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', plain));
    return { plain: b64(plain), sha256: Buffer.from(digest).toString('hex') };
  },
  async code(op) {
    const data = new Uint8Array([...enc.encode(LABEL), ...unb64(op.executor_raw), ...unb64(op.device_raw)]);
    const d = new Uint8Array(await crypto.subtle.digest('SHA-256', data));
    const head = ((d[0] << 24) >>> 0) + (d[1] << 16) + (d[2] << 8) + d[3];
    return { code: String(head % modulus).padStart(6, '0') };
  },
  async b64url(op) {
    return { text: b64url(unb64(op.bytes)) };
  },
};

const input = JSON.parse(readFileSync(0, 'utf8'));
const out = [];
for (const op of input) {
  try {
    out.push(await ops[op.op](op));
  } catch (e) {
    out.push({ error: String(e.message ?? e) });
  }
}
process.stdout.write(JSON.stringify(out));
