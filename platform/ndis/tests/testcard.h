// A small simulated card for the wrapper's hardware tests: a register block with a
// doorbell, interrupt identity, acknowledge and enable registers, a control-block address
// the card reaches by DMA, a 4-KB data window, a port range and PCI configuration space.
#pragma once

#include <mutex>
#include <vector>

#include "plat/ndis_host.h"

namespace ndistest {

// Register offsets from the memory resource's start.
enum : ULONG {
  kRegDoorbell = 0x00,
  kRegIntIdent = 0x10,
  kRegIntAck = 0x14,
  kRegIntEnable = 0x18,
  kRegCtrlBlock = 0x20,
  kRegWindowBase = 0x30,
  kRegScratch16 = 0x40,
  kRegScratch8 = 0x44,
  kWindowOffset = 0x1000,
  kWindowSize = 0x1000,
};
// Doorbell values and interrupt identity bits.
enum : ULONG {
  kDoorbellStart = 0x1,
  kDoorbellDownload = 0x2000,
  kIdentUpdate = 0x2,
  kIdentReady = 0x4,
  kIdentUnexpected = 0x80,
  kIdentDownloadAck = 0x2000,
};
constexpr ULONG kCardMemory = 0xFE000000u;
constexpr ULONG kCardMemoryLength = 0x2000;
constexpr ULONG kCardPort = 0x300;
constexpr ULONG kCardPortCount = 16;
constexpr ULONG kCardIrq = 10;
constexpr ULONG kDmaMagic = 0xC0FFEE01u;

class TestCard : public plat::ndis::CardModel {
 public:
  TestCard();

  void Attach(plat::ndis::CardBus* bus) override;
  void Detach() override;
  std::vector<CM_PARTIAL_RESOURCE_DESCRIPTOR> Resources() override;
  ULONG ReadRegister(ULONGLONG physicalAddress, UINT width) override;
  void WriteRegister(ULONGLONG physicalAddress, UINT width, ULONG value) override;
  ULONG ReadPort(ULONG port, UINT width) override;
  void WritePort(ULONG port, UINT width, ULONG value) override;
  ULONG ReadPciConfig(ULONG offset, void* buffer, ULONG length) override;
  ULONG WritePciConfig(ULONG offset, const void* buffer, ULONG length) override;

  // Raises identity bits (the interrupt line goes up when one is enabled).
  void Raise(ULONG bits);

  // What the card saw.
  struct Access {
    bool write;
    ULONG offset;
    UINT width;
    ULONG value;
  };
  std::vector<Access> accesses();
  std::vector<BYTE> firmware();  // bytes taken from the window at each download doorbell
  ULONG controlBlockBus();       // the control block's bus address the driver gave
  bool controlBlockReached();    // the card resolved it and wrote kDmaMagic into it
  std::vector<std::pair<ULONG, ULONG>> portWrites();
  BYTE pci(ULONG offset);
  bool attached();
  // The bus's answers, for tests of the wrapper's bus.
  void* resolve(ULONG busAddress, ULONG length);
  void* view(ULONGLONG physical, ULONG length);

 private:
  void updateLineLocked();
  std::mutex mu_;
  plat::ndis::CardBus* bus_ = nullptr;
  ULONG ident_ = 0, enable_ = 0, ctrl_ = 0, window_ = 0;
  ULONG scratch16_ = 0, scratch8_ = 0;
  bool line_ = false;
  bool reached_ = false;
  std::vector<Access> accesses_;
  std::vector<BYTE> firmware_;
  std::vector<std::pair<ULONG, ULONG>> portWrites_;
  BYTE config_[256] = {};
};

}  // namespace ndistest
