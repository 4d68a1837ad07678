// A host for the card's tests, written against the card's host interface (not against any
// driver): the bus a card is plugged into (shared memory with 32-bit bus addresses, the
// mapped data window, the interrupt line), and HostScript, the sequence a host runs over
// it (PCI configuration, reset, firmware download, start, rings, power-save handshake).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/radio_hostif.h"
#include "plat/radiocard.h"

namespace cardtest {

class FakeBus : public plat::ndis::CardBus {
 public:
  FakeBus();
  void SetInterruptLine(bool raised) override;
  void* ResolveBusAddress(ULONG busAddress, ULONG length) override;
  uint64_t SharedMemoryGeneration() override { return generation.load(); }
  void* MappedView(ULONGLONG physicalAddress, ULONG length) override;

  // Shared memory: host pointer and bus address.
  uint8_t* allocate(ULONG length, ULONG* busAddress);
  // Frees the block that holds busAddress, as a host frees shared memory (the generation
  // moves on).
  void free(ULONG busAddress);

  uint8_t window[RADIO_WINDOW_SIZE] = {};
  std::atomic<int> raises{0};
  std::atomic<bool> line{false};
  std::atomic<uint64_t> generation{0};  // moved on by free
  // Every ResolveBusAddress call.
  std::atomic<int> resolves{0};

 private:
  struct Block {
    ULONG bus;
    ULONG length;
    std::unique_ptr<uint8_t[]> host;
  };
  std::mutex mu_;
  std::vector<Block> blocks_;
  ULONG next_ = 0x00100000;
};

// What a host does to the card, step by step. Register access, the window, shared memory and
// configuration space come from the subclass.
class HostScript {
 public:
  virtual ~HostScript() = default;
  virtual ULONG read(ULONG offset) = 0;
  virtual void write(ULONG offset, ULONG value) = 0;
  virtual uint8_t* window() = 0;
  virtual uint8_t* allocate(ULONG length, ULONG* busAddress) = 0;
  virtual ULONG pciRead(ULONG offset, void* buffer, ULONG length) = 0;
  virtual ULONG pciWrite(ULONG offset, const void* buffer, ULONG length) = 0;

  // Reads configuration space (all 256 bytes or failure), sets bus mastering, cache line,
  // latency timer and clears the low half of the dword at 0x40.
  bool configurePci();
  // The plain reset (abort doorbell, reset pulse), then acknowledges whatever is pending.
  void reset();
  // Downloads an image record by record; false when a record is not acknowledged. tamper
  // may change a piece in the window after it was copied (record index, piece index).
  using Tamper = std::function<void(int record, uint32_t piece, uint8_t* window)>;
  bool download(const std::vector<uint8_t>& image, const Tamper& tamper = {});
  // Allocates the control block and the ring buffers, rings the start doorbell and waits
  // (polling) for the ready identity; then posts the receive buffers. With wait false it
  // returns after the start doorbell: the caller waits for the ready interrupt and calls
  // refill for both receive rings itself.
  bool start(bool wait = true);

  // Ring traffic. send* is false when the ring has no room.
  bool sendMessage(uint8_t op, uint32_t oid, const std::vector<uint8_t>& data, uint16_t tag = 0);
  bool sendRaw(const std::vector<uint8_t>& message);
  bool sendFrame(const std::vector<uint8_t>& frame);
  // Takes what the radio finished: received messages and frames (buffers posted again) and
  // freed transmit entries. Acknowledges the update identity.
  void collect();
  std::vector<std::vector<uint8_t>> messages;  // received management messages, in order
  std::vector<std::vector<uint8_t>> frames;    // received data frames
  // A request and its reply: sends, collects, and returns the first reply with that OID
  // (removed from `messages`), or an empty vector.
  std::vector<uint8_t> roundTrip(uint8_t op, uint32_t oid, const std::vector<uint8_t>& data, uint16_t tag = 0);
  // Sets the SSID and reads the BSSID after it, as a host does: the radio associates once it
  // has answered the request that follows the SSID. Returns the SSID's reply.
  std::vector<uint8_t> setSsid(const std::vector<uint8_t>& record);

  // Posts receive buffers on ring q up to its size.
  void refill(int q);
  // The doorbell as a careful host rings it: a sleeping radio is woken first and the doorbell
  // owed until it says it woke.
  void ring(ULONG value);
  // Handles WOKE_UP (rings what is owed) and SLEEP_REQUEST (permits sleep when allowed).
  void service(bool allowSleep);
  ULONG owed = 0;

  uint8_t* block = nullptr;
  ULONG blockBus = 0;
  uint32_t done[RING_COUNT] = {};
  uint32_t posted[RING_COUNT] = {};  // host index the host has written

 private:
  struct Buffer {
    uint8_t* host;
    ULONG bus;
  };
  std::vector<Buffer> buffers_[RING_COUNT];
  uint32_t hostIndex(int q);
  uint32_t radioIndex(int q);
  void put(int q, const Buffer& b, uint16_t length);
};

// HostScript over a FakeBus and a card, with register calls straight into the card.
class BusHost : public HostScript {
 public:
  BusHost(plat::card::RadioCard& card, FakeBus& bus) : card_(card), bus_(bus) {}
  ULONG read(ULONG offset) override;
  void write(ULONG offset, ULONG value) override;
  uint8_t* window() override;
  uint8_t* allocate(ULONG length, ULONG* busAddress) override;
  ULONG pciRead(ULONG offset, void* buffer, ULONG length) override;
  ULONG pciWrite(ULONG offset, const void* buffer, ULONG length) override;

 private:
  plat::card::RadioCard& card_;
  FakeBus& bus_;
};

// A message's parts.
struct Parsed {
  uint8_t version = 0, op = 0;
  uint32_t oid = 0;
  uint16_t tag = 0;
  uint32_t length = 0;
  std::vector<uint8_t> data;
};
Parsed Parse(const std::vector<uint8_t>& message);
std::vector<uint8_t> Word(uint32_t v);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace cardtest
