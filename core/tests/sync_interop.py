#!/usr/bin/python3
"""An independent reading and writing of the settings-sync vault: Argon2id from Debian's
argon2 (argon2-cffi), AES-256-GCM from cryptography, base32 from the standard library.

  sync_interop.py open VAULT PASSWORD RECOVERY   prints what it opened, as JSON
  sync_interop.py write VAULT PASSWORD           writes a vault and one device file, prints
                                                 the vault key, key id and recovery key
"""
import base64
import json
import os
import re
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def b64decode(text):
    return base64.b64decode(text.encode("ascii"), validate=True)


def derive(secret, kdf):
    return hash_secret_raw(secret.encode("utf-8"), b64decode(kdf["salt"]), time_cost=kdf["t"],
                           memory_cost=kdf["m_kib"], parallelism=kdf["p"], hash_len=32, type=Type.ID,
                           version=19)


def unseal(key, sealed):
    return AESGCM(key).decrypt(sealed[:12], sealed[12:], None)


def seal(key, plain):
    nonce = os.urandom(12)
    return nonce + AESGCM(key).encrypt(nonce, plain, None)


def normalize(typed):
    kept = "".join(c for c in typed if c.isascii() and c.isalnum()).upper()
    return kept.replace("0", "O").replace("8", "B").replace("1", "I")


def open_vault(folder, password, recovery):
    with open(os.path.join(folder, "vault.json"), "rb") as f:
        header = json.loads(f.read())
    key = unseal(derive(password, header["password"]["kdf"]), b64decode(header["password"]["key"]))
    assert re.fullmatch(r"([A-Z2-7]{4}-){7}[A-Z2-7]{4}", recovery), recovery
    raw = base64.b32decode(recovery.replace("-", ""))
    assert len(raw) == 20 and base64.b32encode(raw).decode() == recovery.replace("-", "")
    by_recovery = unseal(derive(normalize(recovery), header["recovery"]["kdf"]), b64decode(header["recovery"]["key"]))
    assert by_recovery == key
    devices = {}
    folder_devices = os.path.join(folder, "devices")
    for name in sorted(os.listdir(folder_devices)):
        with open(os.path.join(folder_devices, name), "rb") as f:
            text = f.read()
        device = json.loads(text)
        assert device["key_id"] == header["key_id"]
        payload = unseal(key, b64decode(device["data"]))
        devices[device["device"]["id"]] = {"device": device["device"], "payload": payload.decode("utf-8")}
    print(json.dumps({"vault_key": key.hex(), "key_id": header["key_id"], "devices": devices}, sort_keys=True))


def write_vault(folder, password):
    key = os.urandom(32)
    recovery_plain = base64.b32encode(os.urandom(20)).decode()
    recovery = "-".join(recovery_plain[i:i + 4] for i in range(0, 32, 4))
    key_id = os.urandom(8).hex()

    def wrap(secret, m_kib, t):
        kdf = {"m_kib": m_kib, "t": t, "p": 1, "salt": base64.b64encode(os.urandom(16)).decode()}
        return {"kdf": kdf, "key": base64.b64encode(seal(derive(secret, kdf), key)).decode()}

    header = {"format": 1, "key_id": key_id, "created": 1700000000000, "created_by": "python",
              "password": wrap(password, 65536, 3), "recovery": wrap(normalize(recovery), 19456, 2)}
    with open(os.path.join(folder, "vault.json"), "w") as f:
        json.dump(header, f, indent=2)
    records = [{"kind": "setting", "id": "font_size", "updated": 5, "device": "py01", "data": 14},
               {"kind": "theme", "id": "x.json", "updated": 6, "device": "py01", "deleted": True},
               {"kind": "setting", "id": "name", "updated": 7, "device": "py01", "data": {"b": [1.5, None], "a": "é"}}]
    payload = json.dumps({"records": records}, ensure_ascii=False).encode("utf-8")
    device = {"format": 1, "key_id": key_id,
              "device": {"id": "py01", "name": "Python", "os": "linux", "app": "9.9.9", "seen": 42},
              "data": base64.b64encode(seal(key, payload)).decode()}
    os.makedirs(os.path.join(folder, "devices"), exist_ok=True)
    with open(os.path.join(folder, "devices", "py01.kcsync"), "w") as f:
        json.dump(device, f, separators=(",", ":"))
    print(json.dumps({"vault_key": key.hex(), "key_id": key_id, "recovery": recovery}))


if __name__ == "__main__":
    if sys.argv[1] == "open":
        open_vault(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        write_vault(sys.argv[2], sys.argv[3])
