#!/usr/bin/env python3
"""Writes the seed corpus of pac_files_fuzz: the PAC file bodies of the import tests (the
fields of the tests' PAC file writer, with and without PAC-Info and PAC-Type, TLVs cut or
too long, unknown and mandatory TLVs) for the harness to seal under the default or a user's
password; the store's records (a PAC as the device request adds it, the older CRC form,
lengths past their fields, a newer version) for it to protect; and unsealed files that
break the size, the header or the CRC. The files go to corpus/pac_files_fuzz beside this
script."""
import os
import struct
import zlib

PAC_FILE, PCP = 0, 1
SEALED, THIRD = 2, 4
PLAIN_MARKER, PROTECTED_MARKER = 0x96696996, 0xC55C3AA3


def tlv(kind, value, mandatory=False):
    return struct.pack(">HH", kind | (0x8000 if mandatory else 0), len(value)) + value


def pac_info(aid=b"kovane-aid-0001", iid=b"alice@example.net", aid_info=b"Kovane EAP-FAST server", pac_type=1):
    parts = tlv(4, aid, True) + tlv(5, iid) + tlv(7, aid_info)
    if pac_type is not None:
        parts += tlv(10, struct.pack(">H", pac_type))
    return parts


def pac_tlv(key=b"\x5c" * 32, opaque=b"\xa7" * 100, info=None):
    return tlv(11, tlv(1, key, True) + tlv(2, opaque, True) + tlv(9, pac_info() if info is None else info, True), True)


def record(aid=b"KVA", iid=b"alice", aid_info=b"Kovane server", key_byte=0x11, version=1, lengths=None,
           marker=PLAIN_MARKER):
    fields = struct.pack("<4I", version, 1, 0, marker)
    fields += aid.ljust(32, b"\0") + struct.pack("<I", len(aid))
    fields += iid.ljust(64, b"\0") + struct.pack("<I", len(iid))
    fields += aid_info.ljust(128, b"\0") + struct.pack("<I", len(aid_info))
    fields += bytes(8)  # lifetime
    fields += (b"\xa7" * 100).ljust(320, b"\0") + struct.pack("<I", 100)
    fields += bytes([key_byte]) * 32 + struct.pack("<I", 32) + bytes(16)
    assert len(fields) == 636
    if lengths:
        fields = bytearray(fields)
        for offset, value in lengths.items():
            fields[offset:offset + 4] = struct.pack("<I", value)
        fields = bytes(fields)
    return fields


def with_crc(rec, version_only=False):
    rec = bytearray(rec)
    rec[8:12] = bytes(4)
    crc = zlib.crc32(bytes(rec[:4]) if version_only else bytes(rec)) & 0xFFFFFFFF
    rec[8:12] = struct.pack("<I", crc)
    return bytes(rec)


def header(version=1, kind=1, magic=b"\x29\x04\x05\x00"):
    return bytes([version, kind]) + magic + b"\x00\x01" + bytes(range(16)) + bytes(32)


SEEDS = {
    "pac_file_default_password": bytes([PAC_FILE | SEALED]) + pac_tlv(),
    "pac_file_user_password": bytes([PAC_FILE | SEALED | THIRD]) + pac_tlv(),
    "pac_file_without_pac_info": bytes([PAC_FILE | SEALED]) + tlv(11, tlv(1, b"\x5c" * 32, True) + tlv(2, b"\xa7" * 64, True), True),
    "pac_file_without_pac_type": bytes([PAC_FILE | SEALED]) + pac_tlv(info=pac_info(pac_type=None)),
    "pac_file_machine_pac": bytes([PAC_FILE | SEALED]) + pac_tlv(info=pac_info(pac_type=2)),
    "pac_file_long_aid": bytes([PAC_FILE | SEALED]) + pac_tlv(info=pac_info(aid=b"A" * 33)),
    "pac_file_long_iid": bytes([PAC_FILE | SEALED]) + pac_tlv(info=pac_info(iid=b"i" * 65)),
    "pac_file_long_aid_info": bytes([PAC_FILE | SEALED]) + pac_tlv(info=pac_info(aid_info=b"x" * 200)),
    "pac_file_long_opaque": bytes([PAC_FILE | SEALED]) + pac_tlv(opaque=b"\xa7" * 400),
    "pac_file_short_key": bytes([PAC_FILE | SEALED]) + pac_tlv(key=b"\x5c" * 16),
    "pac_file_tlv_cut": bytes([PAC_FILE | SEALED]) + pac_tlv()[:-7],
    "pac_file_tlv_length_past_end": bytes([PAC_FILE | SEALED]) + tlv(11, b"", True)[:2] + b"\x7f\xff" + pac_tlv()[4:],
    "pac_file_unknown_tlvs": bytes([PAC_FILE | SEALED]) + tlv(30, b"??") + pac_tlv() + tlv(31, b"!", True),
    "pac_file_header_only": bytes([PAC_FILE]) + header(),
    "pac_file_bad_magic": bytes([PAC_FILE]) + header(magic=b"\x29\x04\x05\x01") + bytes(32),
    "pac_file_version_2": bytes([PAC_FILE]) + header(version=2) + bytes(32),
    "pac_file_body_not_blocks": bytes([PAC_FILE]) + header() + bytes(33),
    "pcp_record": bytes([PCP | SEALED]) + record(),
    "pcp_record_older_name": bytes([PCP | SEALED | THIRD]) + record(aid=b"kovane-aid-0001", iid=b"alice@example.net"),
    "pcp_record_protected_twice": bytes([PCP | SEALED]) + record(marker=0),
    "pcp_record_version_2": bytes([PCP | SEALED]) + record(version=2),
    "pcp_record_aid_length_past_field": bytes([PCP | SEALED]) + record(lengths={48: 33}),
    "pcp_record_iid_length_past_field": bytes([PCP | SEALED]) + record(lengths={116: 65}),
    "pcp_record_opaque_length_past_field": bytes([PCP | SEALED]) + record(lengths={580: 321}),
    "pcp_record_key_length_past_field": bytes([PCP | SEALED]) + record(lengths={616: 33}),
    "pcp_plain_with_crc": bytes([PCP]) + with_crc(record()),
    "pcp_plain_older_crc": bytes([PCP]) + with_crc(record(), version_only=True),
    "pcp_plain_wrong_crc": bytes([PCP]) + record(),
    "pcp_short_file": bytes([PCP]) + with_crc(record())[:635],
    "pcp_long_file": bytes([PCP]) + with_crc(record()) + b"\0",
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "pac_files_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
