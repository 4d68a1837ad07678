/*
 * Plays the bus for the card under test: it hands out shared memory, turns bus addresses back into
 * host pointers and records what the interrupt line does. A block from allocate() stays valid
 * until free() erases it and moves the generation on, which tells the card to drop pointers it
 * kept. The block list is guarded by a mutex. BusHost forwards register and configuration calls
 * straight to the card.
 */
#include "fake_bus.h"

#include <cstring>

#include "plat/byteorder.h"

namespace cardtest {

using plat::card::kRadioMemoryStart;

// ---- FakeBus ----

FakeBus::FakeBus() = default;

void FakeBus::SetInterruptLine(bool raised) {
  if (raised) ++raises;
  line = raised;
}

void* FakeBus::ResolveBusAddress(ULONG busAddress, ULONG length) {
  ++resolves;
  std::lock_guard<std::mutex> lock(mu_);
  // The whole range must lie in one block. The sums are 64-bit so that a range near the top of the
  // address space cannot wrap and seem to fit.
  for (auto& b : blocks_)
    if (busAddress >= b.bus && uint64_t(busAddress) + length <= uint64_t(b.bus) + b.length)
      return b.host.get() + (busAddress - b.bus);
  return nullptr;
}

void FakeBus::free(ULONG busAddress) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
    if (busAddress >= it->bus && busAddress - it->bus < it->length) {
      blocks_.erase(it);
      ++generation;
      return;
    }
}

void* FakeBus::MappedView(ULONGLONG physicalAddress, ULONG length) {
  if (physicalAddress == kRadioMemoryStart + REG_DATA_WINDOW && length <= RADIO_WINDOW_SIZE) return window;
  return nullptr;
}

uint8_t* FakeBus::allocate(ULONG length, ULONG* busAddress) {
  std::lock_guard<std::mutex> lock(mu_);
  Block b{next_, length, std::make_unique<uint8_t[]>(length)};
  std::memset(b.host.get(), 0, length);
  // Rounds up to whole 4096-byte pages, so 1 byte takes 4096 and 4097 take 8192.
  next_ += (length + 4095) / 4096 * 4096;
  *busAddress = b.bus;
  blocks_.push_back(std::move(b));
  return blocks_.back().host.get();
}

// ---- BusHost ----

ULONG BusHost::read(ULONG offset) { return card_.ReadRegister(kRadioMemoryStart + offset, 4); }
void BusHost::write(ULONG offset, ULONG value) { card_.WriteRegister(kRadioMemoryStart + offset, 4, value); }
uint8_t* BusHost::window() { return bus_.window; }
uint8_t* BusHost::allocate(ULONG length, ULONG* busAddress) { return bus_.allocate(length, busAddress); }
ULONG BusHost::pciRead(ULONG offset, void* buffer, ULONG length) { return card_.ReadPciConfig(offset, buffer, length); }
ULONG BusHost::pciWrite(ULONG offset, const void* buffer, ULONG length) {
  return card_.WritePciConfig(offset, buffer, length);
}

}  // namespace cardtest
