// The card's bus face: PCI configuration space, registers, the data window over radio memory,
// the interrupt line, the boot ROM and boot stub that take the firmware, the start of the
// firmware, the rings in the host's control block, the power-save handshake and the timer.
#include <algorithm>
#include <cstring>
#include <utility>

#include "card_internal.h"
#include "plat/byteorder.h"
#include "plat/kernel.h"
#include "plat/radiofw.h"
#include "plat/time.h"

namespace plat::card {

// Turns the host's register writes and doorbells into the life of a radio. Records written through
// the data window move the boot state from Rom over Stub to Firmware, and the start doorbell moves
// it to Running. From then on takeTransmitRings feeds the host's messages and frames in, and
// deliver puts queued replies, traps and frames into the buffers the host posted. Host calls, air
// callbacks and the timer thread share one State under CardLock; interrupt line changes are
// collected under that lock and reach the bus once the outermost hold ends.
const char* BootStateName(BootState state) {
  switch (state) {
    case BootState::Rom:
      return "rom";
    case BootState::Stub:
      return "stub";
    case BootState::Failed:
      return "failed";
    case BootState::Firmware:
      return "firmware";
    case BootState::Running:
      return "running";
    case BootState::Aborted:
      return "aborted";
  }
  return "?";
}

namespace {

// Radio memory the stub may load: code RAM and the data area.
constexpr Range kCodeRam{0x8000, 0x40000};
constexpr Range kDataArea{0xA0002000, 0xA0003000};

bool inside(Range outer, uint32_t begin, uint32_t length) {
  return begin >= outer.begin && length <= outer.end - begin;
}

// How long a radio in power save stays awake with nothing to do before it asks to sleep.
constexpr ULONGLONG kIdleBeforeSleepMs = 1000;

// The storage of delivered data frames the card keeps for frames still to come.
constexpr size_t kSpareFrames = 64;

// Rounds up, so a partly filled last piece counts: with pieces of 64 bytes, 64 bytes make one
// piece and 65 make two.
uint32_t pieceCount(uint32_t length) { return (length + FW_PIECE_SIZE - 1) / FW_PIECE_SIZE; }

}  // namespace

// ---- Interrupt line and window ----

CardLock::~CardLock() {
  // An inner hold leaves its line changes for the outermost one, so the bus is not called while
  // this thread still holds the card's lock.
  if (--s_.lockDepth > 0 || s_.lineChanges.empty()) {
    s_.mu.unlock();
    return;
  }
  // The card keeps the thread's spare list in exchange, so raising the line allocates nothing.
  thread_local std::vector<uint8_t> spare;
  std::vector<uint8_t> changes = std::move(spare);
  changes.clear();
  // Takes the recorded changes and leaves the emptied spare, with its capacity, for the next ones.
  changes.swap(s_.lineChanges);
  // Read while the card's lock is held, since Detach may clear it right after. Detach then takes
  // lineMu itself and so waits until a hand-over already under way is done with the bus.
  plat::ndis::CardBus* bus = s_.bus;
  {
    // The interrupt threads these changes wake are woken once lineMu is let go.
    plat::ndis::InterruptWakeHold wakes;
    // Without this overlap a second thread could record a later drop and hand it to the bus ahead
    // of this thread's raise, leaving the bus with the wrong final level.
    std::lock_guard<std::mutex> order(s_.lineMu);  // taken before the card's lock is let go
    s_.mu.unlock();
    if (bus)
      for (uint8_t raised : changes) bus->SetInterruptLine(raised != 0);
  }
  spare = std::move(changes);
}

// Works out the level from the present state and records a change when it differs from the last
// one. The line is high while an identity bit is also enabled: ident 0x5 with enable 0x4 gives
// high, with enable 0x2 low. Code that changes gone, asleep, ident or enable has to call this
// afterwards, or the line keeps its old level.
void RadioCard::State::updateLine() {
  bool high = !gone && awake() && (ident & enable) != 0;
  if (bus && high && !line) lineChanges.push_back(1);
  if (bus && !high && line) lineChanges.push_back(0);
  line = high;
}

void RadioCard::State::raise(uint32_t bits) {
  // Bits already pending do not count as new. With ident 0x1, enable 0x3 and the line high,
  // raise(0x3) has the fresh bit 0x2 and records another raise; a second raise(0x3) records
  // nothing. If the line was low, updateLine records the one raise.
  uint32_t fresh = bits & ~ident;
  ident |= bits;
  // A new identity bit while the line is already high is one more raise of the line.
  if (line && (fresh & enable) && bus) lineChanges.push_back(1);
  updateLine();
}

// The host writes its mapped view directly, with no register call to tell the card, so this copy
// has to run before the card reads radio memory or moves the window. A window starting near the
// end of memory still copies in full, because the constructor makes mem one window longer than the
// radio's memory.
void RadioCard::State::syncWindowOut() {
  if (!bus || window < RADIO_MEMORY_BASE || window - RADIO_MEMORY_BASE >= RADIO_MEMORY_SIZE) return;
  void* view = bus->MappedView(kRadioMemoryStart + REG_DATA_WINDOW, RADIO_WINDOW_SIZE);
  if (view) std::memcpy(mem.data() + (window - RADIO_MEMORY_BASE), view, RADIO_WINDOW_SIZE);
}

// The opposite copy, needed after radio memory or the window base has changed. If it were left
// out, the host would see old bytes and the next syncWindowOut would write them back over the new
// ones.
void RadioCard::State::syncWindowIn() {
  if (!bus) return;
  void* view = bus->MappedView(kRadioMemoryStart + REG_DATA_WINDOW, RADIO_WINDOW_SIZE);
  if (!view) return;
  if (window < RADIO_MEMORY_BASE || window - RADIO_MEMORY_BASE >= RADIO_MEMORY_SIZE)
    std::memset(view, 0xFF, RADIO_WINDOW_SIZE);  // no memory there
  else
    std::memcpy(view, mem.data() + (window - RADIO_MEMORY_BASE), RADIO_WINDOW_SIZE);
}

// The constructor and Detach leave bus mastering off, so the host has to set this bit in
// configuration space before the start doorbell can succeed.
bool RadioCard::State::dmaAllowed() const { return (LoadLe16(pci + PCI_COMMAND_OFFSET) & PCI_COMMAND_BUS_MASTER) != 0; }

void RadioCard::State::checkResolved() {
  // Host pointers are kept for one generation of the bus's shared memory. When the number differs,
  // all of them are dropped together, since a kept pointer might lead to memory the host has since
  // released. The caller makes sure bus is not null.
  const uint64_t generation = bus->SharedMemoryGeneration();
  if (generation == resolvedGeneration) return;
  resolvedGeneration = generation;
  resolvedBlock = nullptr;
  for (auto& b : resolvedBuffers) b = ResolvedBuffer{};
}

uint8_t* RadioCard::State::controlBlock() {
  if (!bus || !dmaAllowed()) return nullptr;
  checkResolved();
  // A failed lookup leaves null here and is therefore tried again on the next call; a new value in
  // the base register also forces a new lookup.
  if (resolvedBlock == nullptr || resolvedBlockBase != ctrlBase) {
    resolvedBlock = static_cast<uint8_t*>(bus->ResolveBusAddress(ctrlBase, sizeof(HostControlBlock)));
    resolvedBlockBase = ctrlBase;
  }
  return resolvedBlock;
}

// Looks in a small cache with one slot per 2-KB step of the address, modulo its size. After
// 0x10000 with length 0x600 is resolved, 0x10100 with length 0x100 falls in the same slot and
// yields the kept pointer plus 0x100. Call controlBlock first: it checks the bus and drops
// outdated entries, which this method does not.
uint8_t* RadioCard::State::ringBuffer(uint32_t address, uint32_t length) {
  if (length == 0) return nullptr;
  ResolvedBuffer& b = resolvedBuffers[(address >> 11) % kResolvedBuffers];
  // The whole requested range must lie in the cached one. The sums are 64 bits wide so that a
  // buffer close to 4 GB does not wrap and pass as a hit.
  if (b.host == nullptr || address < b.address || uint64_t(address) + length > uint64_t(b.address) + b.length) {
    auto* host = static_cast<uint8_t*>(bus->ResolveBusAddress(address, length));
    if (host == nullptr) return nullptr;
    b = ResolvedBuffer{address, length, host};
    return host;
  }
  return b.host + (address - b.address);
}

// ---- Reset and download ----

void RadioCard::State::resetRadio(bool bootStub) {
  ++counters.resets;
  // Decided before the fields below change. The stub runs if this reset asks for it and the ROM
  // has taken one; a reset from Failed, Running or another later state goes back to the ROM, and
  // the download starts over with the stub.
  bool runStub = bootStub && stubLoaded && boot == BootState::Rom;
  ident = 0;
  enable = 0;
  asleep = false;
  hostAccess = false;
  sleepRequested = false;
  pieces.clear();
  // checkPieces relies on zeros after a record's last byte, so the next download must start from
  // cleared memory.
  std::fill(mem.begin(), mem.end(), 0);
  loaded.clear();
  nextRecord = 0;
  std::fill(std::begin(consumed), std::end(consumed), 0);
  mgmtOut.clear();
  dataOut.clear();
  dataAfter.clear();
  delayed.clear();
  counters.recordsAccepted = 0;
  // Has to come before joined is reset, as the address of the network being left is taken from it.
  if (joined && air) air->Leave(joined->bssid, mac);
  joined.reset();
  resetMib();
  keysChanged();
  if (runStub) {
    // The stub the ROM took runs and acknowledges its own record.
    boot = BootState::Stub;
    nextRecord = 1;
    ++counters.recordsAccepted;
    // The reset has just cleared enable, so the acknowledge shows in the identity register but
    // leaves the line low until the host enables that bit.
    if (withholdAck != 0) raise(INT_IDENT_DOWNLOAD_ACK);
  } else {
    boot = BootState::Rom;
    stubLoaded = false;
  }
  updateLine();
}

namespace {

// Checks the pieces of a record of `length` bytes: written in order from the buffer's start,
// 64 bytes apart, and nothing written past the record.
bool checkPieces(RadioCard::State& s, uint32_t length, std::string* why) {
  // Each entry in pieces is a window base the host wrote. A record of 100 bytes needs exactly two,
  // the memory base and the base plus 64, and bytes 100 to 127 must still be zero.
  uint32_t want = pieceCount(length);
  if (s.pieces.size() != want) {
    *why = "record of " + std::to_string(length) + " bytes came in " + std::to_string(s.pieces.size()) +
           " pieces, not " + std::to_string(want);
    return false;
  }
  for (uint32_t k = 0; k < want; ++k) {
    if (s.pieces[k] != RADIO_MEMORY_BASE + k * FW_PIECE_SIZE) {
      *why = "piece " + std::to_string(k) + " written at window base " + std::to_string(s.pieces[k]);
      return false;
    }
  }
  for (uint32_t i = length; i < want * FW_PIECE_SIZE; ++i) {
    if (s.mem[i] != 0) {
      *why = "bytes written past the record's end";
      return false;
    }
  }
  return true;
}

// The pattern index starts at 0 for each record's payload, while `from` skips what lies ahead of
// it in memory: 0 for the stub, the size of the load header for the others.
bool checkPattern(RadioCard::State& s, int record, uint32_t from, uint32_t count, std::string* why) {
  for (uint32_t i = 0; i < count; ++i) {
    if (s.mem[from + i] != plat::radiofw::PatternByte(record, i)) {
      *why = "record " + std::to_string(record) + ": payload byte " + std::to_string(i) + " is wrong";
      return false;
    }
  }
  return true;
}

}  // namespace

// DOORBELL_DOWNLOAD: the ROM takes a boot stub, the stub takes a load record.
static void downloadDoorbell(RadioCard::State& s) {
  std::string why;
  if (s.boot == BootState::Rom) {
    const FwRecordLayout& stub = FW_BUILTIN_LAYOUT[0];
    bool ok = checkPieces(s, stub.length, &why) && checkPattern(s, 0, 0, stub.length, &why);
    // Emptied whatever the result, so the window bases of the next record are counted from zero.
    s.pieces.clear();
    if (!ok) {
      s.lastError = "boot ROM: " + why;
      s.stubLoaded = false;
      s.boot = BootState::Failed;
      return;
    }
    // Taken; it runs at the next boot reset, which acknowledges it.
    s.stubLoaded = true;
    return;
  }
  // In these states no loader is listening: the doorbell is counted as lost and changes nothing
  // else.
  if (s.boot != BootState::Stub) {
    ++s.counters.lostDoorbells;
    return;
  }
  // The stub itself was record 0, so this starts at 1 after the boot reset and goes up by one per
  // accepted record.
  int r = s.nextRecord;
  // Raises no acknowledge: the host notices a refusal by its absence, and lastError keeps the
  // reason. The boot state stays Failed until the next reset.
  auto fail = [&](const std::string& text) {
    s.lastError = "boot stub: record " + std::to_string(r) + ": " + text;
    s.boot = BootState::Failed;
    s.pieces.clear();
  };
  // Must precede the layout lookup, which uses r as its index.
  if (r >= FW_RECORD_COUNT) return fail("more records than the firmware has");
  const FwRecordLayout& want = FW_BUILTIN_LAYOUT[r];
  // The record lies at the start of radio memory, and its header is three little-endian words:
  // destination, payload length and entry point.
  uint32_t destination = LoadLe32(s.mem.data());
  uint32_t length = LoadLe32(s.mem.data() + 4);
  uint32_t entry = LoadLe32(s.mem.data() + 8);
  // The layout's length counts the load header and the header's own length does not, hence the
  // subtraction. Past this check, length is a known value and can be used to index memory.
  if (destination != want.destination || length != want.length - sizeof(FwLoadHeader) || entry != want.entry)
    return fail("load header does not match the firmware");
  if (destination != FW_NO_ADDRESS && !inside(kCodeRam, destination, length) && !inside(kDataArea, destination, length))
    return fail("destination outside the radio's memory");
  // Ranges exclude their end, so records may touch: one ending at 0x9000 and one starting at
  // 0x9000 do not overlap.
  for (const Range& l : s.loaded)
    if (destination != FW_NO_ADDRESS && destination < l.end && l.begin < destination + length)
      return fail("destination overlaps a loaded record");
  if (!checkPieces(s, length + sizeof(FwLoadHeader), &why) || !checkPattern(s, r, sizeof(FwLoadHeader), length, &why))
    return fail(why);
  // Runs before this record is added to the list below, so an entry point has to lie in a record
  // loaded earlier.
  if (entry != FW_NO_ADDRESS) {
    bool inCode = std::any_of(s.loaded.begin(), s.loaded.end(), [&](const Range& l) {
      return entry >= l.begin && entry < l.end && inside(kCodeRam, l.begin, l.end - l.begin);
    });
    if (!inCode) return fail("entry point outside loaded code");
  }
  // A record with FW_NO_ADDRESS as destination takes up no memory, so there is no range to
  // remember.
  if (destination != FW_NO_ADDRESS) s.loaded.push_back({destination, destination + length});
  // The stub has copied the record out: the download buffer is free again.
  std::fill(s.mem.begin(), s.mem.begin() + pieceCount(length + sizeof(FwLoadHeader)) * FW_PIECE_SIZE, 0);
  s.pieces.clear();
  ++s.nextRecord;
  ++s.counters.recordsAccepted;
  // The record that names an entry point ends the download, and from here the start doorbell is
  // accepted.
  if (entry != FW_NO_ADDRESS) s.boot = BootState::Firmware;
  // A withheld acknowledge hides the success and nothing more: the record is loaded and counted,
  // and the boot state has moved on.
  if (s.withholdAck != r) s.raise(INT_IDENT_DOWNLOAD_ACK);
}

// ---- Rings ----

namespace {

// Ring sizes are powers of two: a slot is the index's low bits (no division per entry).
constexpr bool ringSizesArePowersOfTwo() {
  for (uint32_t size : RING_SIZE)
    if (size & (size - 1)) return false;
  return true;
}
static_assert(ringSizesArePowersOfTwo(), "ring slots are taken from the index's low bits");

// Indexes run on freely and are cut to a slot here. In a ring of 64 entries, index 70 is slot 6.
HostFragment* fragmentOf(uint8_t* block, int q, uint32_t index) {
  return reinterpret_cast<HostFragment*>(block + RING_OFFSET[q] + (index & (RING_SIZE[q] - 1)) * sizeof(HostFragment));
}

// Acquire order: once the new index is seen, the entries the host filled in before storing it are
// seen too.
uint32_t loadIndex(uint8_t* block, size_t offset) {
  return __atomic_load_n(reinterpret_cast<uint32_t*>(block + offset), __ATOMIC_ACQUIRE);
}
// Release order: what was written to a buffer or entry becomes visible no later than the index
// that hands it over.
void storeIndex(uint8_t* block, size_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(block + offset), value, __ATOMIC_RELEASE);
}
// The block begins with a 4-byte host index for each of the six rings, and the radio's own indexes
// follow at byte 24. Ring 2 has its host index at 8 and its radio index at 32.
size_t hostIndexAt(int q) { return q * 4; }
size_t radioIndexAt(int q) { return 24 + q * 4; }

}  // namespace

