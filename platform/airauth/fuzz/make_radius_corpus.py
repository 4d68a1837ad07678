#!/usr/bin/env python3
"""Writes the seed corpus of radius_attributes_fuzz: answers as a server sends them (an
Access-Challenge with EAP and State, an Access-Accept with MPPE keys, an Access-Reject), as
signed attribute lists (byte 0 = 1) and as raw datagrams (byte 0 = 0), and malformed ones (a
cut attribute, a length field past the datagram, a short key). The files go to
corpus/radius_attributes_fuzz beside this script."""
import hashlib
import hmac
import os
import struct

SECRET = b"fuzz-secret"
REQUEST = bytes(range(1, 17))


def attr(t, v):
    return bytes([t, len(v) + 2]) + v


def ms(vendor_type, v):
    return attr(26, struct.pack(">I", 311) + bytes([vendor_type, len(v) + 2]) + v)


def mppe(key, salt):
    plain = bytes([len(key)]) + key
    plain += b"\0" * (-len(plain) % 16)
    out = salt
    b = hashlib.md5(SECRET + REQUEST + salt).digest()
    for i in range(0, len(plain), 16):
        c = bytes(x ^ y for x, y in zip(plain[i:i + 16], b))
        out += c
        b = hashlib.md5(SECRET + c).digest()
    return out


def signed(code, attrs):
    attrs += attr(80, b"\0" * 16)
    length = 20 + len(attrs)
    packet = bytes([code, 7]) + struct.pack(">H", length) + REQUEST + attrs
    mac = hmac.new(SECRET, packet, hashlib.md5).digest()
    packet = packet[:-16] + mac
    response = hashlib.md5(packet + SECRET).digest()
    return packet[:4] + response + packet[20:]


challenge = attr(79, bytes([1, 2, 0, 6, 4, 16])) + attr(24, b"state-1")
accept = attr(79, bytes([3, 2, 0, 4])) + ms(17, mppe(bytes(range(32)), b"\x80\x01")) + ms(16, mppe(bytes(32), b"\x80\x02"))
reject = attr(79, bytes([4, 2, 0, 4]))
long_eap = attr(79, bytes([1, 3, 1, 0x2c, 13]) + b"x" * 248) + attr(79, b"y" * 48)
SEEDS = {
    "challenge_attributes": bytes([1, 11]) + challenge,
    "accept_attributes": bytes([1, 2]) + accept,
    "reject_attributes": bytes([1, 3]) + reject,
    "long_eap_attributes": bytes([1, 11]) + long_eap,
    "accept_short_key": bytes([1, 2]) + ms(17, mppe(b"k" * 15, b"\x80\x03")[:18]),
    "challenge_datagram": bytes([0]) + signed(11, challenge),
    "accept_datagram": bytes([0]) + signed(2, accept),
    "reject_datagram": bytes([0]) + signed(3, reject),
    "cut_attribute": bytes([0]) + signed(2, accept)[:-3],
    "length_past_datagram": bytes([0, 2, 7, 0x0f, 0xff]) + REQUEST,
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "radius_attributes_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
