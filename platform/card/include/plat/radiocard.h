// The simulated radio card behind the NDIS wrapper's card-model interface: PCI configuration
// space, one memory range (registers and the 4-KB data window over the radio's memory), a
// level-sensitive interrupt line, the boot ROM with the firmware download, the shared
// control block with its six rings, the power-save handshake, the management protocol with
// the radio's MIB and traps, the card's side of the air, and fault hooks for tests.
//
// The card checks what a host does and answers only what a radio would: an acknowledge
// appears only when the card's state expects one, the firmware must match its records
// byte for byte, ring indexes must stay within the rings, a doorbell rung while the radio
// sleeps is lost, and values outside what the radio takes are answered with an error.
// Register map and records: plat/radio_hostif.h. Design: platform/card/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/ndis_host.h"
#include "plat/radio_air.h"
#include "plat/radio_hostif.h"

KV_EXPORTS_BEGIN

namespace plat::card {

// Where the card's resources sit on the bus.
inline constexpr ULONGLONG kRadioMemoryStart = 0xF4000000ull;
inline constexpr ULONG kRadioIrq = 10;

enum class BootState {
  Rom,       // after power-on or a reset: the boot ROM takes a boot stub
  Stub,      // the boot stub runs and takes the load records
  Failed,    // the ROM or the stub refused a record; only a reset helps
  Firmware,  // the firmware runs and waits for the start doorbell
  Running,   // started: the control block and the rings are in use
  Aborted,   // abort doorbell: nothing moves until a reset
};
const char* BootStateName(BootState state);

// What a reply fault does to the reply it catches.
enum class ReplyFault { Drop, Delay, Corrupt };

struct CardCounters {
  ULONG doorbells = 0;
  ULONG lostDoorbells = 0;  // rung while the radio slept (or in a state that ignores them)
  ULONG resets = 0;
  ULONG recordsAccepted = 0;  // firmware records acknowledged since the last reset
  ULONG ringErrors = 0;       // ring entries past a ring's size, unresolvable buffers
  ULONG requests = 0;         // management messages taken from the host
  ULONG replies = 0;          // replies put on the receive ring
  ULONG errors = 0;           // of which MGMT_OP_ERROR
  ULONG traps = 0;            // traps put on the receive ring
  ULONG framesSent = 0;       // data frames the host sent (to the air)
  ULONG framesReceived = 0;   // data frames put on the receive ring
  ULONG framesDropped = 0;    // data frames lost (no link, too big for the buffer)
  ULONG statisticsReports = 0;
  ULONG sleeps = 0;
  ULONG wakeUps = 0;
};

// A management request the radio took from the host (get or set), as it arrived.
struct ReceivedRequest {
  uint8_t op = 0;  // MGMT_OP_GET or MGMT_OP_SET
  uint32_t oid = 0;
  std::vector<uint8_t> data;
};
// The card keeps the most recent requests, at most this many.
inline constexpr size_t kReceivedRequestsKept = 4096;

class RadioCard : public plat::ndis::CardModel {
 public:
  // Without an air the card hears the fixed test air (one open access point).
  explicit RadioCard(std::shared_ptr<Air> air = nullptr);
  ~RadioCard() override;
  RadioCard(const RadioCard&) = delete;
  RadioCard& operator=(const RadioCard&) = delete;

  // ---- The card-model interface ----
  void Attach(plat::ndis::CardBus* bus) override;
  void Detach() override;
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> Resources() override;
  ULONG ReadRegister(ULONGLONG physicalAddress, UINT width) override;
  void WriteRegister(ULONGLONG physicalAddress, UINT width, ULONG value) override;
  ULONG ReadPciConfig(ULONG offset, void* buffer, ULONG length) override;
  ULONG WritePciConfig(ULONG offset, const void* buffer, ULONG length) override;