// Takes what the host has put on the two transmit rings.
static void takeTransmitRings(RadioCard::State& s) {
  uint8_t* block = s.controlBlock();
  if (!block) {
    ++s.counters.ringErrors;
    s.lastError = "control block not reachable";
    return;
  }
  for (int q : {RING_TX_MGMT, RING_TX_DATA}) {
    uint32_t host = loadIndex(block, hostIndexAt(q));
    // Unsigned subtraction stays right when the indexes wrap: host index 2 with 0xFFFFFFFE
    // consumed is 4 entries ahead. A distance beyond the ring's size cannot be real, so nothing is
    // taken from this ring and the other one still gets its turn.
    if (host - s.consumed[q] > RING_SIZE[q]) {
      ++s.counters.ringErrors;
      s.lastError = "ring " + std::to_string(q) + ": host index " + std::to_string(host) + " is " +
                    std::to_string(host - s.consumed[q]) + " entries ahead of a ring of " +
                    std::to_string(RING_SIZE[q]);
      continue;
    }
    bool moved = false;
    while (s.consumed[q] != host) {
      HostFragment f;
      // Works on a private copy, so address and length stay the same through the lookup and the
      // copy even if the host touches the entry.
      std::memcpy(&f, fragmentOf(block, q, s.consumed[q]), sizeof f);
      void* data = s.ringBuffer(f.address, f.length);
      // The entry is still consumed below; leaving it in place would block the ring for what
      // follows.
      if (!data) {
        ++s.counters.ringErrors;
        s.lastError = "ring " + std::to_string(q) + ": buffer not reachable";
      } else if (q == RING_TX_MGMT) {
        std::vector<uint8_t> copy(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + f.length);
        s.handleMessage(copy.data(), copy.size());
      } else {
        // Copied out of host memory first, as the radio reads it once; the buffer is reused.
        std::vector<uint8_t> copy = std::move(s.txCopy);
        copy.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + f.length);
        s.handleFrame(copy.data(), copy.size());
        // Put back after use so that its capacity serves the next frame.
        s.txCopy = std::move(copy);
      }
      ++s.consumed[q];
      // Storing the index gives the buffer back to the host, so it comes after the contents have
      // been copied and handled.
      storeIndex(block, radioIndexAt(q), s.consumed[q]);
      moved = true;
      // handleMessage may have reset nothing; the block stays the host's.
    }
    // One interrupt covers all entries taken from this ring in the pass.
    if (moved) s.raise(INT_IDENT_UPDATE);
  }
}

