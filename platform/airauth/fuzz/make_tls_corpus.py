#!/usr/bin/env python3
"""Writes the seed corpus of eap_tls_reassembly_fuzz: whole messages, fragments with and
without the length, acknowledgements, and malformed lengths. Each input is byte 0 (the
bound, 0 for the default) and packets of a length byte and that many bytes. The files go to
corpus/eap_tls_reassembly_fuzz beside this script."""
import os
import struct


def packet(flags, body, length=None):
    data = bytes([flags]) + (struct.pack(">I", length) if length is not None else b"") + body
    return bytes([len(data)]) + data


L, M, S = 0x80, 0x40, 0x20
body = bytes(range(100))
seeds = {
    "whole": b"\0" + packet(0, body),
    "whole_with_length": b"\0" + packet(L, body, 100),
    "start": b"\0" + packet(S | 1, b""),
    "ack": b"\0" + packet(0, b""),
    "fragments": b"\0" + packet(L | M, body, 250) + packet(M, body) + packet(0, body[:50]),
    "fragments_no_length": b"\0" + packet(M, body) + packet(0, body),
    "length_changes": b"\0" + packet(L | M, body, 200) + packet(L, body, 201),
    "past_length": b"\0" + packet(L | M, body, 150) + packet(0, body),
    "short_of_length": b"\0" + packet(L | M, body, 300) + packet(0, body),
    "over_bound": b"\1" + packet(L | M, body, 1000),
    "cut_length": b"\0" + bytes([3, L, 0, 0]),
}
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "eap_tls_reassembly_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
