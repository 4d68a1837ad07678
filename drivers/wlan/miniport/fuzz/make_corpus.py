#!/usr/bin/env python3
"""Writes the seed corpus of radio_records_fuzz: the BSS records of the readings tests (the
test air's open network, a protected 5 GHz one, one with its elements), the same records in
the radio's management replies and traps, and records and messages that break one rule each
(elements past the record, shorter than the fixed part, a cut message, data past the
capacity). The files go to corpus/radio_records_fuzz beside this script."""
import os
import struct

BSS_RECORD = 0x1C000042
GET, SET, ERROR, TRAP = 0, 1, 3, 4


def bss(bssid=bytes.fromhex("024b56000001"), rssi=-48, ssid=b"KOVANE-TEST", mhz=2437, atim=0, beacon=100,
        capability=0x0001, rates=0x00FF, basic=0x000F, extended=0x0F00, ies=b"", ie_length=None):
    r = bytearray(64)
    r[0:6] = bssid
    r[13] = rssi & 0xFF
    r[14] = len(ssid)
    r[15:15 + len(ssid)] = ssid
    struct.pack_into("<H", r, 48, mhz)
    r[51] = atim
    struct.pack_into("<HHHHHH", r, 52, beacon, capability, rates, basic, extended,
                     len(ies) if ie_length is None else ie_length)
    return bytes(r) + ies


def message(data, operation=GET, oid=BSS_RECORD, tag=7, length=None, version=1):
    return struct.pack(">BBI", version, operation, oid) + struct.pack("<H", tag) + struct.pack(
        ">I", len(data) if length is None else length) + data


def chunk(data):
    return struct.pack(">H", len(data)) + data


def element(eid, body):
    return bytes([eid, len(body)]) + body


elements = element(0, b"KV-WPA2") + element(1, bytes([0x82, 0x84, 0x8B, 0x96])) + element(3, b"\x01") + element(
    48, bytes.fromhex("0100000fac040100000fac040100000fac020000"))
SIZES = 0x48  # a 2048-byte list, 256 bytes of capacity
SEEDS = {
    "one_network": bytes([SIZES]) + chunk(bss()),
    "three_networks": bytes([SIZES]) + chunk(bss()) + chunk(
        bss(bssid=bytes.fromhex("020000000a02"), ssid=b"KV-WPA2", capability=0x0011, ies=elements)) + chunk(
        bss(bssid=bytes.fromhex("020000000a05"), ssid=b"KV-5G", mhz=5180, rates=0x0FF0, ies=element(0, b"KV-5G"))),
    "list_fills_up": bytes([0x41]) + b"".join(chunk(bss(ies=elements)) for _ in range(4)),
    "messages": bytes([SIZES]) + chunk(message(bss())) + chunk(message(bss(ies=elements), operation=TRAP)) + chunk(
        message(b"\x00\x00\x00\x01", operation=SET, oid=0x10000000)),
    "error_reply": bytes([SIZES]) + chunk(message(b"", operation=ERROR)),
    "cut_message": bytes([SIZES]) + chunk(message(bss(), length=200)[:100]),
    "data_past_capacity": bytes([0x18]) + chunk(message(bss(ies=elements))),
    "elements_past_record": bytes([SIZES]) + chunk(bss(ies=b"\x01\x02\x03\x04", ie_length=5)),
    "shorter_than_fixed": bytes([SIZES]) + chunk(bss()[:63]),
    "long_ssid_length": bytes([SIZES]) + chunk(bss()[:14] + b"\xc8" + bss()[15:]),
    "every_rate_bit": bytes([SIZES]) + chunk(bss(rates=0xFFFF, basic=0xFFFF, extended=0xFFFF)),
    "bad_version": bytes([SIZES]) + chunk(message(bss(), version=2)),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "radio_records_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
