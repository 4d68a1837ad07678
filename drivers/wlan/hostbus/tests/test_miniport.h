// A small miniport that owns a transport on the simulated card, with a scripted card side:
// its callbacks record events and received messages and hand every frame back. The test or
// benchmark drives power-up, download and start itself; the wrapper runs the interrupt path.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostbus_internal.h"
#include "plat/ndis.h"
#include "plat/ndis_host.h"
#include "plat/radiocard.h"

namespace hbtest {

// What the transport is created with.
struct CreateConfig {
  ULONG nbrFrames = 32, minNbrFrames = 16, nbrMsgs = 4, minNbrMsgs = 2, msgSize = 1514;
};

// The card side of the test miniport.
struct ScriptedCard {
  std::mutex mu;
  std::vector<ULONG> events;
  std::vector<std::vector<uint8_t>> messages;  // received management messages
  std::vector<std::vector<uint8_t>> frames;    // received data frames
  int receiveCalls = 0;
  int freeFrameCalls = 0;
  bool permitSleep = true;  // event 9 calls the power event
  std::atomic<bool> hang{false};
  std::atomic<bool> enableRetry{false};
  HostBusOps ops{};

  int count(ULONG code) {
    std::lock_guard<std::mutex> lock(mu);
    int n = 0;
    for (ULONG e : events) n += e == code;
    return n;
  }
};

struct Miniport {
  NDIS_HANDLE handle = nullptr;
  HostBusTransport* transport = nullptr;
  ScriptedCard card;
  NDIS_STATUS createStatus = NDIS_STATUS_PENDING;
};

// The adapter the fixture creates, while it exists.
extern Miniport* g_miniport;
extern CreateConfig g_config;

NDIS_STATUS TestDriverEntry(PDRIVER_OBJECT object, PUNICODE_STRING path);

// A completion that records its calls.
struct Completion {
  std::atomic<int> calls{0};
  std::atomic<NDIS_STATUS> status{NDIS_STATUS_PENDING};
  static void Done(void* context, NDIS_STATUS status);
};

constexpr const char16_t* kDriver = u"HBTEST";
constexpr const char16_t* kAdapter = u"HBTEST1";
constexpr const char16_t* kParms = u"Comm\\HBTEST1\\Parms";

// Creates the test adapter on a card (and with it the transport); no TCP/IP binding.
NDIS_STATUS AddTestAdapter(std::shared_ptr<plat::card::RadioCard> radio);
// A device get in a kind-1 management buffer, submitted on ring 5.
NDIS_STATUS SubmitGet(HostBusTransport* t, uint32_t oid, uint16_t tag, ULONG dataLength);

}  // namespace hbtest
