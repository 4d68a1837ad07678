#!/usr/bin/env python3
"""Writes the seed corpus of shim_records_fuzz: calls as a shim client makes them (device
control with input and output, read, write, a call without data, a loop-back event name)
and near-valid ones that each break one check of the service side (among them a request
pool its client made one record short). The process id 0x1234 in the event names stands
for the harness's own process. The files go to corpus/shim_records_fuzz beside this
script."""
import os
import struct

OPEN_ID = 0x4000002C
PID = 0x00001234
READ, WRITE, DEVCTL = 0, 1, 2  # the harness's choices of major function
MJ = {READ: 2, WRITE: 3, DEVCTL: 5}
IRP_SIZE, SLOT_SIZE = 124, 40960
IN_USE, FREE = 0x50495250, 0x46524545
SREF = 0x46455253
API_CALL = 0xAFAE2610


POOL_TAG = 0x9E3779B97F4A7C15


def ref(index, sequence=1, magic=SREF, open_id=OPEN_ID, tag=POOL_TAG):
    return struct.pack("<6I", magic, open_id, index, sequence, tag & 0xFFFFFFFF, tag >> 32)


def event(prefix="IOCTLAPI", pid=PID, call=7):
    text = f"{prefix}{pid:08X}{call:08X}"[:31] if prefix == "IOCTLAPI" else f"{prefix}{pid:08X}"
    return (text.encode("utf-16-le") + bytes(64))[:64]


def irp(index, major, slot=0, length=0, input_length=0, code=0, magic=IN_USE, name=None,
        stack_ref=None, minor=0):
    system = (0x80000000 | slot * SLOT_SIZE) if slot is not None else 0
    stack = struct.pack("<4B4I", major, minor, 0, 0, length, input_length, code, 0)
    record = struct.pack("<4I4BI", magic, system, 0x103, 0, 0, 0, 0, 0, 0)
    record += name if name is not None else event()
    record += struct.pack("<3I", 0, 0, 0)  # user buffer, list link
    record += struct.pack("<I", stack_ref if stack_ref is not None else 0x80000000 | (index * IRP_SIZE + 104))
    record += stack
    assert len(record) == IRP_SIZE
    return record


def call(choice, flags, code, reference, record, slot_data=b""):
    return bytes([choice, flags, 0, 0]) + struct.pack("<I", code) + reference + record + slot_data


api_request = struct.pack("<5I", 0, 13, 0, 0, 4) + b"\x08\0\0\0"
SEEDS = {
    "devctl_in_out": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 2288, len(api_request), API_CALL), api_request),
    "devctl_in_dispatch": call(DEVCTL, 0x20, API_CALL, ref(3, 9), irp(3, 5, 2, 300, 24, API_CALL), api_request),
    "devctl_no_data": call(DEVCTL, 0, 0xAFAD3428, ref(1), irp(1, 5, None, 0, 0, 0xAFAD3428)),
    "read": call(READ, 0, 0, ref(2), irp(2, 2, 5, 512)),
    "write": call(WRITE, 0x08, 0, ref(7, 100), irp(7, 3, 7, 16), b"0123456789abcdef"),
    "write_cancelled": call(WRITE, 0x10, 0, ref(4), irp(4, 3, 1, 8), b"abcdefgh"),
    "loopback_closed": call(DEVCTL, 0x40, 0x0D010101, ref(5), irp(5, 5, 3, 64, 16, 0x0D010101,
                                                                      name=event("WYS_IOCTLEVT")), bytes(16)),
    # Near-valid: each breaks one rule.
    "short_reference": call(DEVCTL, 0x01, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL), bytes(8)),
    "other_open": call(DEVCTL, 0x02, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL)),
    "other_process": call(DEVCTL, 0x04, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL)),
    "reference_names_other_open": call(DEVCTL, 0, API_CALL, ref(0, open_id=OPEN_ID + 4), irp(0, 5, 0, 8, 8, API_CALL)),
    "index_out_of_pool": call(DEVCTL, 0, API_CALL, ref(8), irp(0, 5, 0, 8, 8, API_CALL)),
    "record_free": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL, magic=FREE)),
    "wrong_stack_location": call(DEVCTL, 0, API_CALL, ref(1), irp(1, 5, 0, 8, 8, API_CALL, stack_ref=0x80000068)),
    "code_differs": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL + 4)),
    "major_differs": call(READ, 0, 0, ref(0), irp(0, 3, 0, 8)),
    "minor_set": call(READ, 0, 0, ref(0), irp(0, 2, 0, 8, minor=1)),
    "length_over_slot": call(READ, 0, 0, ref(0), irp(0, 2, 0, SLOT_SIZE + 1)),
    "input_over_slot": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 8, SLOT_SIZE + 1, API_CALL)),
    "slot_not_at_start": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL)[:4]
                              + struct.pack("<I", 0x80000010) + irp(0, 5, 0, 8, 8, API_CALL)[8:]),
    "read_without_slot": call(READ, 0, 0, ref(0), irp(0, 2, None, 8)),
    "event_of_other_process": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL, name=event(pid=PID + 1))),
    "event_lower_case_hex": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL,
                                                                  name=("IOCTLAPI0000abcd".encode("utf-16-le") + bytes(64))[:64])),
    "event_unterminated": call(DEVCTL, 0, API_CALL, ref(0), irp(0, 5, 0, 8, 8, API_CALL, name=("IOCTLAPI00001234" * 2).encode("utf-16-le"))),
    "bad_magic": call(DEVCTL, 0, API_CALL, ref(0, magic=0x46455254), irp(0, 5, 0, 8, 8, API_CALL)),
    "request_pool_shrunk": call(DEVCTL, 0x80, API_CALL, ref(7), irp(7, 5, 0, 8, 8, API_CALL), bytes(8)),
    "request_pool_shrunk_first_record": call(READ, 0x80, 0, ref(0), irp(0, 2, 5, 512)),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "shim_records_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