  // ---- Time ----
  // Does what is due on the device clock: the statistics report every 5 seconds while
  // running and replies held by a delay fault. The card's timer thread (StartTimer) calls it
  // when the device clock reaches the next due time; tests on their own bus may call it.
  void Service();
  // Starts or stops a thread that runs Service on the device clock.
  void StartTimer();
  void StopTimer();

  // ---- Fault hooks ----
  // The acknowledge of firmware record `record` (0 the boot stub) is withheld; -1 none.
  void WithholdAck(int record);
  // The firmware never answers the start doorbell.
  void SetNeverReady(bool on);
  // The next reply (of the device OID, or of any when oid is ~0u) is dropped, delayed by
  // delayMs on the device clock, or corrupted (its version byte is wrong).
  void FaultNextReply(ReplyFault fault, uint32_t oid = ~0u, uint32_t delayMs = 0);
  // Raises identity bits the host did not ask for (as if the radio misbehaved).
  void RaiseIdentity(uint32_t bits);
  // The card is gone: every register reads all ones, configuration space reads 0xFF, writes
  // are lost and the interrupt line drops.
  void SetGone(bool gone);
  // The radio asks to sleep (INT_IDENT_SLEEP_REQUEST).
  void RequestSleep();
  // Sends a trap now (or as soon as the host has posted a buffer).
  void SendTrap(uint32_t oid, std::vector<uint8_t> data);
  // Sets of the device OID are refused (MGMT_OP_ERROR) while on.
  void RefuseValue(uint32_t oid, bool on);
  // Configuration-space reads return at most this many bytes (256: all).
  void SetPciReadLimit(ULONG bytes);

  // ---- Events of the air, reported with the radio's own traps ----
  // The radio's switch: RADIO_OFF trap with the new state; off leaves the network, on joins
  // again when an SSID was set.
  void SetRadioSwitch(bool off);
  // The access point deauthenticates the station: DEAUTHENTICATE trap and link lost.
  void Deauthenticate(uint16_t reason);
  // A Michael MIC failure on the current network: MIC_FAILURE trap with the peer's address
  // and the kind of key (group or pairwise) the frame was received under.
  void MicFailure(bool groupKey = false);
  // PMKID candidates heard: address and pre-authentication flag each.
  void PmkidCandidates(const std::vector<std::pair<std::array<uint8_t, 6>, bool>>& candidates);
  // The station reassociates with its network: REASSOCIATE trap and the link state again.
  void Reassociate();
  // The network time the radio hears from its network (seconds since 1970, running on with
  // the device clock; 0: none): the link report and the statistics reports carry it.
  void SetNetworkTime(uint32_t seconds);

  // ---- What tests and tools look at ----
  BootState bootState();
  std::string lastError();  // why the card last refused something ("" when it never did)
  bool asleep();
  bool interruptLine();
  bool associated();
  CardCounters counters();
  uint16_t pciCommand();
  std::vector<uint8_t> pciConfig();
  // Bytes of radio memory (RADIO_MEMORY_BASE ... + RADIO_MEMORY_SIZE) and writes into it.
  std::vector<uint8_t> memory(uint32_t address, uint32_t length);
  void writeMemory(uint32_t address, const std::vector<uint8_t>& bytes);
  // The value a set of the device OID stored (empty when none).
  std::vector<uint8_t> storedValue(uint32_t oid);
  // The gets and sets taken since the card was made or the list was cleared, oldest first
  // (at most kReceivedRequestsKept); malformed messages are not listed.
  std::vector<ReceivedRequest> receivedRequests();
  void ClearReceivedRequests();
  // Every set the card was sent, in order, with whether it took the value; cleared by the call.
  struct SetRecord {
    uint32_t oid = 0;
    std::vector<uint8_t> data;
    bool accepted = false;
  };
  std::vector<SetRecord> takeSets();
  // The keys the host installed (the radio's key cache, as the air's key gate sees it).
  StationKeys stationKeys();
  // Management messages held for the host (no receive buffer posted, or the radio asleep).
  size_t heldMessages();
  Air& air();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace plat::card

KV_EXPORTS_END
