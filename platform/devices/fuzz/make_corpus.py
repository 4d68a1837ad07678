#!/usr/bin/env python3
"""Writes the seed corpus of host_frames_fuzz: client streams of the host protocol (a
Hello, then calls with their buffers) and a few near-valid ones. Run from anywhere; the
files go to corpus/host_frames_fuzz beside this script."""
import os
import struct

MAGIC = 0x5644564B
IN, OUT, RET = 1, 2, 4
HELLO, OPEN, CLOSE, READ, WRITE, SEEK, IOCTL, STATUS = 1, 2, 3, 4, 5, 6, 7, 8
SUBSCRIBE, SYS_SET, SYS_GET, DEV_SET, DEV_GET, POLICY, HOST_POWER = 9, 10, 11, 12, 13, 14, 15


def request(op, open_id=0, code=0, flags=0, inb=b"", outb=b"", arg1=0, arg2=0, last_error=0,
            returned=0, token=None, length_delta=0):
    if token is not None:
        in_len, out_len = token & 0xFFFFFFFF, token >> 32
        body = b""
    else:
        in_len = len(inb) if flags & IN else 0
        out_len = len(outb) if flags & OUT else 0
        body = (inb if flags & IN else b"") + (outb if flags & OUT else b"")
    length = 40 + len(body) + length_delta
    return struct.pack("<12I", MAGIC, length & 0xFFFFFFFF, op, open_id, code, flags, in_len,
                       out_len, arg1, arg2, last_error, returned) + body


def hello(token=0x0123456789ABCDEF):
    return request(HELLO, token=token)


def utf16(text):
    return (text + "\0").encode("utf-16-le")


SEEDS = {
    "hello_only": hello(),
    "open_close": hello() + request(OPEN, code=0xC0000000, flags=IN, inb=utf16("WYS1:"), arg1=3)
    + request(CLOSE, open_id=0x40000000),
    "ioctl_in_out": hello() + request(IOCTL, open_id=0x40000004, code=0xAFAE2610,
                                      flags=IN | OUT | RET, inb=bytes(range(16)), outb=bytes(32),
                                      arg2=32, returned=5),
    "ioctl_empty_in": hello() + request(IOCTL, open_id=0x40000004, code=0xAFAF2400,
                                        flags=IN, inb=b""),
    "read_write_seek": hello() + request(READ, open_id=0x40000008, flags=OUT, outb=bytes(8), arg1=8)
    + request(WRITE, open_id=0x40000008, flags=IN, inb=b"abcdefgh", arg1=8)
    + request(SEEK, open_id=0x40000008, code=1, arg1=0xFFFFFFFC),
    "status_power": hello() + request(STATUS) + request(SYS_GET, flags=OUT, outb=bytes(64))
    + request(DEV_SET, code=4, flags=IN, inb=utf16("WLP1:"), arg2=1)
    + request(POLICY, code=3, arg1=1) + request(HOST_POWER, code=1),
    "subscribe": hello() + request(SUBSCRIBE),
    "answer_with_out": struct.pack("<6I", MAGIC, 1, 0, 4, OUT, 4) + b"\x01\x02\x03\x04",
    # Near-valid: each breaks one rule of the header.
    "call_before_hello": request(STATUS) + hello(),
    "second_hello": hello() + hello(),
    "length_one_more": hello() + request(WRITE, flags=IN, inb=b"xy", length_delta=1) + b"\0",
    "in_length_without_flag": hello() + struct.pack("<12I", MAGIC, 40, WRITE, 0, 0, 0, 4, 0, 0, 0, 0, 0),
    "unknown_op": hello() + request(99),
    "unknown_flag": hello() + request(IOCTL, flags=0x80),
    "huge_buffer": hello() + struct.pack("<12I", MAGIC, 40 + (16 << 20) + 1, IOCTL, 0, 0, IN,
                                         (16 << 20) + 1, 0, 0, 0, 0, 0),
    "short_body": hello() + request(WRITE, flags=IN, inb=bytes(100))[:-10],
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "host_frames_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
