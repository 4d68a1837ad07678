// The frame probe "FRP1:", a driver the scenario benchmark has the device host load beside the
// core service: an NDIS protocol bound to the radio's adapter that sends frames on the
// associated link and takes the air's echoes of them on a thread of its own, for the baseline
// of what a handshake's frames cost on the device host's own path. Its control codes and
// records (little-endian words).
#pragma once

#include <cstdint>

#include "plat/types.h"

// Input: the station's address (6 bytes), the access point's (6), then words: the number of
// exchanges (at most kFrpMaxExchanges) and the number of rounds of each (1 to kFrpMaxRounds),
// then one word per round: the size of its frame (an Ethernet frame, kFrpMinFrame to
// kFrpMaxFrame bytes). Each round sends the frame to the access point from the probe's
// thread; the air sends it back; the probe's thread takes the echo (woken through a kernel
// event as a port is) and goes on with the next round. Output: one word, the exchanges done.
// Fails with ERROR_INVALID_PARAMETER for a record outside those bounds, ERROR_NOT_READY
// without a bound adapter, ERROR_TIMEOUT when an echo did not come within 20 s (real time).
inline constexpr DWORD FRP_IOCTL_EXCHANGE = 0x00220004;
// Output: the sizes of the EAPOL frames the probe's binding received since the last call,
// one word each (at most kFrpMaxSeen; later ones are not kept), after a word of their number.
inline constexpr DWORD FRP_IOCTL_TAKE_EAPOL_SIZES = 0x00220008;

inline constexpr DWORD kFrpMaxExchanges = 1000;
inline constexpr DWORD kFrpMaxRounds = 8;
inline constexpr DWORD kFrpMinFrame = 18;
inline constexpr DWORD kFrpMaxFrame = 1514;
inline constexpr DWORD kFrpMaxSeen = 16;
// The probe's frames: the IEEE's local experimental ethertype, which no protocol of the
// device takes but the probe.
inline constexpr uint16_t kFrpEtherType = 0x88B5;
