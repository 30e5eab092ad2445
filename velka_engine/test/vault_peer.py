"""An independent reader and writer of the vault file, for checking the engine against it.

  vault_peer.py open  FILE PASSPHRASE          prints the decrypted payload
  vault_peer.py seal  FILE PASSPHRASE PAYLOAD  writes FILE holding PAYLOAD (JSON text)
"""
import base64
import json
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt


def derive(passphrase, salt):
    return Scrypt(salt=salt, length=32, n=32768, r=8, p=1).derive(passphrase.encode("utf-8"))


def open_file(path, passphrase):
    with open(path, "r", encoding="utf-8") as f:
        sealed = json.load(f)
    kdf = sealed["kdf"]
    assert kdf["name"] == "scrypt" and kdf["N"] == 32768 and kdf["r"] == 8 and kdf["p"] == 1 and kdf["keyLen"] == 32
    assert sealed["version"] == 3 and sealed["cipher"] == "aes-256-gcm"
    key = derive(passphrase, base64.b64decode(kdf["salt"], validate=True))
    nonce = base64.b64decode(sealed["iv"], validate=True)
    data = base64.b64decode(sealed["data"], validate=True)
    tag = base64.b64decode(sealed["tag"], validate=True)
    assert len(nonce) == 12 and len(tag) == 16
    plain = AESGCM(key).decrypt(nonce, data + tag, None)
    sys.stdout.write(plain.decode("utf-8"))


def seal_file(path, passphrase, payload):
    salt = os.urandom(16)
    nonce = os.urandom(12)
    plain = payload.encode("utf-8")
    out = AESGCM(derive(passphrase, salt)).encrypt(nonce, plain, None)
    sealed = {
        "version": 3,
        "kdf": {"name": "scrypt", "salt": base64.b64encode(salt).decode(), "N": 32768, "r": 8, "p": 1, "keyLen": 32},
        "cipher": "aes-256-gcm",
        "iv": base64.b64encode(nonce).decode(),
        "tag": base64.b64encode(out[-16:]).decode(),
        "data": base64.b64encode(out[:-16]).decode(),
    }
    with open(path, "w", encoding="utf-8") as f:
        json.dump(sealed, f, indent=2)


if __name__ == "__main__":
    if sys.argv[1] == "open":
        open_file(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "seal":
        seal_file(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit("unknown command")
