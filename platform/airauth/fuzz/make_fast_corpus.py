#!/usr/bin/env python3
"""Writes the seed corpus of eap_fast_tlv_fuzz: the tunnel's TLVs (EAP-Payload, Result,
Intermediate-Result, Crypto-Binding, a PAC request), whole PACs, a start's Authority-ID, a
ticket, and malformed lengths. The files go to corpus/eap_fast_tlv_fuzz beside this script."""
import os
import struct


def tlv(kind, value, mandatory=False):
    return struct.pack(">HH", kind | (0x8000 if mandatory else 0), len(value)) + value


pac_info = (tlv(3, struct.pack(">I", 1000)) + tlv(4, b"KVAID") + tlv(5, b"alice") + tlv(7, b"Kovane")
            + tlv(10, struct.pack(">H", 1)))
pac = tlv(1, bytes(range(32))) + tlv(2, bytes(range(60))) + tlv(9, pac_info)
binding = bytes([0, 1, 1, 0]) + bytes(range(32)) + bytes(20)
seeds = {
    "payload": tlv(9, bytes([1, 3, 0, 5, 1]), True),
    "results": tlv(10, b"\0\1", True) + tlv(12, binding, True) + tlv(3, b"\0\1", True),
    "pac_request": tlv(11, tlv(10, b"\0\1"), True) + tlv(3, b"\0\1", True),
    "pac_tlv": tlv(11, pac, True),
    "pac": pac,
    "pac_ack": tlv(11, tlv(8, b"\0\1"), True),
    "start_aid": tlv(4, b"KVAID"),
    "ticket": tlv(2, bytes(range(60))),
    "past_end": struct.pack(">HH", 3, 40) + b"\0\1",
    "cut_header": b"\x80\x03\x00",
    "pac_info_past_end": tlv(1, bytes(32)) + tlv(2, b"x") + struct.pack(">HH", 9, 12) + tlv(4, b"KV"),
}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "eap_fast_tlv_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
