#!/usr/bin/env python3
"""Writes the seed corpus of api_request_fuzz: API calls as the services API sends them (a
WYS_ApiRequest: session, function, reserved, total length, data length, data) in each
state of the service the harness offers, and near-valid calls: a header cut short, a data
length beyond what was sent, an unknown function, an output too small, a wrong record
version. The files go to corpus/api_request_fuzz beside this script."""
import os
import struct

BOUND, DISABLED, RESETTING, OPEN_FAILED, FRAME = 0x01, 0x02, 0x04, 0x08, 0x10


def call(world, out_length, function, data=b"", session=0, data_length=None, cut=None):
    request = struct.pack("<5I", session, function, 0, 0,
                          len(data) if data_length is None else data_length) + data
    if cut is not None:
        request = request[:cut]
    return bytes([world]) + struct.pack("<I", out_length) + request


profile_id = struct.pack("<I", 1) + bytes(208)  # a profile id record (212 bytes)
SEEDS = {
    "get_profile_store_not_loaded": call(BOUND, 2288, 0, profile_id),
    "set_profile_wrong_version": call(BOUND, 24, 1, struct.pack("<I", 7) + bytes(2260)),
    "radio_call_without_adapter": call(0, 28, 20, struct.pack("<I", 6)),
    "radio_call_service_disabled": call(BOUND | DISABLED, 28, 21),
    "unassigned_function": call(BOUND, 24, 42, session=5),
    "unassigned_gap": call(BOUND, 24, 15),
    "reserved_function": call(BOUND, 24, 70),
    "beyond_the_table": call(BOUND, 24, 78),
    "through_frame": call(FRAME | BOUND, 300, 4),
    "frame_resetting": call(FRAME | RESETTING | BOUND, 24, 42),
    "frame_open_failed": call(FRAME | OPEN_FAILED, 24, 42),
    "header_cut_short": call(BOUND, 24, 42, cut=12),
    "data_beyond_input": call(BOUND, 24, 42, b"abcd", data_length=5),
    "data_length_huge": call(BOUND, 24, 3, bytes(16), data_length=0xFFFFFFFF),
    "output_zero": call(BOUND, 0, 4),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "api_request_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
