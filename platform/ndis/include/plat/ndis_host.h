// The device host's side of the NDIS wrapper: loading miniport drivers, creating and
// removing adapters on simulated cards, the card model interface, and what tests inspect
// (error log, diagnostics, memory in use, idle and clock helpers).
//
// Adapters. AddAdapter creates an adapter instance of a loaded miniport driver for a card:
// its configuration is HKEY_LOCAL_MACHINE\Comm\<instance>\Parms, its Initialize handler
// runs on the calling thread, then every registered protocol's bind handler, then (unless
// the options say otherwise) TCP/IP binds to it. RemoveAdapter unbinds every protocol and
// TCP/IP, halts the miniport and detaches the card.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/ndis_types.h"

KV_EXPORTS_BEGIN

namespace plat::ndis {

// ---- The card model ------------------------------------------------------------------------

// What the wrapper offers a card: its interrupt line and its view of host memory.
class CardBus {
 public:
  virtual ~CardBus() = default;
  // Raises or lowers the card's interrupt line. Each raise (also of a line already high)
  // makes the wrapper run the ISR; while the line stays high after a recognised interrupt
  // the ISR runs again. Callable from any thread, never blocks on the driver.
  virtual void SetInterruptLine(bool raised) = 0;
  // The host memory behind a 32-bit bus address of shared memory, when the whole range
  // [busAddress, busAddress + length) lies in one allocation; NULL otherwise.
  virtual void* ResolveBusAddress(ULONG busAddress, ULONG length) = 0;
  // A number that moves on whenever a block of shared memory goes away: a host pointer that
  // ResolveBusAddress answered stays good while this number is unchanged, so a card may keep
  // what it resolved (its control block, the buffers its rings name) and resolve again only
  // after it moved.
  virtual uint64_t SharedMemoryGeneration() = 0;
  // The memory behind a range of the card's I/O space that the driver mapped with
  // NdisMMapIoSpace (what plain loads and copies of the driver see); NULL when that range is
  // not mapped.
  virtual void* MappedView(ULONGLONG physicalAddress, ULONG length) = 0;
};

// Held by a card while it hands the changes of its interrupt line to the wrapper under a lock
// of its own (so that they arrive in the order it made them): the interrupt threads those
// changes wake are woken when the outermost hold on the calling thread ends. A woken thread
// that takes the processor from the card's thread then does not run into that lock still
// held (and sleep on it until the card's thread runs again).
class InterruptWakeHold {
 public:
  InterruptWakeHold();
  ~InterruptWakeHold();
  InterruptWakeHold(const InterruptWakeHold&) = delete;
  InterruptWakeHold& operator=(const InterruptWakeHold&) = delete;
};

// A simulated card: registers, ports, PCI configuration space and resources. The wrapper
// calls it from driver threads (register and port accesses) and from the host (attach,
// detach); a card guards its own state.
class CardModel {
 public:
  virtual ~CardModel() = default;
  // The card is plugged into an adapter; bus stays valid until Detach returns.
  virtual void Attach(CardBus* bus) { (void)bus; }
  // The adapter is gone (the driver has been halted); no bus call after this returns.
  virtual void Detach() {}
  // The card's resources as NdisMQueryAdapterResources lists them.
  virtual std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> Resources() { return {}; }
  // A register access of the given width (1, 2 or 4 bytes) at a physical address inside a
  // mapped memory range.
  virtual ULONG ReadRegister(ULONGLONG physicalAddress, UINT width) = 0;
  virtual void WriteRegister(ULONGLONG physicalAddress, UINT width, ULONG value) = 0;
  // A port access (port number as registered by the driver).
  virtual ULONG ReadPort(ULONG port, UINT width) {
    (void)port;
    (void)width;
    return 0xFFFFFFFFu;
  }
  virtual void WritePort(ULONG port, UINT width, ULONG value) {
    (void)port;
    (void)width;
    (void)value;
  }
  // PCI configuration space: bytes read or written.
  virtual ULONG ReadPciConfig(ULONG offset, void* buffer, ULONG length) {
    (void)offset;
    (void)buffer;
    (void)length;
    return 0;
  }
  virtual ULONG WritePciConfig(ULONG offset, const void* buffer, ULONG length) {
    (void)offset;
    (void)buffer;
    (void)length;
    return 0;
  }
};

// ---- Drivers and adapters ------------------------------------------------------------------

// Loads a miniport driver that lives in this program: creates its driver object, calls
// DriverEntry(driverObject, u"Comm\\<name>") and expects it to have registered its miniport.
// Returns DriverEntry's status, NDIS_STATUS_FAILURE when it registered nothing, or
// NDIS_STATUS_BAD_CHARACTERISTICS when the name is taken.
NDIS_STATUS LoadMiniportDriver(const std::u16string& driverName, PDRIVER_ENTRY driverEntry);
// Loads a miniport driver module by its platform name (LoadLibraryW, "TALVEX10.DLL") and
// runs its exported DriverEntry as LoadMiniportDriver does; the module stays loaded until
// the driver is unloaded. NDIS_STATUS_FILE_NOT_FOUND when the module does not load,
// NDIS_STATUS_BAD_CHARACTERISTICS when it exports no DriverEntry.
NDIS_STATUS LoadMiniportModule(const std::u16string& driverName, const std::u16string& moduleName);
// Removes the driver's adapters, runs its unload handler and forgets it (freeing its module).
// False for an unknown name.
bool UnloadMiniportDriver(const std::u16string& driverName);

struct AdapterOptions {
  // The medium array MiniportInitialize receives (empty: every medium the wrapper knows,
  // 802.3 first).
  std::vector<NDIS_MEDIUM> media;
  // Bind TCP/IP to the adapter once it is up, as the platform does for a new adapter.
  bool bindTcpip = true;
};

// Creates an adapter instance of a loaded driver for a card (card may be null for a driver
// that touches no hardware). Returns the Initialize handler's status (the adapter exists
// only on success), NDIS_STATUS_ADAPTER_NOT_FOUND for an unknown driver, or
// NDIS_STATUS_OPEN_LIST_FULL when the instance name is in use.
NDIS_STATUS AddAdapter(const std::u16string& instanceName, const std::u16string& driverName,
                       std::shared_ptr<CardModel> card, const AdapterOptions& options = {});

// Removes an adapter. A surprise removal first tells a 5.1 miniport
// NdisDevicePnPEventSurpriseRemoved. Then every binding is unbound (waiting for the
// protocols to close), TCP/IP is unbound, the miniport is halted, and whatever the driver
// left (timers, interrupt, mappings, shared memory) is released and noted in the
// diagnostics. False for an unknown adapter.
bool RemoveAdapter(const std::u16string& instanceName, bool surprise = false);

// Tells a 5.1 miniport a device PnP event (power profile, query remove...). False when the
// adapter is unknown or the miniport has no PnP handler.
bool NotifyAdapterPnPEvent(const std::u16string& instanceName, NDIS_DEVICE_PNP_EVENT event, PVOID buffer, ULONG length);
// Runs the adapter's shutdown handler (5.1 characteristics or the registered one). False
// when there is none.
bool ShutdownAdapter(const std::u16string& instanceName);
// Hands a network PnP event to the protocol bound to the adapter under that name (every
// bound protocol when protocolName is empty). Returns the last handler's status
// (NDIS_STATUS_SUCCESS when no protocol is bound).
NDIS_STATUS SignalProtocolPnPEvent(const std::u16string& instanceName, const std::u16string& protocolName,
                                   NET_PNP_EVENT_CODE code, PVOID buffer, ULONG length);

// The adapters present, in the order they were added.
std::vector<std::u16string> Adapters();
bool AdapterExists(const std::u16string& instanceName);

// Binds or unbinds a registered protocol (by its registered name, case-insensitive) and an
// adapter, as the NDIS user device does: the protocol's bind or unbind handler runs on the
// calling thread. Binding a protocol that already has a binding to the adapter succeeds and
// changes nothing; unbinding one that has none fails with NDIS_STATUS_ADAPTER_NOT_OPEN.
// NDIS_STATUS_ADAPTER_NOT_FOUND, NDIS_STATUS_NOT_RECOGNIZED (no such protocol).
NDIS_STATUS BindProtocol(const std::u16string& instanceName, const std::u16string& protocolName);
NDIS_STATUS UnbindProtocol(const std::u16string& instanceName, const std::u16string& protocolName);
// Whether the protocol has an open binding to the adapter.
bool IsProtocolBound(const std::u16string& instanceName, const std::u16string& protocolName);

// Synchronous request to an adapter's miniport, queued behind the requests of its
// bindings; waits up to timeoutMs of real time. *bytesDone is bytes written (query) or read
// (set). NDIS_STATUS_ADAPTER_NOT_FOUND, NDIS_STATUS_REQUEST_ABORTED on time-out.
NDIS_STATUS QueryAdapter(const std::u16string& instanceName, NDIS_OID oid, void* buffer, ULONG length,
                         ULONG* bytesDone = nullptr, ULONG* bytesNeeded = nullptr, DWORD timeoutMs = 10000);
NDIS_STATUS SetAdapter(const std::u16string& instanceName, NDIS_OID oid, const void* buffer, ULONG length,
                       ULONG* bytesDone = nullptr, ULONG* bytesNeeded = nullptr, DWORD timeoutMs = 10000);

// Counters of an adapter (zero for an unknown one).
struct AdapterCounters {
  ULONG hangChecks = 0;     // CheckForHang calls
  ULONG resets = 0;         // MiniportReset calls
  ULONG interrupts = 0;     // ISR (or disable/enable) runs
  ULONG deferredCalls = 0;  // deferred handler runs
  ULONG requests = 0;       // requests handed to the miniport
  ULONG queries = 0;        // of which queries
  ULONG sets = 0;           // of which sets
};
AdapterCounters GetAdapterCounters(const std::u16string& instanceName);

// ---- What tests inspect --------------------------------------------------------------------

struct ErrorLogEntry {
  std::u16string adapter;  // instance name
  NDIS_ERROR_CODE code = 0;
  std::vector<ULONG> values;
};
// Entries written by NdisWriteErrorLogEntry since the start or the last clear.
std::vector<ErrorLogEntry> ErrorLog();
void ClearErrorLog();

// Misuse the wrapper noticed (unknown pointers freed, resources a driver left behind at
// removal, completions without a request...), one line each.
std::vector<std::string> Diagnostics();
void ClearDiagnostics();

// Bytes of NdisAllocateMemory(WithTag) still allocated under a tag (every tag for 0); blocks a
// lookaside list keeps after their free are not counted.
size_t TaggedMemoryInUse(ULONG tag = 0);
// Shared memory bytes still allocated (all adapters).
size_t SharedMemoryInUse();
// A test's allocation fault: while set, an allocation of tagged memory, lookaside blocks,
// shared memory, packets and buffers (tag 0 for the pools) is refused when it answers
// true. An empty function removes it.
void SetAllocationFault(std::function<bool(ULONG tag, ULONG length)> fault);
// A test's registration switch: while set, NdisMRegisterMiniport refuses characteristics of
// that NDIS version with NDIS_STATUS_BAD_VERSION, as an older wrapper refuses a newer
// version (major 0 lets every version register again).
void RefuseMiniportVersion(UCHAR major, UCHAR minor);

// Waits (real time, up to timeoutMs) until the wrapper has nothing left to do now: no
// bind job queued or running on the PnP thread, no deferred work, no interrupt pending, no
// timer due on the device clock and no upcall of those threads running. False on time-out.
bool WaitIdle(DWORD timeoutMs = 10000);
// Moves the device clock forward by ms in steps: to each armed timer's due time in turn,
// letting the timers and the deferred and interrupt work they cause finish at each step
// before the next, so timers fire in the order of their due times and are done when this
// returns. Binds on the PnP thread are not waited for (a bind may itself wait for the
// clock, as a protocol waiting for a request's answer does). Each step also waits for the
// device's other threads to rest (plat::kernel::WaitForDeviceRest, at most a second of real
// time). Timer callbacks must not sleep on the device clock.
void AdvanceClock(ULONGLONG ms);

// Removes every adapter, unloads every driver, forgets every protocol and stops the
// wrapper's threads (device host shutdown and test teardown).
void Shutdown();

}  // namespace plat::ndis

KV_EXPORTS_END
