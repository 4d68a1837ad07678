// The card's state, shared by the bus face (card.cpp) and the radio's firmware side
// (mib.cpp). Everything is guarded by `mu`, a recursive lock because the air may hand a frame
// back to the card from inside a call the card makes.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "plat/kernel.h"
#include "plat/radiocard.h"
#include "plat/time.h"

namespace plat::card {

struct Range {
  uint32_t begin, end;
};

struct RadioCard::State {
  std::recursive_mutex mu;
  int lockDepth = 0;  // CardLock holders of mu (the thread's nesting)
  // Changes of the interrupt line made under mu, for the bus once mu is free (CardLock), and
  // the lock that keeps their hand-overs in order.
  std::vector<uint8_t> lineChanges;
  std::mutex lineMu;
  plat::ndis::CardBus* bus = nullptr;
  std::shared_ptr<Air> air;

  // Registers.
  uint32_t ident = 0, enable = 0, ctrlBase = 0, window = RADIO_MEMORY_BASE, ctrlStatus = 0;
  bool asleep = false;
  bool hostAccess = false;      // DOORBELL_HOST_ACCESS holds the radio awake
  bool sleepRequested = false;  // INT_IDENT_SLEEP_REQUEST raised, permission not yet given
  bool line = false;
  bool gone = false;

  // PCI configuration space.
  uint8_t pci[256] = {};
  ULONG pciLimit = 256;

  // Radio memory behind the window (one window's worth of slack past its end).
  std::vector<uint8_t> mem;

  // Boot and download.
  BootState boot = BootState::Rom;
  std::vector<uint32_t> pieces;  // window bases written since the last record
  bool stubLoaded = false;
  int nextRecord = 0;         // index of the record the stub expects
  std::vector<Range> loaded;  // destinations the stub has filled
  std::string lastError;

  // Rings.
  uint32_t consumed[RING_COUNT] = {};  // entries the radio has taken from the host
  // Host memory the rings reach, resolved once and kept while the bus's shared memory stays
  // as it was (CardBus::SharedMemoryGeneration): the control block, and the buffers the ring
  // entries name (a host posts the same few buffers again and again, not always on the same
  // entry), one per 2 KB slot of the bus address.
  struct ResolvedBuffer {
    uint32_t address = 0;
    uint32_t length = 0;
    uint8_t* host = nullptr;
  };
  static constexpr uint32_t kResolvedBuffers = 256;
  uint64_t resolvedGeneration = 0;
  uint32_t resolvedBlockBase = 0;
  uint8_t* resolvedBlock = nullptr;
  ResolvedBuffer resolvedBuffers[kResolvedBuffers] = {};
  // Forgets what was resolved when the shared memory changed.
  void checkResolved();
  // The host memory of the buffer [address, address + length) a ring entry names. A pass over
  // the rings looks at the shared memory's generation once, through controlBlock(), before
  // its first entry; the entries' buffers are not looked at it again one by one.
  uint8_t* ringBuffer(uint32_t address, uint32_t length);
  std::deque<std::vector<uint8_t>> mgmtOut, dataOut;
  std::vector<std::vector<uint8_t>> spareFrames;  // storage of delivered frames, for the next ones
  std::vector<uint8_t> txCopy;  // the last transmit entry's bytes, kept for the next one's copy
  // A frame heard after a message goes to the host after it: the messages delivered so far,
  // and for each frame in dataOut the count it waits for.
  uint64_t mgmtDelivered = 0;
  std::deque<uint64_t> dataAfter;
  struct Delayed {
    ULONGLONG due;
    std::vector<uint8_t> message;
  };
  std::vector<Delayed> delayed;
  ULONGLONG nextStats = 0;
  ULONGLONG lastActivity = 0;  // device clock of the last doorbell or output
  uint32_t reportNumber = 0;
  // The network time the radio hears (seconds since 1970 when networkTimeAtMs on the device
  // clock; 0: none).
  uint32_t networkTime = 0;
  ULONGLONG networkTimeAtMs = 0;
  uint32_t networkTimeNow() const;

  // Faults.
  int withholdAck = -1;
  bool neverReady = false;
  struct {
    bool armed = false;
    ReplyFault fault = ReplyFault::Drop;
    uint32_t oid = ~0u;
    uint32_t delayMs = 0;
  } replyFault;
  std::set<uint32_t> refused;

  CardCounters counters;
  std::deque<ReceivedRequest> received;  // the latest requests, for tests

