// The kit glue's tests on the air: a device on the virtual clock with the air's test station
// behind an adapter the kit's protocol binds to (the kit's test bench), a service context
// with its queues and profile store, the kit started and its port opened by the glue. The
// fixture plays the connection manager: it takes the events the glue posts, hands kit
// requests to DispatchCredentialRequest and answers parked ones with AnswerDeferredRequest.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit_8021x_air.h"
#include "kit_bench_fixture.h"
#include "plat/ackit.h"
#include "station.h"
#include "wys/options.h"
#include "wys/profile.h"
#include "wysrv/service_context.h"

namespace kitglue {

using Bytes = std::vector<uint8_t>;

// One event the glue posted to the connection manager's queue.
struct Event {
  DWORD code = 0;
  DWORD word = 0;              // the first data word (a reason, a kind)
  AC_TOKEN_REQUEST request{};  // of WYS_EVENT_CRED_CALLBACK_REQ
};

// A service context with queues, the posted status texts and the profile store, without the
// air: for the glue's tables and the trace.
class GlueService {
 public:
  GlueService();
  ~GlueService();
  WYS_ServiceContext* ctx() { return ctx_.get(); }
  // Makes the profile current.
  void SetCurrent(const WYS_Profile& profile);
  void SetOptions(const std::function<void(WYS_Options&)>& change);
  // Takes the events posted to the connection manager since the last call.
  std::vector<Event> TakeEvents();
  // The status texts posted (without their time prefix), all of them so far.
  std::vector<std::u16string> Texts();
  // The shared log's lines as the readers see them.
  std::vector<std::u16string> SharedLog();

 private:
  std::unique_ptr<WYS_ServiceContext> ctx_;
  std::mutex lock_;
  std::vector<std::u16string> texts_;
};

// The test authority: a root, the server's certificate ("radius.kit.test") and alice's.
using kittest::Pki;
using kittest::pki;
// The SHA-1 thumbprint of a certificate as hex text.
std::u16string HexThumbprint(const Bytes& der);
// Puts the certificate into the device's "ROOT" store.
void AddRoot(const Bytes& der);
// Imports alice's certificate with its key into "MY".
void ImportAlice();
// One WPA2 802.1X access point "CORP" (02:00:00:00:02:01) with the server "radius": alice
// (password "Secret-1", domain "KOVANE", every method) and bob ("Secret-2", PEAP only). The
// server's files are written into the device root.
plat::air::AirState Corp();

// A profile of the given authentication with alice's credentials, the server not validated.
WYS_Profile AliceProfile(DWORD authentication, DWORD inner = 0);
void SetText(WCHAR* field, size_t units, const std::u16string& text);
template <size_t N>
void SetText(WCHAR (&field)[N], const std::u16string& text) {
  SetText(field, N, text);
}

class GlueAir : public airtest::AirFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The air, the adapter (listed by the kit under its own letter case), the service, the kit
  // started and the port opened on the adapter named in `adapterName`.
  void Bring(const plat::air::AirState& state, const std::u16string& adapterName = u"pccard\\talvex1");
  // Makes the profile current, starts authentication through the glue and lets the station
  // join the SSID with the algorithm and privacy given.
  void Connect(const WYS_Profile& profile, const std::string& ssid, uint8_t algorithm, uint32_t privacy);
  // The access points go away until the station has lost its link, the port's authentication
  // stops, and the air comes back as `next`; the events seen so far are forgotten.
  void Leave(const plat::air::AirState& next);
  // Plays the connection manager (events handled in order) until cond holds.
  bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 20000);
  // One round of the connection manager: every pending event handled.
  void Step();

  bool SawEvent(DWORD code, DWORD word) const;
  bool Authenticated() const { return SawEvent(WYS_EVENT_AUTH, 0); }
  // The NOT_AUTH reasons posted, in order.
  std::vector<DWORD> Reasons() const;
  // The kit's requests as the connection manager received them: "TYPE" or "TYPE/word2".
  std::vector<std::string> RequestSequence() const;
  // The port statuses the kit reported, in order (from its state trace records).
  std::vector<DWORD> Statuses() const;
  bool SawStatus(DWORD status) const;
  // The kinds of the deferred-request announcements.
  std::vector<DWORD> DeferredKinds() const;
  bool StationAuthorized();

  std::unique_ptr<kittest::AirAdapter> adapter_;
  std::unique_ptr<GlueService> service_;
  std::vector<Event> events_;
};

}  // namespace kitglue