// Moves queued messages and frames into posted receive buffers as far as those reach, and leaves
// the rest queued for a later call. Code that queues output calls this afterwards, and so does the
// update doorbell, since the host may have posted new buffers.
void RadioCard::State::deliver() {
  if (boot != BootState::Running || gone || holdDelivery) return;
  if (asleep) {
    // With nothing to hand over the radio stays asleep.
    if (mgmtOut.empty() && dataOut.empty()) return;
    // Something for the host: the radio wakes by itself and says so.
    asleep = false;
    ctrlStatus &= ~CTRL_STATUS_ASLEEP;
    ++counters.wakeUps;
    raise(INT_IDENT_WOKE_UP);
    pokeTimer();
  }
  uint8_t* block = controlBlock();
  if (!block) return;
  bool moved = false;
  // Management goes first, because data frames may be waiting for messages delivered in this same
  // pass.
  for (int q : {RING_RX_MGMT, RING_RX_DATA}) {
    auto& out = q == RING_RX_MGMT ? mgmtOut : dataOut;
    uint32_t host = loadIndex(block, hostIndexAt(q));
    uint32_t radio = loadIndex(block, radioIndexAt(q));
    // The buffers between the radio's index and the host's are the posted ones; more than the ring
    // holds means the indexes cannot be trusted, so this ring is skipped.
    if (host - radio > RING_SIZE[q]) {
      ++counters.ringErrors;
      lastError = "ring " + std::to_string(q) + ": more receive buffers posted than the ring holds";
      continue;
    }
    // dataAfter holds one mark per queued data frame: the number of management messages that must
    // have gone out before it. With mark 5 and mgmtDelivered at 4 the frame waits for one more
    // message, so it cannot overtake a report queued ahead of it.
    while (!out.empty() && radio != host && (q == RING_RX_MGMT || dataAfter.front() <= mgmtDelivered)) {
      HostFragment* f = fragmentOf(block, q, radio);
      const auto& message = out.front();
      void* data = ringBuffer(f->address, f->length);
      // A message that does not fit is dropped and its buffer used up with the length unchanged.
      if (!data || message.size() > f->length) {
        ++counters.ringErrors;
        lastError = "ring " + std::to_string(q) + ": receive buffer unreachable or too small";
        if (q == RING_RX_DATA) {
          ++counters.framesDropped;
          ++rxDropped;
        }
      } else {
        std::memcpy(data, message.data(), message.size());
        // Tells the host how much of its buffer was filled, and so has to be written before the
        // index is stored.
        f->length = uint16_t(message.size());
        if (q == RING_RX_DATA) ++counters.framesReceived;
      }
      // The storage of a finished frame is kept, up to kSpareFrames, for the burst receiver to
      // copy new frames into.
      if (q == RING_RX_DATA && spareFrames.size() < kSpareFrames) spareFrames.push_back(std::move(out.front()));
      out.pop_front();
      // Dropped messages count as well, otherwise data frames marked to follow one would wait
      // forever. dataAfter is popped together with dataOut so that marks and frames stay paired.
      if (q == RING_RX_MGMT)
        ++mgmtDelivered;
      else
        dataAfter.pop_front();
      ++radio;
      storeIndex(block, radioIndexAt(q), radio);
      moved = true;
    }
  }
  if (moved) {
    // A delivery counts as activity and puts the idle sleep off by another full second.
    lastActivity = plat::clock::NowMs();
    raise(INT_IDENT_UPDATE);
  }
}

