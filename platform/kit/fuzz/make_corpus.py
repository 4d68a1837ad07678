#!/usr/bin/env python3
"""Writes the seed corpus of kit_frames_fuzz: the handshakes the kit's tests run with the
air's access points (WPA2-PSK with CCMP and the group key in message 3, WPA-PSK with TKIP and
a group-key message, a rekey), the MIC failure and PMKID candidate indications of the
indication tests, association information with and without the station's element, a list
of networks with the access point's element, and frames that break one rule each. The files
go to corpus/kit_frames_fuzz beside this script."""
import os
import struct

LINK_UP, LINK_DOWN, INDICATION, FRAME, KEY, ASSOCIATION, LIST, CLOCK = range(8)
SIGN, ENCRYPT = 1, 2
PAIRWISE, INSTALL, ACK, MIC, SECURE, ERROR, REQUEST, ENCRYPTED = 0x08, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000
AP = bytes.fromhex("020000000a01")
STATION = bytes.fromhex("021122334455")
ANONCE = bytes(range(32))
RSN = bytes.fromhex("30140100000fac040100000fac040100000fac020000")
WPA = bytes.fromhex("dd160050f20101000050f20201000050f20201000050f202")


def record(op, data=b""):
    return struct.pack(">BH", op, len(data)) + data


def eapol_key(info, replay, rsn=True, version=2, key_length=16, nonce=ANONCE, data=b"", eapol_version=2):
    body = bytes([2 if rsn else 254]) + struct.pack(">HHQ", version | info, key_length, replay)
    body += nonce + bytes(16) + bytes(8) + bytes(8) + bytes(16) + struct.pack(">H", len(data)) + data
    return struct.pack(">BBH", eapol_version, 3, len(body)) + body


def gtk_kde(key_id=1, gtk=bytes(range(0x40, 0x50))):
    return bytes([0xDD, 6 + len(gtk)]) + b"\x00\x0f\xac\x01" + bytes([key_id, 0]) + gtk


def association(request_ies, response_ies=b""):
    fixed = struct.pack("<IH", 40, 3) + struct.pack("<HH", 0x0411, 10) + AP
    fixed += struct.pack("<II", len(request_ies), 40)
    fixed += struct.pack("<H", 7) + struct.pack("<HHH", 0x0411, 0, 1)
    fixed += struct.pack("<II", len(response_ies), 40 + len(request_ies))
    assert len(fixed) == 40
    return fixed + request_ies + response_ies


def bssid_list(element):
    ies = bytes(12) + bytes([0, 7]) + b"KV-FUZZ" + element
    length = (104 + 12 + len(ies) + 3) & ~3
    entry = struct.pack("<I", length) + AP + b"\0\0" + struct.pack("<I", 7) + b"KV-FUZZ".ljust(32, b"\0")
    entry = entry.ljust(112, b"\0") + struct.pack("<I", len(ies)) + ies
    return struct.pack("<I", 1) + entry.ljust(length, b"\0")


def auth_request(flags):
    return struct.pack("<I", 0) + struct.pack("<I", 16) + AP + b"\0\0" + struct.pack("<I", flags)


def pmkid_list(*bssids):
    body = struct.pack("<III", 2, 1, len(bssids))
    for b in bssids:
        body += b + b"\0\0" + struct.pack("<I", 1)
    return body


def rsn_handshake():
    return (record(LINK_UP) + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1))
            + record(KEY, bytes([SIGN | ENCRYPT]) + eapol_key(PAIRWISE | INSTALL | ACK | MIC | SECURE, 2,
                                                              data=RSN + gtk_kde())))


