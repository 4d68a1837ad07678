// A hardware miniport for the wrapper's tests: it drives the test card (testcard.h) with
// every facility of the miniport face — resources, I/O space, ports, PCI configuration,
// shared memory, a firmware file downloaded through the card's window, an interrupt with
// ISR, deferred handler and enable handler, synchronisation with the ISR, timers, hang
// check and a reset that completes later, map registers, the error log.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "plat/ndis.h"

namespace ndistest {

inline constexpr const char16_t* kHwDriver = u"KVHWMP";

// The state of the one hardware adapter a test runs.
struct HwState {
  NDIS_HANDLE handle = nullptr;
  NDIS_MINIPORT_INTERRUPT interrupt{};
  PUCHAR registers = nullptr;
  PUCHAR ports = nullptr;
  PVOID shared = nullptr;
  NDIS_PHYSICAL_ADDRESS sharedBus{};
  NDIS_MINIPORT_TIMER tick{}, oneShot{}, resetTimer{};
  NDIS_EVENT ready{};
  std::atomic<ULONG> ticks{0}, oneShots{0}, isrCalls{0}, dpcCalls{0}, enableCalls{0}, updates{0};
  std::atomic<bool> hang{false};
  ULONG magicSeen = 0;
  USHORT pciCommand = 0;
  UCHAR portValue = 0;
  USHORT scratch16 = 0;
  UCHAR scratch8 = 0;
  UINT firmwareLength = 0;
  bool leakOnHalt = false;  // halt leaves shared memory, mapping, ports and map registers
  // The deferred handler indicates a packet from this pool at each update (when set); the
  // return-packet handler frees it and notes its thread and whether the handler was running.
  NDIS_HANDLE receivePool = nullptr;
  std::atomic<bool> inDeferred{false};
  std::atomic<ULONG> returns{0}, returnsInDeferred{0};
  std::thread::id deferredThread, returnThread;
  bool halted = false;
};

extern HwState* g_hw;

// Loads the driver (NDIS 5.1).
NDIS_STATUS LoadHardwareDriver();
// Arms or cancels the one-shot timer from any thread; Cancel answers the cancel result.
void HwArmOneShot(UINT ms);
BOOLEAN HwCancelOneShot();

}  // namespace ndistest