// Zero, which is also the answer before the host has set a mode, keeps the radio from asking to
// sleep when idle.
uint32_t RadioCard::State::powerMode() const {
  auto it = stored.find(DOT11_OID_POWER_MODE);
  return it == stored.end() ? 0 : LoadLe32(it->second.data());
}

// All ones means no sleep is due. Otherwise activity at 5000 ms makes it due at 6000 ms. A request
// already made returns all ones too, so Service does not repeat it.
ULONGLONG RadioCard::State::sleepDue() const {
  if (boot != BootState::Running || asleep || sleepRequested || hostAccess || powerMode() == 0) return ~0ull;
  return lastActivity + kIdleBeforeSleepMs;
}

// ---- Doorbells ----

static void doorbell(RadioCard::State& s, uint32_t value) {
  ++s.counters.doorbells;
  s.lastActivity = plat::clock::NowMs();
  // This branch returns, so the other bits of the value go unhandled: wake-up combined with update
  // just wakes the radio, and the host has to ring update again.
  if (s.asleep) {
    // A sleeping radio hears only the wake-up and host-access doorbells.
    if (value & (DOORBELL_WAKE_UP | DOORBELL_HOST_ACCESS)) {
      s.asleep = false;
      s.ctrlStatus &= ~CTRL_STATUS_ASLEEP;
      ++s.counters.wakeUps;
      if (value & DOORBELL_HOST_ACCESS) s.hostAccess = true;
      s.raise(INT_IDENT_WOKE_UP);
      s.pokeTimer();
      s.deliver();
    } else {
      ++s.counters.lostDoorbells;
    }
    return;
  }
  // These come ahead of the sleep bit below, which is refused while host access is held. With both
  // access bits in one value, the end wins.
  if (value & DOORBELL_HOST_ACCESS) s.hostAccess = true;
  if (value & DOORBELL_HOST_ACCESS_END) s.hostAccess = false;
  if (value & DOORBELL_ABORT) {
    if (s.boot == BootState::Running) s.boot = BootState::Aborted;
  }
  // The bits are worked through in a fixed order, so a start rung together with the last record's
  // download finds the state that record led to.
  if (value & DOORBELL_DOWNLOAD) downloadDoorbell(s);
  if (value & DOORBELL_START) {
    if (s.boot != BootState::Firmware) {
      ++s.counters.lostDoorbells;
    } else if (!s.neverReady) {
      // On either failure the boot state stays Firmware, so the host can correct its setup and
      // ring start again.
      if (!s.dmaAllowed()) {
        s.lastError = "start: bus mastering is off";
      } else if (!s.controlBlock()) {
        s.lastError = "start: control block address not in host memory";
      } else {
        s.boot = BootState::Running;
        uint8_t* block = s.controlBlock();
        // Takes over the radio indexes found in the block, so the host may start with rings whose
        // indexes are not zero.
        for (int q = 0; q < RING_COUNT; ++q) s.consumed[q] = loadIndex(block, radioIndexAt(q));
        s.nextStats = plat::clock::NowMs() + STATS_REPORT_INTERVAL_MS;
        s.lastActivity = plat::clock::NowMs();
        s.raise(INT_IDENT_READY);
        // The timer thread may be waiting with no deadline at all; running gives it a first due
        // time, so it has to wake and work it out again.
        if (s.timerWake) SetEvent(s.timerWake);
      }
    }
  }
  if (value & DOORBELL_UPDATE) {
    if (s.boot == BootState::Running) {
      takeTransmitRings(s);
      // Called after the transmit rings so that replies to the messages just taken can go out at
      // once.
      s.deliver();
    } else {
      ++s.counters.lostDoorbells;
    }
  }
  if (value & DOORBELL_SLEEP_OK) {
    // Agreement counts only as the answer to an open sleep request. Without one, or with host
    // access held, the radio stays awake.
    if (!s.sleepRequested || s.hostAccess) {
      ++s.counters.lostDoorbells;
    } else {
      s.sleepRequested = false;
      s.asleep = true;
      s.ctrlStatus |= CTRL_STATUS_ASLEEP;
      ++s.counters.sleeps;
      // The line drops during sleep although identity bits may still be set; they count again once
      // the radio wakes.
      s.updateLine();
    }
  }
  if (value & DOORBELL_WAKE_UP) {
    // Awake already: nothing to do.
  }
}

