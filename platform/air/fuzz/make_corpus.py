#!/usr/bin/env python3
"""Writes the seed corpus of air_station_fuzz: what the stations of the air's tests send to
each kind of access point (a join with the network's elements, the link up, messages 2 and
4 of the four-way handshake and the group-key answer, keys installed, a data frame, EAPOL
start and EAP responses on an 802.1X network, leaving), and joins whose elements break one
rule each. The files go to corpus/air_station_fuzz beside this script."""
import os
import struct

OPEN, WEP, WPA2_CCMP, WPA_TKIP, WPA2_TKIP, WPA2_8021X, WPA_8021X = range(7)
AP = bytes.fromhex("02000000 0A01".replace(" ", ""))
STATION = bytes.fromhex("021122334455")
SSID = b"KV-FUZZ"


def record(op, data=b""):
    assert len(data) < 256
    return bytes([op, len(data)]) + data


def element(eid, body):
    return bytes([eid, len(body)]) + body


def security_element(network):
    rsn = network in (WPA2_CCMP, WPA2_TKIP, WPA2_8021X)
    oui = b"\x00\x0f\xac" if rsn else b"\x00\x50\xf2"
    suite = 4 if network == WPA2_CCMP or network == WPA2_8021X else 2
    akm = 1 if network in (WPA2_8021X, WPA_8021X) else 2
    body = b"" if rsn else b"\x00\x50\xf2\x01"
    body += b"\x01\x00" + oui + bytes([suite]) + b"\x01\x00" + oui + bytes([suite])
    body += b"\x01\x00" + oui + bytes([akm])
    if rsn:
        body += b"\x00\x00"
    return element(48 if rsn else 221, body)


def eapol_key(network, info, replay, nonce=b"\x5a" * 32, data=b"", key_length=None):
    rsn = network in (WPA2_CCMP, WPA2_TKIP, WPA2_8021X)
    version = 2 if network in (WPA2_CCMP, WPA2_8021X) else 1
    if key_length is None:
        key_length = 16 if version == 2 else 32
    body = bytes([2 if rsn else 254]) + struct.pack(">HHQ", version | info, key_length, replay)
    body += nonce + bytes(16) + bytes(8) + bytes(8) + bytes(16) + struct.pack(">H", len(data)) + data
    return struct.pack(">BBH", 1, 3, len(body)) + body


def eap(code, ident, eap_type=None, data=b""):
    payload = b"" if eap_type is None else bytes([eap_type]) + data
    packet = struct.pack(">BBH", code, ident, 4 + len(payload)) + payload
    return struct.pack(">BBH", 1, 0, len(packet)) + packet


PAIRWISE, INSTALL, ACK, MIC, SECURE, REQUEST, ERROR = 0x08, 0x40, 0x80, 0x100, 0x200, 0x800, 0x400


def psk_handshake(network):
    rsn = network in (WPA2_CCMP, WPA2_TKIP)
    seed = bytes([network]) + record(1) + record(2)
    seed += record(4, eapol_key(network, PAIRWISE | MIC, 1, data=security_element(network)))
    seed += record(4, eapol_key(network, PAIRWISE | MIC | (SECURE if rsn else 0), 2))
    seed += record(5, b"\x01")
    seed += record(6, b"\x05")
    seed += record(4, eapol_key(network, MIC | SECURE | (0 if rsn else 0x10), 3))
    seed += record(3, AP + STATION + b"\x08\x00" + bytes(40))
    return seed


ethernet_data = AP + STATION + b"\x08\x00" + b"\x45" + bytes(39)
SEEDS = {
    "open_join_data": bytes([OPEN]) + record(1) + record(2) + record(3, ethernet_data) + record(7),
    "wep_shared_join": bytes([WEP]) + record(0, b"\x02\x00" + element(0, SSID)) + record(5, b"\x00") + record(2)
    + record(3, ethernet_data),
    "wpa2_ccmp_handshake": psk_handshake(WPA2_CCMP),
    "wpa_tkip_handshake": psk_handshake(WPA_TKIP),
    "wpa2_tkip_handshake": psk_handshake(WPA2_TKIP),
    "wpa2_retries": bytes([WPA2_CCMP]) + record(1) + record(2) + record(6, b"\x0a") + record(6, b"\x0a")
    + record(6, b"\x0a") + record(6, b"\x0a"),
    "wpa2_key_request": psk_handshake(WPA2_CCMP) + record(4, eapol_key(WPA2_CCMP, PAIRWISE | MIC | REQUEST, 4)),
    "wpa2_mic_failure_report": psk_handshake(WPA2_CCMP)
    + record(4, eapol_key(WPA2_CCMP, MIC | SECURE | REQUEST | ERROR, 5)),
    "wpa2_8021x_eap": bytes([WPA2_8021X]) + record(1) + record(2) + record(4, struct.pack(">BBH", 1, 1, 0))
    + record(4, eap(2, 1, 1, b"alice")) + record(4, eap(2, 2, 4, b"\x10" + bytes(16))) + record(6, b"\x1e"),
    "wpa_8021x_nak": bytes([WPA_8021X]) + record(1) + record(2) + record(4, eap(2, 1, 1, b"alice"))
    + record(4, eap(2, 2, 3, b"\x06")) + record(4, struct.pack(">BBH", 1, 2, 0)),
    "reassociation": bytes([WPA2_CCMP]) + record(0, b"\x09\x01" + element(0, SSID) + security_element(WPA2_CCMP))
    + record(2),
    # Near-valid joins: each breaks one rule.
    "join_ssid_cut": bytes([WPA2_CCMP]) + record(0, b"\x09\x00" + bytes([0, 20]) + SSID),
    "join_element_cut": bytes([WPA2_CCMP]) + record(0, b"\x09\x00" + element(0, SSID) + security_element(WPA2_CCMP)[:10]),
    "join_wrong_group_cipher": bytes([WPA2_CCMP]) + record(0, b"\x09\x00" + element(0, SSID)
                                                           + security_element(WPA2_TKIP)),
    "join_two_pairwise": bytes([WPA2_CCMP]) + record(0, b"\x09\x00" + element(0, SSID) + element(
        48, b"\x01\x00\x00\x0f\xac\x04\x02\x00\x00\x0f\xac\x04\x00\x0f\xac\x02\x01\x00\x00\x0f\xac\x02")),
    "join_wpa_element_short": bytes([WPA_TKIP]) + record(0, b"\x05\x00" + element(0, SSID)
                                                         + element(221, b"\x00\x50\xf2")),
    "eapol_key_short": bytes([WPA2_CCMP]) + record(1) + record(2) + record(4, eapol_key(WPA2_CCMP, PAIRWISE | MIC, 1)[:60]),
    "eapol_key_data_past_end": bytes([WPA2_CCMP]) + record(1) + record(2)
    + record(4, eapol_key(WPA2_CCMP, PAIRWISE | MIC, 1, data=security_element(WPA2_CCMP))[:-8]),
}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "air_station_fuzz")
os.makedirs(out, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
