#!/usr/bin/python3
"""The peer of the seal benchmark: AES-256-GCM of cryptography with base64, as a Python
program would seal a payload into text and open it again. Prints the sealed text's length
and the SHA-256 of what it opened."""
import base64
import hashlib
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

with open(sys.argv[1], "rb") as f:
    plain = f.read()
key = bytes(range(32))
nonce = os.urandom(12)
text = base64.b64encode(nonce + AESGCM(key).encrypt(nonce, plain, None))
sealed = base64.b64decode(text, validate=True)
opened = AESGCM(key).decrypt(sealed[:12], sealed[12:], None)
print(len(text), hashlib.sha256(opened).hexdigest())
