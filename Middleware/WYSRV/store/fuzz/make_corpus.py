#!/usr/bin/env python3
"""Writes the seed corpus of import_file_fuzz: export files as the service writes them (a
REGEDIT4 header, a key line per record, the record's 512-byte pieces as hex values of 25
bytes a line) carrying stored profiles and options sealed under the default record key
(CRC-32 from zlib, AES-128-ECB from the openssl command), and near-valid files: a piece
missing, a piece too long, a bad value line, a record with a wrong CRC. The files go to
corpus/import_file_fuzz beside this script."""
import os
import struct
import subprocess
import zlib

KEY = "5d3f80c41e27b96a0f4c8d2e73a1b659"  # the record key's default value
PROFILE_TAG = "KOVANE-WYSRV-PROFILE-RECORD-X3442H5CPPR9"
PROFILE_SET_TAG = "KOVANE-WYSRV-PROFILESET-RECORD-VZ8YNXN3S"
OPTIONS_TAG = "KOVANE-WYSRV-OPTIONS-RECORD-GDCLXUX9MS8T"
KEY_LINE = "HKEY_LOCAL_MACHINE\\Comm\\WYSRV\\Profiles\\{2C1B6F0E-58A4-4D7B-9E21-7F3A90C4B5D6}"
OPTIONS_KEY_LINE = "HKEY_LOCAL_MACHINE\\Comm\\WYSRV\\Options"


def seal(plain, crc_offset, stored_length, good_crc=True):
    record = bytearray(plain)
    record[crc_offset:crc_offset + 4] = b"\0\0\0\0"
    crc = zlib.crc32(bytes(record)) & 0xFFFFFFFF
    if not good_crc:
        crc ^= 1
    record[crc_offset:crc_offset + 4] = struct.pack("<I", crc)
    record += bytes(stored_length - len(record))
    body = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-K", KEY, "-nopad"],
                          input=bytes(record[84:]), capture_output=True, check=True).stdout
    return bytes(record[:84]) + body


def plain_record(version, tag, size, words):
    head = struct.pack("<I", version) + tag.encode("utf-16-le")
    body = bytearray(size - len(head))
    for i, w in enumerate(words):
        body[4 * i:4 * i + 4] = struct.pack("<I", w)
    return head + bytes(body)


def section(key, prefix, stored, piece_size=512, drop=None):
    lines = [f"[{key}]"]
    for n, at in enumerate(range(0, len(stored), piece_size)):
        if n == drop:
            continue
        piece = stored[at:at + piece_size]
        lines.append(f"\"{prefix}{n}\"=hex:\\")
        rows = [piece[i:i + 25] for i in range(0, len(piece), 25)]
        for r, row in enumerate(rows):
            text = "      " + ",".join(f"{b:02X}" for b in row)
            lines.append(text + (",\\" if r + 1 < len(rows) else ""))
    return "\n".join(lines)


def regfile(*sections):
    return "REGEDIT4\n\n" + "\n".join(sections)


profile = seal(plain_record(8, PROFILE_TAG, 2264, [0, 1, 0, 6]), 2232, 2276)
profile_set = seal(plain_record(8, PROFILE_SET_TAG, 2264, [0, 1, 0, 6]), 2232, 2276)
options = seal(plain_record(2, OPTIONS_TAG, 260, [1, 1, 3]), 256, 260)
bad_crc = seal(plain_record(8, PROFILE_TAG, 2264, [0]), 2232, 2276, good_crc=False)
unprotected = bytearray(1076)
unprotected[0:20] = struct.pack("<5I", 1, 1, 0, 1, 3)

SEEDS = {
    "profile": regfile(section(KEY_LINE, "ProfileInformation", profile)),
    "profile_set": regfile(section(KEY_LINE, "ProfileInformation", profile_set),
                           section(KEY_LINE.replace("2C1B", "3D2C"), "ProfileInformation", profile_set)),
    "options": regfile(section(OPTIONS_KEY_LINE, "OptionsInformation", options)),
    "options_v1_unprotected": regfile(section(OPTIONS_KEY_LINE, "OptionsInformation", bytes(unprotected))),
    "profile_piece_missing": regfile(section(KEY_LINE, "ProfileInformation", profile, drop=2)),
    "profile_piece_too_long": regfile(section(KEY_LINE, "ProfileInformation", profile, piece_size=600)),
    "profile_bad_crc": regfile(section(KEY_LINE, "ProfileInformation", bad_crc)),
    "bad_value_line": regfile(section(OPTIONS_KEY_LINE, "OptionsInformation", options) + "\n\"x\"=hex:zz"),
    "crlf_comments": "regedit4 ; export\r\n\r\n; options\r\n[" + OPTIONS_KEY_LINE + "]\r\n"
                     "\"OptionsInformation0\"=hex:02,00,00,00 ; cut short\r\n@=\"text\"\r\n\"w\"=dword:1\r\n",
    "not_regedit4": "REGEDIT5\n[x]\n",
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "import_file_fuzz")
os.makedirs(out, exist_ok=True)
for name, text in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(text.encode("latin-1"))
