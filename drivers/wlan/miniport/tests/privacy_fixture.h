// The key and privacy setters on the driver under the NDIS wrapper on the simulated card: an
// adapter brought up, the rows of kPrivacyOidTable run as the set engine runs them, the
// queries answered through their getters, and the sets the card received.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "talvex/oid_engine.h"

namespace privacytest {

using Bytes = std::vector<uint8_t>;

// A set the card received: device OID and data.
struct Sent {
  uint32_t oid;
  Bytes data;
  bool operator==(const Sent&) const = default;
};
std::string Describe(const std::vector<Sent>& sets);

// Record builders.
Bytes U32(uint32_t v);
Bytes WepRecord(const Bytes& key);  // length 0 removes
Bytes StaKey(const Bytes& peer, uint16_t slot, uint8_t type, const Bytes& material, uint16_t band = 0);
inline const Bytes kBroadcast(6, 0xFF);

// NDIS_802_11_KEY (also the KRK add): Length = 32 + key length unless given.
Bytes KeyRequest(uint32_t keyIndex, const Bytes& bssid, const Bytes& material, const Bytes& rsc = Bytes(8, 0),
                 int32_t length = -1);
// NDIS_802_11_WEP.
Bytes WepRequest(uint32_t keyIndex, const Bytes& key);
// NDIS_802_11_REMOVE_KEY (also the KRK remove).
Bytes RemoveKeyRequest(uint32_t keyIndex, const Bytes& bssid);
// NDIS_802_11_PMKID with `count` in its count field and the entries given.
Bytes PmkidRequest(uint32_t count, const std::vector<std::pair<Bytes, Bytes>>& entries);

class PrivacyTest : public frametest::FrameTest {
 public:
  // Brings the adapter up and forgets the sets of its boot.
  void up();
  // A set row of the table run as the engine runs it (the row's size checked first); the final
  // status once the completion ran. needed receives BytesNeeded.
  NDIS_STATUS set(ULONG oid, const Bytes& buffer, ULONG* needed = nullptr);
  // A setter called directly: its final status once the completion ran.
  NDIS_STATUS run(const std::function<NDIS_STATUS(CardCompletion, void*)>& call);
  // A query row's answer (the value the writer got) and status.
  NDIS_STATUS query(ULONG oid, ULONG* value);
  // The sets the card received since the last call.
  std::vector<Sent> sent();
};

}  // namespace privacytest