// ---- RadioCard ----

namespace {

// The card's ear for the air's events.
class CardListener : public AirListener {
 public:
  // Keeps a plain pointer to the card's state, so the card's destructor takes the listener off the
  // air before that state goes away.
  explicit CardListener(RadioCard::State* s) : s_(s) {}
  void AirRadioSwitch(bool off) override {
    CardLock lock(*s_);
    s_->switchRadio(off);
    s_->deliver();
  }
  void AirDeauthenticate(const uint8_t bssid[6], uint16_t reason) override {
    CardLock lock(*s_);
    // The air reports events by access point; one from a network this station has not joined must
    // not cut its link.
    if (!s_->joined || std::memcmp(s_->joined->bssid, bssid, 6) != 0) return;
    s_->deauthenticate(reason);
    s_->deliver();
  }
  void AirLinkLost(const uint8_t bssid[6]) override {
    CardLock lock(*s_);
    if (!s_->joined || std::memcmp(s_->joined->bssid, bssid, 6) != 0) return;
    s_->linkLost();
    s_->deliver();
  }
  void AirMicFailure(bool groupKey) override {
    CardLock lock(*s_);
    s_->micFailure(groupKey);
    s_->deliver();
  }
  void AirPmkidCandidates(const std::vector<std::pair<std::array<uint8_t, 6>, bool>>& candidates) override {
    CardLock lock(*s_);
    s_->pmkidCandidates(candidates);
    s_->deliver();
  }
  void AirCountry(const uint8_t code[4]) override {
    CardLock lock(*s_);
    s_->countryReport(code);
    s_->deliver();
  }
  void AirNetworksChanged() override {
    CardLock lock(*s_);
    // Before the start or after an abort there is no association to judge again.
    if (s_->boot != BootState::Running) return;
    s_->reassess();
    s_->deliver();
  }

 private:
  RadioCard::State* s_;
};

}  // namespace

RadioCard::RadioCard(std::shared_ptr<Air> air) : s_(std::make_unique<State>()) {
  s_->air = air ? std::move(air) : std::make_shared<FixedTestAir>();
  s_->mem.assign(RADIO_MEMORY_SIZE + RADIO_WINDOW_SIZE, 0);
  uint8_t* p = s_->pci;
  StoreLe16(p + 0, RADIO_PCI_VENDOR);
  StoreLe16(p + 2, RADIO_PCI_DEVICE);
  StoreLe16(p + PCI_COMMAND_OFFSET, PCI_COMMAND_MEMORY);
  StoreLe16(p + 6, 0x0290);  // status: capabilities list, fast back-to-back, medium timing
  p[8] = 0x01;               // revision
  p[0x0B] = 0x02;            // class: network controller
  p[0x0A] = 0x80;            // subclass: other
  StoreLe32(p + 0x10, uint32_t(kRadioMemoryStart));
  p[0x3C] = uint8_t(kRadioIrq);
  p[0x3D] = 1;  // INTA
  StoreLe32(p + PCI_RADIO_CONFIG_OFFSET, 0x5A3C0F0F);
  s_->resetMib();
  State* st = s_.get();
  // The air may outlive the card, as it is held through a shared pointer. The captured state
  // pointer is therefore valid just until the destructor clears both receivers.
  s_->air->SetReceiver([st](std::vector<uint8_t> frame) {
    CardLock lock(*st);
    st->frameFromAir(std::move(frame));
  });
  // A burst is copied into the storage of frames the card has delivered (outside its lock,
  // so the host's interrupt work is not held up by the copy), then queued whole under one
  // hold of the lock and delivered into the posted buffers in one ring pass: the interrupt
  // line goes up once for it, when the lock is let go.
  s_->air->SetBurstReceiver([st](const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<std::vector<uint8_t>> copies;
    {
      CardLock lock(*st);
      copies = st->takeSpareFrames(frames.size());
    }
    // Makes up the difference when there were fewer spares than frames; the added vectors start
    // empty and allocate in the copy below.
    copies.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) copies[i].assign(frames[i].begin(), frames[i].end());
    CardLock lock(*st);
    st->burstFromAir(copies);
  });
  s_->listener = std::make_unique<CardListener>(st);
  s_->air->SetListener(s_->listener.get());
}

