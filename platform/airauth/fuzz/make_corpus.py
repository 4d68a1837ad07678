#!/usr/bin/env python3
"""Writes the seed corpus of eap_packets_fuzz: the conversations of the server tests (each
method with the right and a wrong password, EAP-FAST with a provisioned PAC) unchanged, and
with one packet changed as the tests' malformed cases change them (a type, a length, a cut
TLV, a Nak, a packet from another conversation). The files go to corpus/eap_packets_fuzz
beside this script."""
import os
import struct

METHODS = ["md5", "gtc", "leap", "mschapv2", "peap_mschapv2", "peap_gtc", "peap_tls", "ttls_pap", "ttls_chap",
           "ttls_mschap", "ttls_mschapv2", "ttls_eap", "tls", "fast_mschapv2", "fast_gtc"]
TO_SERVER = 4
XOR, CUT, INSERT, REPLACE = 0, 1, 2, 3


def change(packet, kind, offset, data=b""):
    return struct.pack(">BBHB", packet, kind, offset, len(data)) + data


SEEDS = {}
for i, name in enumerate(METHODS):
    SEEDS[name] = bytes([i, 0])
    SEEDS[name + "_wrong_password"] = bytes([i, 1])
    # The station's answer to the method's first request changes its type, its length, or
    # loses its end; the server's second request loses its end.
    SEEDS[name + "_answer_type"] = bytes([i, 0]) + change(1, XOR | TO_SERVER, 4, b"\x7f")
    SEEDS[name + "_answer_length"] = bytes([i, 0]) + change(1, XOR | TO_SERVER, 2, b"\x00\x40")
    SEEDS[name + "_answer_cut"] = bytes([i, 0]) + change(1, CUT | TO_SERVER, 9)
    SEEDS[name + "_request_cut"] = bytes([i, 0]) + change(1, CUT, 10)
    SEEDS[name + "_request_tlv_length"] = bytes([i, 0]) + change(1, XOR, 8, b"\x00\x00\xff\xff")
SEEDS["fast_with_pac"] = bytes([13, 2])
SEEDS["fast_with_pac_opaque_changed"] = bytes([13, 2]) + change(1, XOR | TO_SERVER, 20, b"\x01")
SEEDS["nak_to_md5"] = bytes([4, 0]) + change(1, REPLACE | TO_SERVER, 0, bytes([2, 2, 0, 6, 3, 4]))
SEEDS["success_too_early"] = bytes([4, 0]) + change(1, REPLACE, 0, bytes([3, 2, 0, 4]))
SEEDS["identity_inserted"] = bytes([3, 0]) + change(0, INSERT | TO_SERVER, 5, b"\\guest")

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "eap_packets_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
