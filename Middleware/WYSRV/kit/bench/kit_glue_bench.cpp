// A whole PEAP/MS-CHAPv2 authentication through the kit with the service's glue answering
// the kit's requests (token callback, service queue, dispatcher, the pending slot, profile
// copies, credentials created and wiped), beside the same authentication answered by the
// kit bench's test service straight from its profile (the baseline). The difference is what
// the glue adds to an authentication.
#include <benchmark/benchmark.h>

#include "kit_glue_fixture.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "plat/ackit_driver.h"
#include "plat/ndis_host.h"
#include "plat/time.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_requests.h"

namespace {

// The static device is made on the first call and lasts until the process ends, so both benchmarks
// share it.
void Setup() {
  static kvtest::TempDevice device;
  plat::clock::SetVirtual(true);
}

// The air with "CORP", the station's card and the adapter the kit binds to.
struct Bench {
  // The driver and the kit protocol are up before the adapter is added, and WaitIdle lets the work
  // this causes finish before a benchmark opens a port.
  Bench() {
    Setup();
    plat::ndis::testmp::LoadDriver();
    plat::kit::StartKitProtocol();
    air = std::make_shared<plat::air::SimAir>(kitglue::Corp());
    card = std::make_unique<plat::card::RadioCard>(air);
    card->Attach(&bus);
    station = std::make_unique<airtest::Station>(*card, bus);
    station->boot();
    station->setAuth(8);
    station->setPrivacy(3);
    adapter = std::make_unique<kittest::AirAdapter>(*station, *card, *air);
    adapter->add();
    plat::ndis::WaitIdle();
  }
  // Takes down in reverse: the adapter goes while protocol and driver are still loaded, and the
  // card leaves the bus before either is destroyed.
  ~Bench() {
    adapter->remove();
    adapter.reset();
    plat::kit::StopKitProtocol();
    plat::ndis::testmp::UnloadDriver();
    card->Detach();
  }
  void Join(const char* ssid) {
    adapter->locked([&] {
      station->setSsid(ssid);
      return 0;
    });
  }
  // Pumps the adapter before each look at the condition, which may run many times and so must cope
  // with being repeated. False means the limit passed first.
  bool Until(const std::function<bool()>& cond) {
    return kvtest::WaitUntil(
        [&] {
          adapter->pump();
          return cond();
        },
        20000);
  }
  bool KeysPass() {
    return adapter->locked([&] { return air->station().keysPass; });
  }

  // Declaration order matters: members are destroyed from the last up, so adapter and station go
  // before the card, air and bus they were built on.
  cardtest::FakeBus bus;
  std::shared_ptr<plat::air::SimAir> air;
  std::unique_ptr<plat::card::RadioCard> card;
  std::unique_ptr<airtest::Station> station;
  std::unique_ptr<kittest::AirAdapter> adapter;
};

// Nothing pauses the timer, so an iteration covers start, join, authentication and leaving again.
// The glue benchmark times the same steps, which keeps the two comparable.
void BM_TestServicePeapAuthentication(benchmark::State& state) {
  Bench b;
  {
    kittest::Service service;
    if (service.start() != AC_OK || service.open() != AC_OK) {
      state.SkipWithError("the kit did not start");
      return;
    }
    service.profile.outerIdentity = "alice@KOVANE";
    service.profile.innerIdentity = "alice@KOVANE";
    service.profile.password = "Secret-1";
    service.profile.method = 25;
    service.profile.innerMethod = 26;
    for (auto _ : state) {
      service.start8021x();
      b.Join("CORP");
      // An authenticated port alone is not enough; the station's keys must pass as well.
      if (!b.Until([&] { return service.state() == AC_PORT_STATE_AUTHENTICATED && b.KeysPass(); })) {
        state.SkipWithError("no authentication");
        break;
      }
      // Leaving \"CORP\" takes the link down, so the next iteration authenticates from the start
      // instead of finding the port already authenticated.
      b.Join("ELSEWHERE");
      uint32_t link = 0;
      b.Until([&] { return acPortGetLinkState(service.port(), &link) == AC_OK && link == AC_PORT_LINK_DOWN; });
      b.adapter->forget();
    }
    service.shutdown();
  }
}
KV_BENCHMARK(BM_TestServicePeapAuthentication)->Unit(benchmark::kMillisecond);

void BM_GluePeapAuthentication(benchmark::State& state) {
  Bench b;
  {
    kitglue::GlueService service;
    // OpenKitPort looks this name up in the kit's list, so it must be set before the call.
    kitglue::SetText(service.ctx()->AdapterName, u"PCCARD\\TALVEX1");
    if (StartSupplicantKit() != 0 || OpenKitPort(service.ctx()) != 0) {
      state.SkipWithError("the kit did not start");
      return;
    }
    const WYS_Profile profile = kitglue::AliceProfile(WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2);
    service.SetCurrent(profile);
    for (auto _ : state) {
      // Kept outside the condition because the event may arrive some polls before the keys pass,
      // and it is taken only once.
      bool authenticated = false;
      StartKitAuth(service.ctx(), &profile);
      b.Join("CORP");
      const bool ok = b.Until([&] {
        for (const kitglue::Event& e : service.TakeEvents()) {
          // This loop stands in for the connection-manager thread: a deferred credential request
          // waits in the pending slot until it is answered here.
          if (e.code == WYS_EVENT_DEFERRED_CRED_REQ) AnswerDeferredRequest();
          if (e.code == WYS_EVENT_AUTH) authenticated = true;
        }
        return authenticated && b.KeysPass();
      });
      if (!ok) {
        state.SkipWithError("no authentication");
        break;
      }
      b.Join("ELSEWHERE");
      uint32_t link = 0;
      b.Until([&] {
        // Takes the events of leaving too, so they do not pile up for the next iteration.
        service.TakeEvents();
        return acPortGetLinkState(GetKitPort(nullptr)->PortHandle, &link) == AC_OK && link == AC_PORT_LINK_DOWN;
      });
      b.adapter->forget();
    }
  }
}
KV_BENCHMARK(BM_GluePeapAuthentication)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