RadioCard::~RadioCard() {
  // The timer thread calls Service on this object, so it has to end before anything is taken
  // apart.
  StopTimer();
  s_->air->SetListener(nullptr);
  s_->air->SetReceiver(nullptr);
  s_->air->SetBurstReceiver(nullptr);
}

void RadioCard::Attach(plat::ndis::CardBus* bus) {
  CardLock lock(*s_);
  s_->bus = bus;
  // The new bus has not seen the line yet. Starting from low makes updateLine raise it again if an
  // enabled identity bit is pending.
  s_->line = false;
  s_->updateLine();
}

void RadioCard::Detach() {
  CardLock lock(*s_);
  // With no bus set, updateLine and raise record no changes, so the list cleared below stays empty
  // through the reset.
  s_->bus = nullptr;
  s_->line = false;
  s_->lineChanges.clear();
  { std::lock_guard<std::mutex> handedOver(s_->lineMu); }  // none still reaching the bus
  // Power goes with the slot.
  s_->resetRadio(false);
  // resetRadio leaves the control status, the window base and the PCI command alone, so they are
  // put back here one by one.
  s_->ctrlStatus = 0;
  s_->window = RADIO_MEMORY_BASE;
  StoreLe16(s_->pci + PCI_COMMAND_OFFSET, PCI_COMMAND_MEMORY);
}

std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> RadioCard::Resources() {
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> v(2);
  v[0].Type = CmResourceTypeInterrupt;
  v[0].ShareDisposition = CmResourceShareShared;
  v[0].Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
  v[0].u.Interrupt.Level = kRadioIrq;
  v[0].u.Interrupt.Vector = kRadioIrq;
  v[1].Type = CmResourceTypeMemory;
  v[1].u.Memory.Start.QuadPart = static_cast<LONGLONG>(kRadioMemoryStart);
  v[1].u.Memory.Length = RADIO_MEMORY_RANGE;
  return v;
}

ULONG RadioCard::ReadRegister(ULONGLONG physicalAddress, UINT width) {
  CardLock lock(*s_);
  State& s = *s_;
  // Registers are 32 bits wide; other widths and addresses below the range read as all ones, like
  // a card that is gone. An offset with no readable register gives 0 instead.
  if (s.gone || width != 4 || physicalAddress < kRadioMemoryStart) return 0xFFFFFFFFu;
  switch (ULONG(physicalAddress - kRadioMemoryStart)) {
    case REG_INT_IDENT:
      return s.ident;
    case REG_INT_ENABLE:
      return s.enable;
    case REG_CTRL_BLOCK_BASE:
      return s.ctrlBase;
    case REG_WINDOW_BASE:
      return s.window;
    case REG_CTRL_STATUS:
      // The sleep bit is taken from asleep, since a host write to this register drops it from
      // ctrlStatus.
      return s.ctrlStatus | (s.asleep ? CTRL_STATUS_ASLEEP : 0);
    default:
      return 0;
  }
}

void RadioCard::WriteRegister(ULONGLONG physicalAddress, UINT width, ULONG value) {
  CardLock lock(*s_);
  State& s = *s_;
  if (s.gone || width != 4 || physicalAddress < kRadioMemoryStart) return;
  switch (ULONG(physicalAddress - kRadioMemoryStart)) {
    case REG_DOORBELL:
      // Only the download doorbell reads and changes radio memory: over memory the others
      // leave the window as the host wrote it (a sync out and in again would change nothing).
      if ((value & DOORBELL_DOWNLOAD) || s.window < RADIO_MEMORY_BASE ||
          s.window - RADIO_MEMORY_BASE >= RADIO_MEMORY_SIZE) {
        s.syncWindowOut();
        doorbell(s, value);
        s.syncWindowIn();
      } else {
        doorbell(s, value);
      }
      break;
    case REG_INT_ACK:
      // Writing a one clears that bit: ident 0x6 acknowledged with 0x2 leaves 0x4. A sleeping
      // radio ignores this and the enable mask, so the host has to wake it first.
      if (s.awake()) s.ident &= ~value;
      break;
    case REG_INT_ENABLE:
      if (s.awake()) s.enable = value & 0xFFFF;
      break;
    case REG_CTRL_BLOCK_BASE:
      s.ctrlBase = value;
      break;
    case REG_WINDOW_BASE:
      // Saves what the host wrote at the old base before the window moves away from it; otherwise
      // the piece just written would be lost.
      s.syncWindowOut();
      s.window = value;
      // While a loader is listening, each new base marks one piece of the record. checkPieces
      // later compares this list with the bases it expects.
      if ((s.boot == BootState::Rom || s.boot == BootState::Stub) && value >= RADIO_MEMORY_BASE)
        s.pieces.push_back(value);
      s.syncWindowIn();
      break;
    case REG_CTRL_STATUS: {
      const uint32_t writable = CTRL_STATUS_DOWNLOAD | CTRL_STATUS_BOOT | CTRL_STATUS_RESET | CTRL_STATUS_HOLD;
      uint32_t old = s.ctrlStatus;
      s.ctrlStatus = value & writable;
      // The reset happens when the bit goes from one to zero, and the boot bit is read from that
      // second write. Writing RESET and then BOOT alone runs a stub the ROM has taken; writing
      // RESET and then 0 returns to the ROM.
      if ((old & CTRL_STATUS_RESET) && !(value & CTRL_STATUS_RESET)) {
        s.syncWindowOut();
        s.resetRadio((value & CTRL_STATUS_BOOT) != 0);
        s.syncWindowIn();
      }
      break;
    }
    default:
      break;
  }
  // Acknowledges, enables and resets change what the level depends on, so it is worked out once
  // for all cases.
  s.updateLine();
}

