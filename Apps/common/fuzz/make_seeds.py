#!/usr/bin/env python3
"""Writes the seeds of the inbox fuzz target that name the programs' own messages.

Each seed is one or more 24-byte records as a message travels between processes (the target
as an index into the fuzzing process's windows, the message number, wParam, lParam; little
endian), the parameters an address nothing is mapped at. The other seeds of the folder were
written by hand from the same layout.

Usage: make_seeds.py [CORPUS_DIR]   (default: corpus/inbox_drain_fuzz beside this file)
"""
import os
import struct
import sys

BOGUS = 0x41414140
WM_USER, WM_APP = 0x0400, 0x8000

# name: [(window index, message, wParam, lParam), ...]
SEEDS = {
    "login_message_address": [(i, WM_APP + 0x201, 0, BOGUS) for i in range(0, 40, 4)],
    "login_close": [(i, WM_APP + 0x203, 1, 0) for i in range(0, 40, 4)],
    "page_show_address": [(i, WM_USER + 101, 0, BOGUS) for i in range(0, 40, 4)],
    "page_frame_close": [(i, WM_USER + 104, 0, 0) for i in range(0, 40, 4)],
    "certs_changed": [(i, WM_USER + 102, BOGUS, BOGUS) for i in range(0, 40, 4)],
    "tray_notify": [(i, WM_USER + 100, BOGUS, 0x0201) for i in range(0, 40, 4)],
    "progress_text": [(i, 1324, BOGUS, BOGUS) for i in range(0, 40, 4)],
    "registered_range": [(i, 0xC000 + i, BOGUS, BOGUS) for i in range(0, 40, 4)],
}


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "inbox_drain_fuzz")
    os.makedirs(out, exist_ok=True)
    for name, records in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            for target, msg, wp, lp in records:
                f.write(struct.pack("<IIQq", target, msg, wp, lp))


if __name__ == "__main__":
    main()
