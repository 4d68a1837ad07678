#!/usr/bin/env python3
"""Writes the seed corpus of cert_store_files_fuzz with the openssl command: a chain like the
tests' (a root, an issuing authority and a leaf with 1024-bit keys), system store files that
hold them with the properties the services keep (SHA-1 hash, friendly name, key provider
information), key containers with the leaf's key as a PRIVATEKEYBLOB under each key pair,
the key blobs themselves, and files that break one rule each. The files go to
corpus/cert_store_files_fuzz beside this script."""
import hashlib
import os
import re
import struct
import subprocess
import tempfile

ROOT_STORE, MY, CA = 0, 1, 2
STORE, CONTAINER, BLOB, BOTH = 0, 4, 8, 12


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_chain(tmp):
    for name in ("root", "ca", "leaf"):
        openssl("genrsa", "-out", f"{name}.key", "1024", cwd=tmp)
    openssl("req", "-x509", "-new", "-key", "root.key", "-subj", "/O=Kovane Test/CN=Kovane Test Root", "-days", "30",
            "-out", "root.pem", cwd=tmp)
    for name, issuer, subject in (("ca", "root", "/O=Kovane Test/CN=Kovane Test Issuing CA"),
                                  ("leaf", "ca", "/O=Kovane Test/CN=alice")):
        openssl("req", "-new", "-key", f"{name}.key", "-subj", subject, "-out", f"{name}.csr", cwd=tmp)
        args = ["x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.pem", "-CAkey", f"{issuer}.key",
                "-CAcreateserial", "-days", "30", "-out", f"{name}.pem"]
        openssl(*args, cwd=tmp)
    ders = {}
    for name in ("root", "ca", "leaf"):
        openssl("x509", "-in", f"{name}.pem", "-outform", "DER", "-out", f"{name}.der", cwd=tmp)
        with open(os.path.join(tmp, f"{name}.der"), "rb") as f:
            ders[name] = f.read()
    text = subprocess.run(["openssl", "rsa", "-in", "leaf.key", "-text", "-noout"], cwd=tmp, check=True,
                          capture_output=True, text=True).stdout
    return ders, rsa_numbers(text)


def rsa_numbers(text):
    numbers = {}
    for field in ("modulus", "privateExponent", "prime1", "prime2", "exponent1", "exponent2", "coefficient"):
        m = re.search(field + r":\s*\n((?:\s+[0-9a-f:]+\n)+)", text)
        numbers[field] = int(re.sub(r"[\s:]", "", m.group(1)), 16)
    numbers["publicExponent"] = int(re.search(r"publicExponent: (\d+)", text).group(1))
    return numbers


def le(n, width):
    return n.to_bytes(width, "little")


def private_key_blob(rsa, keyx=True, bits=1024):
    header = bytes([7, 2]) + b"\0\0" + struct.pack("<I", 0xA400 if keyx else 0x2400)
    header += struct.pack("<III", 0x32415352, bits, rsa["publicExponent"])
    full, half = bits // 8, bits // 16
    body = le(rsa["modulus"], full) + le(rsa["prime1"], half) + le(rsa["prime2"], half) + le(rsa["exponent1"], half)
    body += le(rsa["exponent2"], half) + le(rsa["coefficient"], half) + le(rsa["privateExponent"], full)
    return header + body


