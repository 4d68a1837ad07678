// The fast-roaming test vectors: the output of cckm_vectors.py (Python's hashlib and hmac
// and its own RC4, apart from the code under test) and the inputs it used.
#pragma once

#include <cstdint>

namespace ccxtest {

// ---- Output of cckm_vectors.py ----
inline const char* WPA_STA = "dd160050f20101000050f20201000050f202010000409600";
// The second byte counts what follows it: 0x14 is 20 bytes, so a suite added or removed here has
// to change it too.
inline const char* RSN_STA = "30140100000fac040100000fac040100004096000000";
// Two key-management suites (count 0200) against the station's one add 4 bytes, so the length
// grows from 0x16 to 0x1a, 22 to 26.
inline const char* WPA_AP = "dd1a0050f20101000050f20201000050f20202000050f20100409600";
// The CCKM suite 00409600 comes second in the list, so a parser that stops at the first suite
// misses it.
inline const char* RSN_AP = "30180100000fac040100000fac040200000fac01004096000000";
// 16 bytes, the size the kit test compares with the start of the 48-byte stored base key.
inline const char* KRK = "f8229a1e01328dda5c5c8282a15ff518";
inline const char* BTK = "6f918992ce3c17ada295cb694af5e9678abe18e7ea47d521ef4a94ef4130e725";
inline const char* PTK1_TKIP =
    "1b8555fe30691c602fc25da8996ebfe7066b16dc1a0bcd51256b69564498ce5a9f15446c4b2091af893c30c56c76ef64d8018a3dfedb152fa3"
    "8d3dce535c8004";
// The first 48 bytes of PTK1_TKIP: the shorter key is a prefix of the longer one.
inline const char* PTK1_CCMP =
    "1b8555fe30691c602fc25da8996ebfe7066b16dc1a0bcd51256b69564498ce5a9f15446c4b2091af893c30c56c76ef64";
inline const char* WPA_TKIP_PTK =
    "ad7b54f8190bb27d00d670a1fd040128d306eeb71d54e269f78f2f01c479d70cbed1b826d12b939dbe135d5f92aff015b19631e74bfb39a7"
    "1182b7330a8f475a";
inline const char* WPA_TKIP_GTK = "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f";
inline const char* WPA_TKIP_REQ = "9c180040960015cd5b0700000000020000000000000000000000";
// After the 0x3c length (60 bytes) and 00409600 comes 02000000, the request's little-endian 2. RSC
// starts at byte 12, then 2000 gives the GTK length, 32. The last 32 bytes differ from
// WPA_TKIP_GTK because the key does not travel in plain form.
inline const char* WPA_TKIP_RSP =
    "9c3c0040960002000000000101020304050600002000f01cacd5717c678f8dab0852e30bc7488224d1240a4ff52e49db049c7760ec01f7a4"
    "940a4f278252";
inline const char* RSN_CCMP_PTK =
    "668c46d2af9dd564c4821aa35ebfd3cbc4debd45294ad8c9192f62ede637a925830948dc99cf0e41bbf2b08a6acbba0f";
inline const char* RSN_CCMP_GTK = "606162636465666768696a6b6c6d6e6f";
inline const char* RSN_CCMP_REQ = "9c180040960015cd5b0700000000070000000000000000000000";
// The 16-byte GTK (1000) makes this element 16 bytes shorter than the TKIP one: 0x2c is 44.
inline const char* RSN_CCMP_RSP =
    "9c2c00409600070000000002010203040506000010000e2115ef64d0ca92ef73eb6a4644f8113244feaa49a38b3e";
inline const char* WPA_WORKAROUND_PTK =
    "61fd04df7de610817170a7631f96b97508d6481fd5fcb8e5b1f649050f77b851357cc846bfe1dc0d4144254fb8636d0c63ef3f87ab883744"
    "2629368dd9986780";
inline const char* WPA_WORKAROUND_GTK = "707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f";
inline const char* WPA_WORKAROUND_REQ = "9c180040960015cd5b0700000000030000000000000000000000";
inline const char* WPA_WORKAROUND_RSP =
    "9c3c00409600030000000001010203040506000020001b15b0038358ac9265cfd9a352537d3daaed62097ada939e31952ae51ae8368d5e7c"
    "c90ba19aa030";
// ---- Inputs of cckm_vectors.py ----
inline const char* PMK = "0f1e2d3c4b5a69788796a5b4c3d2e1f000112233445566778899aabbccddeeff";
// Raw bytes, unlike the hex strings. A changed input needs the outputs above generated again.
inline const uint8_t AA1[6] = {0x02, 0x00, 0x4B, 0x56, 0x01, 0x01};
inline const uint8_t AA2[6] = {0x02, 0x00, 0x4B, 0x56, 0x01, 0x02};
inline const uint8_t SPA[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};
// Stands unchanged, all 8 bytes, in each of the three responses.
inline const char* RSC = "0102030405060000";

}  // namespace ccxtest
