/*
 * Simulates a network card in memory so that driver code can run against it: register writes
 * change its state, and doorbell writes make it read its window or mark the control block through
 * the attached bus. Each register write and each Raise ends by working out the interrupt line
 * again from the identity and enable bits. One mutex guards the shared state and is held during
 * calls to the bus; it is not recursive, so a bus call must not come back into a locking method on
 * the same thread.
 */
#include "testcard.h"

#include <cstring>

namespace ndistest {

TestCard::TestCard() {
  // Vendor 0x1260, device 0x3890, command 0, class network (0x02), header type 0.
  config_[0] = 0x60;
  config_[1] = 0x12;
  config_[2] = 0x90;
  config_[3] = 0x38;
  config_[0x0B] = 0x02;
  config_[0x42] = 0x12;
  config_[0x43] = 0x34;
}

void TestCard::Attach(plat::ndis::CardBus* bus) {
  std::lock_guard<std::mutex> lock(mu_);
  bus_ = bus;
}

void TestCard::Detach() {
  std::lock_guard<std::mutex> lock(mu_);
  bus_ = nullptr;
}

bool TestCard::attached() {
  std::lock_guard<std::mutex> lock(mu_);
  return bus_ != nullptr;
}

void* TestCard::resolve(ULONG busAddress, ULONG length) {
  std::lock_guard<std::mutex> lock(mu_);
  return bus_ ? bus_->ResolveBusAddress(busAddress, length) : nullptr;
}

void* TestCard::view(ULONGLONG physical, ULONG length) {
  std::lock_guard<std::mutex> lock(mu_);
  return bus_ ? bus_->MappedView(physical, length) : nullptr;
}

std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> TestCard::Resources() {
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> v(3);
  v[0].Type = CmResourceTypeInterrupt;
  v[0].ShareDisposition = CmResourceShareShared;
  v[0].Flags = CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE;
  v[0].u.Interrupt.Level = kCardIrq;
  v[0].u.Interrupt.Vector = kCardIrq;
  v[1].Type = CmResourceTypeMemory;
  v[1].u.Memory.Start.QuadPart = kCardMemory;
  v[1].u.Memory.Length = kCardMemoryLength;
  v[2].Type = CmResourceTypePort;
  v[2].Flags = CM_RESOURCE_PORT_IO;
  v[2].u.Port.Start.QuadPart = kCardPort;
  v[2].u.Port.Length = kCardPortCount;
  return v;
}

// The caller holds mu_. A drop is signalled only on the change from high to low: with ident_ and
// enable_ both 0x4, acknowledging 0x4 lowers the line once, and later writes do not repeat it.
void TestCard::updateLineLocked() {
  bool high = (ident_ & enable_) != 0;
  if (bus_ && high) bus_->SetInterruptLine(true);  // every raise counts
  if (bus_ && !high && line_) bus_->SetInterruptLine(false);
  line_ = high;
}

void TestCard::Raise(ULONG bits) {
  std::lock_guard<std::mutex> lock(mu_);
  ident_ |= bits;
  updateLineLocked();
}

ULONG TestCard::ReadRegister(ULONGLONG physicalAddress, UINT width) {
  std::lock_guard<std::mutex> lock(mu_);
  ULONG offset = static_cast<ULONG>(physicalAddress - kCardMemory);
  // Offsets without a case, the doorbell and acknowledge registers among them, read as all ones
  // and are still logged.
  ULONG value = 0xFFFFFFFFu;
  switch (offset) {
    case kRegIntIdent:
      value = ident_;
      break;
    case kRegIntEnable:
      value = enable_;
      break;
    case kRegCtrlBlock:
      value = ctrl_;
      break;
    case kRegWindowBase:
      value = window_;
      break;
    case kRegScratch16:
      value = scratch16_;
      break;
    case kRegScratch8:
      value = scratch8_;
      break;
  }
  accesses_.push_back({false, offset, width, value});
  return value;
}

void TestCard::WriteRegister(ULONGLONG physicalAddress, UINT width, ULONG value) {
  std::lock_guard<std::mutex> lock(mu_);
  ULONG offset = static_cast<ULONG>(physicalAddress - kCardMemory);
  accesses_.push_back({true, offset, width, value});
  switch (offset) {
    case kRegDoorbell:
      // The two doorbell bits are tested apart, so a value of 0x2001 downloads first and then
      // starts.
      if (value & kDoorbellDownload) {
        // The card reads the record the driver copied into the window.
        auto* window = static_cast<BYTE*>(bus_ ? bus_->MappedView(kCardMemory + kWindowOffset, kWindowSize) : nullptr);
        ULONG length = 0;
        if (window) {
          std::memcpy(&length, window, 4);
          // The first 4 bytes give the length, so a record holds at most 0x1000 - 4 = 4092 bytes.
          // A longer one is not stored; records add up in firmware_ across downloads.
          if (length <= kWindowSize - 4) firmware_.insert(firmware_.end(), window + 4, window + 4 + length);
        }
        ident_ |= kIdentDownloadAck;  // polled, not enabled as an interrupt
      }
      if (value & kDoorbellStart) {
        // The card fetches its control block by DMA and marks it, then says it is ready.
        auto* block = static_cast<ULONG*>(bus_ ? bus_->ResolveBusAddress(ctrl_, 16) : nullptr);
        // Ready is set even when the address does not resolve, so reached_ is what tells whether
        // the block was marked.
        if (block) {
          block[0] = kDmaMagic;
          reached_ = true;
        }
        ident_ |= kIdentReady;
      }
      break;
    case kRegIntAck:
      // Writing a 1 clears that bit: 0x2004 acknowledged with 0x4 leaves 0x2000.
      ident_ &= ~value;
      break;
    case kRegIntEnable:
      enable_ = value;
      break;
    case kRegCtrlBlock:
      ctrl_ = value;
      break;
    case kRegWindowBase:
      window_ = value;
      break;
    case kRegScratch16:
      scratch16_ = value & 0xFFFF;
      break;
    case kRegScratch8:
      scratch8_ = value & 0xFF;
      break;
  }
  updateLineLocked();
}

ULONG TestCard::ReadPort(ULONG port, UINT width) {
  (void)width;
  return port == kCardPort ? 0x5A : 0;
}

void TestCard::WritePort(ULONG port, UINT width, ULONG value) {
  (void)width;
  std::lock_guard<std::mutex> lock(mu_);
  portWrites_.emplace_back(port, value);
}

ULONG TestCard::ReadPciConfig(ULONG offset, void* buffer, ULONG length) {
  std::lock_guard<std::mutex> lock(mu_);
  if (offset >= sizeof(config_)) return 0;
  // Cut at the end of the space: offset 254 with length 4 gives 2 bytes.
  ULONG n = std::min<ULONG>(length, sizeof(config_) - offset);
  std::memcpy(buffer, config_ + offset, n);
  return n;
}

ULONG TestCard::WritePciConfig(ULONG offset, const void* buffer, ULONG length) {
  std::lock_guard<std::mutex> lock(mu_);
  if (offset >= sizeof(config_)) return 0;
  ULONG n = std::min<ULONG>(length, sizeof(config_) - offset);
  // Skipped identifier bytes still count in the result: 4 bytes written at offset 2 change only
  // bytes 4 and 5, yet return 4.
  for (ULONG i = 0; i < n; ++i)
    if (offset + i >= 4) config_[offset + i] = static_cast<const BYTE*>(buffer)[i];  // identifiers are read-only
  return n;
}

// Returns a copy taken under the lock, so a test can read it while the driver goes on.
std::vector<TestCard::Access> TestCard::accesses() {
  std::lock_guard<std::mutex> lock(mu_);
  return accesses_;
}

std::vector<BYTE> TestCard::firmware() {
  std::lock_guard<std::mutex> lock(mu_);
  return firmware_;
}

ULONG TestCard::controlBlockBus() {
  std::lock_guard<std::mutex> lock(mu_);
  return ctrl_;
}

bool TestCard::controlBlockReached() {
  std::lock_guard<std::mutex> lock(mu_);
  return reached_;
}

std::vector<std::pair<ULONG, ULONG>> TestCard::portWrites() {
  std::lock_guard<std::mutex> lock(mu_);
  return portWrites_;
}

BYTE TestCard::pci(ULONG offset) {
  std::lock_guard<std::mutex> lock(mu_);
  return config_[offset];
}

}  // namespace ndistest