ULONG RadioCard::ReadPciConfig(ULONG offset, void* buffer, ULONG length) {
  CardLock lock(*s_);
  State& s = *s_;
  if (offset >= 256) return 0;
  ULONG n = std::min<ULONG>(length, 256 - offset);
  // The comparison keeps the subtraction from wrapping. With a limit of 64, a read of 16 bytes at
  // offset 60 returns 4, and one at offset 64 returns 0.
  n = std::min<ULONG>(n, s.pciLimit > offset ? s.pciLimit - offset : 0);
  if (s.gone)
    std::memset(buffer, 0xFF, n);
  else
    std::memcpy(buffer, s.pci + offset, n);
  return n;
}

ULONG RadioCard::WritePciConfig(ULONG offset, const void* buffer, ULONG length) {
  CardLock lock(*s_);
  State& s = *s_;
  if (s.gone || offset >= 256) return 0;
  ULONG n = std::min<ULONG>(length, 256 - offset);
  const auto* in = static_cast<const uint8_t*>(buffer);
  for (ULONG i = 0; i < n; ++i) {
    ULONG at = offset + i;
    // Bytes not named below keep mask 0 and are read-only: the write is ignored there but still
    // counted in the result. Writing 0xFF to the low command byte sets just the bits in 0x46.
    uint8_t mask = 0;
    if (at == PCI_COMMAND_OFFSET) mask = 0x46;      // memory, bus master, parity
    if (at == PCI_COMMAND_OFFSET + 1) mask = 0x01;  // SERR
    if (at == PCI_CACHE_LINE_OFFSET || at == PCI_CACHE_LINE_OFFSET + 1) mask = 0xFF;
    if (at == PCI_RADIO_CONFIG_OFFSET || at == PCI_RADIO_CONFIG_OFFSET + 1) mask = 0xFF;
    if (at == 0x3C) mask = 0xFF;  // interrupt line
    s.pci[at] = uint8_t((s.pci[at] & ~mask) | (in[i] & mask));
  }
  return n;
}

// ---- Time ----

void RadioCard::Service() {
  CardLock lock(*s_);
  State& s = *s_;
  if (s.gone) return;
  ULONGLONG now = plat::clock::NowMs();
  // Replies whose delay has run out join the end of the queue, behind messages queued meanwhile,
  // and go out with the deliver call below.
  for (auto it = s.delayed.begin(); it != s.delayed.end();) {
    if (it->due <= now) {
      s.mgmtOut.push_back(std::move(it->message));
      it = s.delayed.erase(it);
    } else {
      ++it;
    }
  }
  if (s.boot == BootState::Running && s.associationPending && now >= s.associationDue) s.startAssociation();
  if (s.boot == BootState::Running && now >= s.rejoinDue) s.startAssociation();
  if (s.boot == BootState::Running && now >= s.nextStats) {
    s.statisticsReport();
    // Counted from now and not from the missed due time, so a late call sends one report and not a
    // row of them.
    s.nextStats = now + STATS_REPORT_INTERVAL_MS;
  }
  s.deliver();
  // Checked after deliver, which may have moved lastActivity or left messages waiting for buffers;
  // in both cases the radio stays awake.
  if (now >= s.sleepDue() && s.mgmtOut.empty() && s.dataOut.empty()) {
    s.sleepRequested = true;
    s.raise(INT_IDENT_SLEEP_REQUEST);
  }
}

void RadioCard::StartTimer() {
  CardLock lock(*s_);
  if (s_->timer.joinable()) return;
  s_->timerStop = false;
  // Resets itself when a wait ends, so one signal wakes the timer thread once.
  s_->timerWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  State* st = s_.get();
  RadioCard* self = this;
  s_->timer = std::thread([st, self] {
    for (;;) {
      ULONGLONG due;
      HANDLE wake;
      {
        CardLock lock(*st);
        if (st->timerStop) return;
        due = st->timerDue();
        wake = st->timerWake;
        st->timerSleep.begin(due);
      }
      auto deadline = due == ~0ull ? plat::clock::Deadline::Never() : plat::clock::Deadline::At(due);
      // Waits without the card's lock, so the host and the air can work meanwhile. The event cuts
      // the wait short when an earlier time becomes due or the timer is to stop.
      plat::clock::WaitUntil(1, &wake, deadline);
      {
        CardLock lock(*st);
        st->timerSleep.end();
      }
      // Harmless after an early wake, as Service checks each due time itself; the loop then works
      // out a new deadline.
      self->Service();
    }
  });
}

// Has to cover each time that Service acts on, or the thread would sleep past it. All ones means
// nothing is due and the thread waits for its event alone.
ULONGLONG RadioCard::State::timerDue() const {
  ULONGLONG due = ~0ull;
  if (boot == BootState::Running) due = std::min(nextStats, sleepDue());
  for (auto& d : delayed) due = std::min(due, d.due);
  if (boot == BootState::Running && associationPending) due = std::min(due, associationDue);
  if (boot == BootState::Running) due = std::min(due, rejoinDue);
  return due;
}

void RadioCard::StopTimer() {
  std::thread t;
  HANDLE wake;
  {
    CardLock lock(*s_);
    // Makes a second call, or a call with no timer started, do nothing.
    if (!s_->timer.joinable()) return;
    s_->timerStop = true;
    SetEvent(s_->timerWake);
    // Moved out so that the join can happen without the lock: the thread needs the lock to see
    // timerStop, and joining while holding it would hang.
    t = std::move(s_->timer);
    wake = s_->timerWake;
  }
  t.join();
  CloseHandle(wake);
  CardLock lock(*s_);
  s_->timerWake = nullptr;
}

// ---- Fault hooks ----

void RadioCard::WithholdAck(int record) {
  CardLock lock(*s_);
  s_->withholdAck = record;
}

void RadioCard::SetNeverReady(bool on) {
  CardLock lock(*s_);
  s_->neverReady = on;
}

