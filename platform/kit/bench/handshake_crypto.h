// The cryptography of the four-way and group-key handshakes of a WPA2 (CCMP) link, both ends,
// computed bare in the caller's thread: what a connect's handshakes cannot do without, for the
// baselines of the connect benchmarks.
#pragma once

#include <array>
#include <cstdint>

#include "plat/air_crypto.h"

namespace kitbench {

// With the PMK already derived: each end's PTK, messages 1 to 4 and (with groupKeyHandshake)
// the group-key messages built and signed by their sender and checked by their receiver, the
// group key wrapped by the access point and unwrapped by the station in message 3 and in the
// group-key message. A WPA2 connect has no group-key handshake (message 3 carries the group
// key). False when a check failed.
inline bool HandshakeCryptographyBothEnds(const uint8_t pmk[32], bool groupKeyHandshake = true) {
  using namespace plat::air;
  static const uint8_t aa[6] = {2, 0, 0, 0, 0x0A, 2}, spa[6] = {2, 0, 0, 0, 0, 1};
  std::array<uint8_t, 32> anonce{}, snonce{};
  anonce.fill(0x5A);
  snonce.fill(0xA5);
  const Ptk ap = DerivePtk(pmk, aa, spa, anonce.data(), snonce.data(), 16);
  const Ptk sta = DerivePtk(pmk, aa, spa, anonce.data(), snonce.data(), 16);
  const Bytes gtk(16, 0x3C), rsnElement(22, 0x30);
  bool ok = true;
  // One message: built by its sender (its key data wrapped under the sender's KEK when it
  // carries the group key) and signed with the sender's KCK unless it is message 1; checked
  // with the receiver's KCK and its key data unwrapped with the receiver's KEK.
  const auto message = [&](uint16_t info, const std::array<uint8_t, 32>& nonce, const Ptk& from, const Ptk& to,
                           bool groupKey) {
    EapolKey k;
    k.info = uint16_t(info | 2);  // descriptor version 2: HMAC-SHA1 and AES key wrap
    k.keyLength = 16;
    k.replay = 1;
    k.nonce = nonce;
    if (groupKey) {
      Bytes plain = rsnElement;
      plain.insert(plain.end(), gtk.begin(), gtk.end());
      plain.resize((plain.size() + 7) / 8 * 8, 0xDD);
      ok = AesKeyWrap(from.kek.data(), plain, &k.data) && ok;
    } else if (info & kKeyInfoPairwise) {
      k.data = rsnElement;
    }
    Bytes frame = BuildEapolKey(k);
    if (!(info & kKeyInfoMic)) return;
    ok = SignEapolKey(from.kck.data(), &frame) && CheckEapolKeyMic(to.kck.data(), frame.data(), frame.size()) && ok;
    if (groupKey) {
      Bytes plain;
      ok = AesKeyUnwrap(to.kek.data(), k.data, &plain) && ok;
    }
  };
  const std::array<uint8_t, 32> none{};
  message(kKeyInfoPairwise | kKeyInfoAck, anonce, ap, sta, false);
  message(kKeyInfoPairwise | kKeyInfoMic, snonce, sta, ap, false);
  message(kKeyInfoPairwise | kKeyInfoInstall | kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedData,
          anonce, ap, sta, true);
  message(kKeyInfoPairwise | kKeyInfoMic | kKeyInfoSecure, none, sta, ap, false);
  if (!groupKeyHandshake) return ok;
  message(kKeyInfoAck | kKeyInfoMic | kKeyInfoSecure | kKeyInfoEncryptedData, none, ap, sta, true);
  message(kKeyInfoMic | kKeyInfoSecure, none, sta, ap, false);
  return ok;
}

}  // namespace kitbench
