#!/usr/bin/env python3
"""Writes the seed corpus of stored_envelope_fuzz: plain records of every stored profile
and options version for the harness to seal (mode bit 1), read whole and in pieces, and a
few near-valid stored records (wrong CRC, short, unknown version). The files go to
corpus/stored_envelope_fuzz beside this script."""
import os
import struct

PROFILE_TAG = "KOVANE-WYSRV-PROFILE-RECORD-X3442H5CPPR9"
PROFILE_SET_TAG = "KOVANE-WYSRV-PROFILESET-RECORD-VZ8YNXN3S"
OPTIONS_TAG = "KOVANE-WYSRV-OPTIONS-RECORD-GDCLXUX9MS8T"

# version: (plain size, stored length)
PROFILES = {8: (2264, 2276), 7: (2164, 2164), 6: (2160, 2164), 5: (2148, 2148),
            4: (12212, 12212), 2: (12192, 12196)}

PROFILE, OPTIONS, SEALED, PIECES = 0, 1, 2, 0x20


def use(n):
    return n << 2


def record(version, tag, size):
    head = struct.pack("<I", version) + (tag.encode("utf-16-le") if tag else b"")
    body = bytearray(size - len(head))
    # A few words and a short text after the header, so the converters see non-zero fields.
    body[0:16] = struct.pack("<4I", 1, 2, 3, 4)
    body[64:76] = "Corp".encode("utf-16-le") + b"\0\0\0\0"
    return head + bytes(body)


seeds = {}
for version, (size, stored) in PROFILES.items():
    seeds[f"profile_v{version}_sealed"] = bytes([PROFILE | SEALED | use(3)]) + record(version, PROFILE_TAG, size)
seeds["profile_v8_set_sealed"] = bytes([PROFILE | SEALED | use(2)]) + record(8, PROFILE_SET_TAG, 2264)
seeds["profile_v8_pieces_sealed"] = bytes([PROFILE | SEALED | PIECES | use(0)]) + record(8, PROFILE_TAG, 2264)
seeds["profile_v7_second_radio"] = bytes([PROFILE | SEALED | use(1) | 0x10]) + record(7, PROFILE_TAG, 2164)
seeds["profile_v8_bad_crc"] = bytes([PROFILE | use(3)]) + record(8, PROFILE_TAG, 2276)
seeds["profile_v8_wrong_tag"] = bytes([PROFILE | SEALED | use(2)]) + record(8, PROFILE_TAG, 2264)
seeds["profile_v3_unread"] = bytes([PROFILE | SEALED]) + record(3, PROFILE_TAG, 600)
seeds["profile_v8_short"] = bytes([PROFILE | PIECES]) + record(8, PROFILE_TAG, 1000)

seeds["options_v2_sealed"] = bytes([OPTIONS | SEALED]) + record(2, OPTIONS_TAG, 260)
seeds["options_v2_pieces"] = bytes([OPTIONS | SEALED | PIECES]) + record(2, OPTIONS_TAG, 260)
v1 = bytearray(record(1, OPTIONS_TAG, 1160))
v1[16:20] = struct.pack("<I", 9)  # not 1..7: the enveloped form
seeds["options_v1_sealed"] = bytes([OPTIONS | SEALED]) + bytes(v1)
unprotected = bytearray(1076)
unprotected[0:20] = struct.pack("<5I", 1, 1, 0, 1, 3)
seeds["options_v1_unprotected"] = bytes([OPTIONS | SEALED]) + bytes(unprotected)
seeds["options_v2_bad_crc"] = bytes([OPTIONS]) + record(2, OPTIONS_TAG, 260)
seeds["options_v5_unknown"] = bytes([OPTIONS | SEALED]) + record(5, OPTIONS_TAG, 260)

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "stored_envelope_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