void RadioCard::FaultNextReply(ReplyFault fault, uint32_t oid, uint32_t delayMs) {
  CardLock lock(*s_);
  // There is one fault slot, so a second call replaces a fault that has not caught its reply yet.
  s_->replyFault.armed = true;
  s_->replyFault.fault = fault;
  s_->replyFault.oid = oid;
  s_->replyFault.delayMs = delayMs;
}

void RadioCard::RaiseIdentity(uint32_t bits) {
  CardLock lock(*s_);
  if (!s_->gone) s_->raise(bits);
}

void RadioCard::SetGone(bool gone) {
  CardLock lock(*s_);
  s_->gone = gone;
  // Identity and enable bits are kept while the card is gone, so bringing it back can raise the
  // line again.
  s_->updateLine();
}

void RadioCard::RequestSleep() {
  CardLock lock(*s_);
  // Unlike the idle check in Service, this asks whatever the power mode, the boot state or the
  // traffic.
  if (s_->gone || s_->asleep) return;
  s_->sleepRequested = true;
  s_->raise(INT_IDENT_SLEEP_REQUEST);
}

void RadioCard::SendTrap(uint32_t oid, std::vector<uint8_t> data) {
  CardLock lock(*s_);
  s_->queueTrap(oid, std::move(data));
  s_->deliver();
}

void RadioCard::RefuseValue(uint32_t oid, bool on) {
  CardLock lock(*s_);
  if (on)
    s_->refused.insert(oid);
  else
    s_->refused.erase(oid);
}

void RadioCard::SetPciReadLimit(ULONG bytes) {
  CardLock lock(*s_);
  s_->pciLimit = std::min<ULONG>(bytes, 256);
}

// ---- Events of the air ----

void RadioCard::SetRadioSwitch(bool off) {
  CardLock lock(*s_);
  s_->switchRadio(off);
  s_->deliver();
}
void RadioCard::Deauthenticate(uint16_t reason) {
  CardLock lock(*s_);
  s_->deauthenticate(reason);
  s_->deliver();
}
void RadioCard::MicFailure(bool groupKey) {
  CardLock lock(*s_);
  s_->micFailure(groupKey);
  s_->deliver();
}
void RadioCard::PmkidCandidates(const std::vector<std::pair<std::array<uint8_t, 6>, bool>>& candidates) {
  CardLock lock(*s_);
  s_->pmkidCandidates(candidates);
  s_->deliver();
}
void RadioCard::SetNetworkTime(uint32_t seconds) {
  CardLock lock(*s_);
  s_->networkTime = seconds;
  // Stored together with the clock reading, so that the time elapsed since then can be added
  // later.
  s_->networkTimeAtMs = plat::clock::NowMs();
}
void RadioCard::Reassociate() {
  CardLock lock(*s_);
  s_->reassociate();
  s_->deliver();
}

// ---- What tests look at ----

BootState RadioCard::bootState() {
  CardLock lock(*s_);
  return s_->boot;
}
std::string RadioCard::lastError() {
  CardLock lock(*s_);
  return s_->lastError;
}
bool RadioCard::asleep() {
  CardLock lock(*s_);
  return s_->asleep;
}
bool RadioCard::interruptLine() {
  CardLock lock(*s_);
  return s_->line;
}
bool RadioCard::associated() {
  CardLock lock(*s_);
  return s_->joined.has_value();
}
CardCounters RadioCard::counters() {
  CardLock lock(*s_);
  return s_->counters;
}
uint16_t RadioCard::pciCommand() {
  CardLock lock(*s_);
  return LoadLe16(s_->pci + PCI_COMMAND_OFFSET);
}
std::vector<uint8_t> RadioCard::pciConfig() {
  CardLock lock(*s_);
  return std::vector<uint8_t>(s_->pci, s_->pci + 256);
}
std::vector<uint8_t> RadioCard::memory(uint32_t address, uint32_t length) {
  CardLock lock(*s_);
  // Comparing the length with what is left after address avoids a sum that could wrap.
  if (address < RADIO_MEMORY_BASE || address - RADIO_MEMORY_BASE > RADIO_MEMORY_SIZE ||
      length > RADIO_MEMORY_BASE + RADIO_MEMORY_SIZE - address)
    return {};
  // Picks up bytes the host has put in its window but the card has not copied yet.
  s_->syncWindowOut();
  auto at = s_->mem.begin() + (address - RADIO_MEMORY_BASE);
  return std::vector<uint8_t>(at, at + length);
}
void RadioCard::writeMemory(uint32_t address, const std::vector<uint8_t>& bytes) {
  CardLock lock(*s_);
  if (address < RADIO_MEMORY_BASE || address - RADIO_MEMORY_BASE > RADIO_MEMORY_SIZE ||
      bytes.size() > RADIO_MEMORY_BASE + RADIO_MEMORY_SIZE - address)
    return;
  std::copy(bytes.begin(), bytes.end(), s_->mem.begin() + (address - RADIO_MEMORY_BASE));
  // Shows the new bytes in the host's view; otherwise the next syncWindowOut would put the old
  // window contents back over them.
  s_->syncWindowIn();
}
std::vector<RadioCard::SetRecord> RadioCard::takeSets() {
  CardLock lock(*s_);
  std::vector<SetRecord> sets(std::make_move_iterator(s_->setLog.begin()), std::make_move_iterator(s_->setLog.end()));
  s_->setLog.clear();
  return sets;
}
StationKeys RadioCard::stationKeys() {
  CardLock lock(*s_);
  return s_->keys;
}
std::vector<uint8_t> RadioCard::storedValue(uint32_t oid) {
  CardLock lock(*s_);
  auto it = s_->stored.find(oid);
  return it == s_->stored.end() ? std::vector<uint8_t>{} : it->second;
}
std::vector<ReceivedRequest> RadioCard::receivedRequests() {
  CardLock lock(*s_);
  return {s_->received.begin(), s_->received.end()};
}
void RadioCard::ClearReceivedRequests() {
  CardLock lock(*s_);
  s_->received.clear();
}
size_t RadioCard::heldMessages() {
  CardLock lock(*s_);
  // Replies held by a delay fault count too, while waiting data frames do not.
  return s_->mgmtOut.size() + s_->delayed.size();
}
Air& RadioCard::air() { return *s_->air; }

}  // namespace plat::card