  // The radio's MIB (mib.cpp).
  std::map<uint32_t, std::vector<uint8_t>> stored;  // what sets stored
  std::deque<RadioCard::SetRecord> setLog;          // the last sets received, for tests
  static constexpr size_t kSetLogLimit = 1024;
  uint8_t permanentMac[6] = {0x00, 0x1C, 0x7A, 0x4B, 0x10, 0x01};
  uint8_t mac[6] = {};
  bool radioDisabled = false;
  uint32_t radioSwitch = 0;  // non-zero: switched off
  uint32_t bssType = 1;
  std::vector<uint8_t> ssid;  // the SSID to join; empty: any
  bool ssidSet = false;
  uint8_t bssidTarget[6] = {};
  uint8_t mandatoryBssid[6] = {};
  uint8_t authAlgorithm = 1;
  uint32_t privacyInvoked = 0;
  uint8_t country[4] = {'U', 'S', ' ', 0};
  uint32_t band = 3;
  uint32_t channelKhz = 2437000;
  std::vector<AirBss> scanList;
  size_t bssCursor = 0;
  std::optional<AirBss> joined;
  uint16_t joinedRateBits = 0;  // the rates of the network joined, found when it was joined
  // The rate index the host fixed, as the MIB stored it (0xFFFFFFFF: automatic), and the
  // rate last chosen from the network's rates and signal: both read at every frame sent.
  uint32_t fixedRateIndex = 0xFFFFFFFF;
  mutable struct {
    uint16_t bits = 0;
    int8_t rssi = 0;
    int index = -1;
  } chosenRate;
  // An SSID starts an association. The radio first answers the host's requests: it begins
  // once the reply to the host's next request has gone out (the host follows the SSID with the
  // BSSID), or at associationDue on the device clock when no request comes.
  bool associationPending = false;
  ULONGLONG associationDue = 0;
  // A radio with an SSID and no link keeps looking for its network: it tries again at
  // rejoinDue on the device clock (~0: no try planned).
  ULONGLONG rejoinDue = ~0ull;
  // While a request is handled nothing goes to the host: its reply leads what it caused.
  bool holdDelivery = false;
  StationKeys keys;                       // the keys the host installed (the radio's key cache)
  std::vector<uint8_t> krk;               // CCKM: the key request key the host handed over
  uint32_t cckmRn = 1;                    // CCKM: the rekey number of the last (re)association
  std::vector<uint16_t> scanFrequencies;  // the host's scan-frequency list (empty: every channel)
  std::unique_ptr<AirListener> listener;
  uint32_t counterValues[3] = {};
  uint32_t multicastSent = 0, multicastReceived = 0;
  uint32_t reassociations = 0;  // roams within the network since the MIB's reset
  // What the radio did since the MIB's reset, for its statistics reports.
  uint32_t associations = 0;       // associations and reassociations that succeeded
  uint32_t missedBeacons = 0;      // beacons of the network joined that went unheard
  uint32_t txSingle = 0;           // frames sent at the first attempt
  uint32_t txRetried = 0;          // frames sent after one or more retries
  uint32_t txMultipleRetried = 0;  // of which after more than one
  uint32_t ackFailures = 0;        // attempts that were not acknowledged
  uint32_t txFailed = 0;           // frames the host gave it that it could not send (no link)
  uint32_t rxDropped = 0;          // frames heard that could not go to the host
  // Shares carried from frame to frame and beacon to beacon (per mille), so the counts follow
  // the signal the same way every time; and the device clock up to which beacons are counted.
  uint32_t retryCarry = 0, multipleRetryCarry = 0, beaconMissCarry = 0;
  ULONGLONG beaconsCountedTo = 0;
  uint64_t beaconRemainderUs = 0;

  // Timer thread, and the device time it sleeps until while it sleeps (or is about to).
  std::thread timer;
  bool timerStop = false;
  HANDLE timerWake = nullptr;
  plat::clock::TimerSleep timerSleep;

  // ---- card.cpp ----
  void updateLine();
  void raise(uint32_t bits);
  void syncWindowOut();
  void syncWindowIn();
  bool dmaAllowed() const;
  uint8_t* controlBlock();
  void deliver();
  void resetRadio(bool boot);
  bool awake() const { return !asleep; }
  uint32_t powerMode() const;
  // The next due time may have moved: the timer thread is woken when it sleeps until later.
  void pokeTimer() {
    if (timerWake && timerSleep.wakeFor(timerDue())) SetEvent(timerWake);
  }
  ULONGLONG timerDue() const;  // when the timer thread must next serve the card (~0: never)
  ULONGLONG sleepDue() const;  // when an idle radio in power save asks to sleep (~0: never)

  // ---- mib.cpp ----
  void resetMib();
  void handleMessage(const uint8_t* message, size_t length);
  void answer(const uint8_t* message, size_t length);
  void handleFrame(const uint8_t* frame, size_t length);
  void queueTrap(uint32_t oid, std::vector<uint8_t> data);
  void statisticsReport();
  void frameFromAir(std::vector<uint8_t> frame);
  // Frames heard back to back, copied by the caller into storage of delivered frames
  // (takeSpareFrames) without the card's lock: queued whole, then delivered in one ring pass.
  void burstFromAir(std::vector<std::vector<uint8_t>>& frames);
  std::vector<std::vector<uint8_t>> takeSpareFrames(size_t n);
  bool takesFromAir(const std::vector<uint8_t>& frame);
  void queueFromAir(std::vector<uint8_t> frame);
  void switchRadio(bool off);
  void deauthenticate(uint16_t reason);
  void micFailure(bool groupKey = false);
  void pmkidCandidates(const std::vector<std::pair<std::array<uint8_t, 6>, bool>>& candidates);
  void reassociate();
  void countBeacons();  // the beacons due since they were last counted, heard or missed
  void reassess();
  void planRejoin(ULONGLONG inMs);  // the next try to join the network, inMs from now
  void startAssociation();
  void linkLost();
  void keysChanged();
  void countryReport(const uint8_t code[4]);
};

// Big-endian helpers of the management header.
inline uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Holds the card's lock. Changes of the interrupt line made meanwhile reach the bus when the
// outermost holder lets go, in the order they were made, after the card's lock is free: the
// thread the line wakes then never runs into the card's lock still held (on one processor it
// would take the processor only to give it back at once).
class CardLock {
 public:
  explicit CardLock(RadioCard::State& s) : s_(s) {
    s_.mu.lock();
    ++s_.lockDepth;
  }
  ~CardLock();
  CardLock(const CardLock&) = delete;
  CardLock& operator=(const CardLock&) = delete;

 private:
  RadioCard::State& s_;
};

}  // namespace plat::card