def wpa_handshake():
    return (record(ASSOCIATION, association(WPA)) + record(LINK_UP)
            + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1, rsn=False, version=1, key_length=32,
                                                 eapol_version=1))
            + record(KEY, bytes([SIGN]) + eapol_key(PAIRWISE | INSTALL | ACK | MIC, 2, rsn=False, version=1,
                                                    key_length=32, data=WPA, eapol_version=1))
            + record(KEY, bytes([SIGN | ENCRYPT]) + eapol_key(ACK | MIC | SECURE | 0x10, 3, rsn=False, version=1,
                                                              key_length=32, data=bytes(range(32)),
                                                              eapol_version=1)))


SEEDS = {
    "wpa2_handshake": rsn_handshake(),
    "wpa2_handshake_and_rekey": rsn_handshake()
    + record(KEY, bytes([SIGN | ENCRYPT]) + eapol_key(ACK | MIC | SECURE, 3, data=gtk_kde(key_id=2))),
    "wpa_tkip_handshake": wpa_handshake(),
    "wpa2_message_1_twice": record(LINK_UP) + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1))
    + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 2)) + record(CLOCK, b"\x05"),
    "wpa2_message_3_replayed": rsn_handshake()
    + record(KEY, bytes([SIGN | ENCRYPT]) + eapol_key(PAIRWISE | INSTALL | ACK | MIC | SECURE, 2,
                                                      data=RSN + gtk_kde())),
    "wpa2_message_3_unsigned": record(LINK_UP) + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1))
    + record(KEY, bytes([0]) + eapol_key(PAIRWISE | INSTALL | ACK | MIC | SECURE, 2, data=RSN)),
    "wpa2_message_3_other_anonce": record(LINK_UP) + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1))
    + record(KEY, bytes([SIGN | ENCRYPT]) + eapol_key(PAIRWISE | INSTALL | ACK | MIC | SECURE, 2,
                                                      nonce=bytes(32), data=RSN + gtk_kde())),
    "wpa2_gtk_kde_cut": record(LINK_UP) + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1))
    + record(KEY, bytes([SIGN | ENCRYPT]) + eapol_key(PAIRWISE | INSTALL | ACK | MIC | SECURE, 2,
                                                      data=RSN + gtk_kde()[:10])),
    "wpa2_key_data_length_past_frame": record(LINK_UP) + record(KEY, bytes([0]) + eapol_key(
        PAIRWISE | ACK, 1, data=bytes(8))[:-4]),
    "mic_failures": rsn_handshake() + record(INDICATION, auth_request(0x06)) + record(CLOCK, b"\x0a")
    + record(INDICATION, auth_request(0x0E)) + record(CLOCK, b"\xff"),
    "mic_failure_requests_cut": record(INDICATION, auth_request(0x06)[:12] + struct.pack("<I", 0x7fffffff)),
    "pmkid_candidates": record(INDICATION, pmkid_list(AP, bytes.fromhex("020000000a02"))),
    "pmkid_count_past_list": record(INDICATION, pmkid_list(AP)[:8] + struct.pack("<I", 1000) + AP),
    "association_without_element": record(ASSOCIATION, association(b"\x00\x07KV-FUZZ")) + record(LINK_UP)
    + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1)),
    "association_offsets_past_end": record(ASSOCIATION, association(RSN)[:16] + struct.pack("<II", 200, 4000)
                                           + association(RSN)[24:]) + record(LINK_UP),
    "network_list_with_element": record(LIST, bssid_list(RSN)) + rsn_handshake(),
    "network_list_entry_length_wrong": record(LIST, bssid_list(RSN)[:4] + struct.pack("<I", 3) + bssid_list(RSN)[8:])
    + record(LINK_UP),
    "frame_short": record(FRAME, STATION + AP + b"\x88\x8e\x02\x03"),
    "frame_eap_in_psk_mode": record(LINK_UP) + record(FRAME, STATION + AP + b"\x88\x8e\x02\x00\x00\x05\x01\x01\x00\x05\x01"),
    "link_down_during_handshake": record(LINK_UP) + record(KEY, bytes([0]) + eapol_key(PAIRWISE | ACK, 1))
    + record(LINK_DOWN) + record(LINK_UP),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "kit_frames_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