def public_key_blob(rsa, bits=1024):
    return bytes([6, 2]) + b"\0\0" + struct.pack("<IIII", 0xA400, 0x31415352, bits, rsa["publicExponent"]) + le(
        rsa["modulus"], bits // 8)


def text(value):
    encoded = value.encode("utf-16-le")
    return struct.pack("<I", len(value)) + encoded


def key_prov_info(container="{5B3A9C1E-0000-4000-8000-00000000A11C}", provider=None, key_spec=1):
    return struct.pack("<IIII", 1, 0, key_spec, 1 if provider else 0) + text(container) + text(provider or "")


def store(entries, magic=b"KVCS", version=1, count=None):
    out = magic + struct.pack("<II", version, len(entries) if count is None else count)
    for der, props in entries:
        out += struct.pack("<I", len(der)) + der + struct.pack("<I", len(props))
        for pid, value in props:
            out += struct.pack("<II", pid, len(value)) + value
    return out


def container(keys, magic=b"KVKC", version=1, count=None):
    out = magic + struct.pack("<II", version, len(keys) if count is None else count)
    for pair, flags, blob in keys:
        out += struct.pack("<III", pair, flags, len(blob)) + blob
    return out


with tempfile.TemporaryDirectory() as tmp:
    der, rsa = make_chain(tmp)

sha1 = {name: hashlib.sha1(d).digest() for name, d in der.items()}
friendly = "alice's certificate\0".encode("utf-16-le")
keyx, sign = private_key_blob(rsa), private_key_blob(rsa, keyx=False)
my_entry = (der["leaf"], [(3, sha1["leaf"]), (11, friendly), (2, key_prov_info())])
SEEDS = {
    "root_store": bytes([ROOT_STORE | STORE]) + store([(der["root"], [(3, sha1["root"])])]),
    "ca_store": bytes([CA | STORE]) + store([(der["ca"], [(3, sha1["ca"])])]),
    "my_store": bytes([MY | STORE]) + store([my_entry]),
    "my_store_provider_named": bytes([MY | STORE]) + store(
        [(der["leaf"], [(2, key_prov_info(provider="Microsoft Base Cryptographic Provider v1.0", key_spec=2))])]),
    "root_store_whole_chain": bytes([ROOT_STORE | STORE]) + store([(d, []) for d in der.values()]),
    "empty_store": bytes([ROOT_STORE | STORE]) + store([]),
    "store_bad_magic": bytes([ROOT_STORE | STORE]) + store([(der["root"], [])], magic=b"KVCX"),
    "store_version_2": bytes([ROOT_STORE | STORE]) + store([(der["root"], [])], version=2),
    "store_count_past_end": bytes([MY | STORE]) + store([my_entry], count=2),
    "store_der_cut": bytes([MY | STORE]) + store([my_entry])[:200],
    "store_trailing_bytes": bytes([MY | STORE]) + store([my_entry]) + b"\0",
    "store_not_a_certificate": bytes([MY | STORE]) + store([(b"\x30\x03\x02\x01\x01", [(3, bytes(20))])]),
    "store_prov_info_short": bytes([MY | STORE]) + store([(der["leaf"], [(2, b"\x01\0\0\0")])]),
    "store_prov_info_text_past_end": bytes([MY | STORE]) + store([(der["leaf"], [(2, key_prov_info()[:-6])])]),
    "store_unknown_property": bytes([MY | STORE]) + store([(der["leaf"], [(99, b"??")])]),
    "container_exchange_key": bytes([MY | CONTAINER]) + container([(1, 1, keyx)]),
    "container_both_keys": bytes([MY | CONTAINER]) + container([(1, 0, keyx), (2, 1, sign)]),
    "container_three_keys": bytes([MY | CONTAINER]) + container([(1, 1, keyx)], count=3),
    "container_blob_cut": bytes([MY | CONTAINER]) + container([(1, 1, keyx)])[:-20],
    "container_bad_magic": bytes([MY | CONTAINER]) + container([(1, 1, keyx)], magic=b"KVKX"),
    "container_public_key_only": bytes([MY | CONTAINER]) + container([(1, 1, public_key_blob(rsa))]),
    "blob_private": bytes([BLOB]) + keyx,
    "blob_public": bytes([BLOB]) + public_key_blob(rsa),
    "blob_bits_not_the_modulus": bytes([BLOB]) + keyx[:12] + struct.pack("<I", 1040) + keyx[16:],
    "blob_primes_wrong": bytes([BLOB]) + keyx[:20 + 128] + bytes(64) + keyx[20 + 192:],
    "store_and_container": bytes([MY | BOTH]) + struct.pack(">H", len(store([my_entry]))) + store([my_entry])
    + container([(1, 1, keyx)]),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "cert_store_files_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
