// The radio driver on a card that hears an air of the test's own (plat_air's SimAir over a
// fixed description), with helpers that run a setter or an OID row to its completion on the
// virtual clock.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "plat/air.h"
#include "plat/sim_air.h"
#include "talvex/oid_engine.h"

namespace assoctest {

using Bytes = std::vector<uint8_t>;

// An access point: open unless said, channel 6, no DHCP.
plat::air::AccessPoint Ap(const std::string& bssid, const std::string& ssid,
                          plat::air::Security security = plat::air::Security::Open, int rssi = -50);

// A completion that a test waits for.
struct Done {
  std::atomic<bool> done{false};
  std::atomic<NDIS_STATUS> status{NDIS_STATUS_PENDING};
  static void Complete(void* context, NDIS_STATUS s) {
    auto* d = static_cast<Done*>(context);
    d->status = s;
    d->done = true;
  }
};

// What a set row answered: the final status and BytesNeeded.
struct RowResult {
  NDIS_STATUS status;
  ULONG needed;
};

class AssociationTest : public frametest::FrameTest {
 protected:
  // The adapter on a card that hears `air`; the rate table read from the radio into the card
  // (as the profile configuration does).
  void start(const plat::air::AirState& air);
  // The same with the card hearing `air` through an air of the test's own around it.
  void start(const plat::air::AirState& air,
             const std::function<std::shared_ptr<plat::card::Air>(std::shared_ptr<plat::air::SimAir>)>& wrap);

  // Runs a setter (a call that takes a completion and its context) to its end.
  template <typename F>
  NDIS_STATUS run(F call) {
    Done d;
    NDIS_STATUS s = call(&Done::Complete, static_cast<void*>(&d));
    if (s != NDIS_STATUS_PENDING) return s;
    return wait(d);
  }
  NDIS_STATUS wait(Done& d);
  // A completion that lives as long as the fixture (for requests a failed check leaves pending).
  Done& newDone() { return dones_.emplace_back(); }

  // A set as the set engine hands it to the row of `table` that answers `oid` (its code or
  // second code): the size check, the decoded values, the handler, the completion.
  RowResult set(const OidTable& table, ULONG oid, const Bytes& buffer);
  // A query through the row's getter and a value writer: the status and the value.
  NDIS_STATUS queryValue(const OidTable& table, ULONG oid, ULONG* value);

  // The SSID as an OID_802_11_SSID buffer.
  static Bytes SsidBuffer(const std::string& ssid);
  // The value the card stored for a set of the device OID, and how many requests it took.
  Bytes stored(uint32_t oid) { return card_->storedValue(oid); }
  ULONG requests() { return card_->counters().requests; }
  // The values of the sets of the device OID the card was sent since the last call (the card's
  // record of sets is emptied).
  std::vector<Bytes> sent(uint32_t oid) {
    std::vector<Bytes> out;
    for (auto& r : card_->takeSets())
      if (r.oid == oid) out.push_back(r.data);
    return out;
  }

  std::shared_ptr<plat::air::SimAir> air_;
  std::deque<Done> dones_;
};

}  // namespace assoctest
