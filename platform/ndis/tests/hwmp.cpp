/*
 * Drives a test card through the NDIS miniport interface and notes what it saw in the shared
 * HwState, where a test can read it. hwEntry registers the handlers; hwInitialize then maps the
 * card, downloads its firmware, starts it and waits for its first interrupt. An interrupt runs
 * hwIsr, which masks the card, then hwHandleInterrupt, which acknowledges the cause and does the
 * work; hwEnableInterrupt unmasks again. g_hw must point at a state object before the adapter
 * starts, because the register helper, the timer functions and the one-shot calls go through it.
 */
#include "hwmp.h"

#include <cstring>

#include "plat/byteorder.h"
#include "plat/ceddk.h"
#include "plat/testmp.h"
#include "testcard.h"

namespace ndistest {

HwState* g_hw = nullptr;

namespace {

constexpr ULONG kTag = 0x6D707748;  // "Hwpm"
constexpr ULONG kSetInterruptMask = 0xFF000020u;

// Turns a byte offset into a pointer to a 32-bit register. Usable only once hwInitialize has
// stored the mapping, and until hwHalt unmaps it.
volatile ULONG* reg(ULONG offset) { return reinterpret_cast<volatile ULONG*>(g_hw->registers + offset); }

VOID onTick(PVOID, PVOID, PVOID, PVOID) { ++g_hw->ticks; }
VOID onOneShot(PVOID, PVOID, PVOID, PVOID) { ++g_hw->oneShots; }
VOID onResetDone(PVOID, PVOID, PVOID, PVOID) { NdisMResetComplete(g_hw->handle, NDIS_STATUS_SUCCESS, FALSE); }

// Called through NdisMSynchronizeWithInterrupt from hwSet, so this write cannot fall between
// hwIsr's read of the mask and its own write. context points at a local of hwSet, valid because
// that call is synchronous.
BOOLEAN writeMask(PVOID context) {
  WRITE_REGISTER_ULONG(reg(kRegIntEnable), *static_cast<ULONG*>(context));
  return TRUE;
}

// Sends the firmware file to the card through its window, 64 bytes a record.
NDIS_STATUS download(const BYTE* image, UINT length) {
  // Each record goes through the same window, so the base moves first: 150 bytes give records of
  // 64, 64 and 22 at 0x80000, 0x80040 and 0x80080. An empty image sends nothing and counts as
  // success.
  for (UINT off = 0; off < length; off += 64) {
    ULONG piece = std::min<UINT>(64, length - off);
    WRITE_REGISTER_ULONG(reg(kRegWindowBase), 0x80000 + off);
    NdisStallExecution(10);
    NdisMoveMemory(g_hw->registers + kWindowOffset, &piece, 4);
    NdisMoveMemory(g_hw->registers + kWindowOffset + 4, image + off, piece);
    WRITE_REGISTER_ULONG(reg(kRegDoorbell), kDoorbellDownload);
    bool acked = false;
    for (int poll = 0; poll < 1000 && !acked; ++poll) {
      NdisStallExecution(1);
      // Polled because interrupts are still masked at this stage. Clearing the acknowledge bit
      // matters: left set, it would pass for the answer to the next record. After 1000 polls of 1
      // us the download gives up.
      if (READ_REGISTER_ULONG(reg(kRegIntIdent)) & kIdentDownloadAck) {
        WRITE_REGISTER_ULONG(reg(kRegIntAck), kIdentDownloadAck);
        acked = true;
      }
    }
    if (!acked) return NDIS_STATUS_FAILURE;
  }
  return NDIS_STATUS_SUCCESS;
}

// Returns an empty name when the configuration cannot be opened or the value is absent or not a
// string. The name is copied before the close, because the parameter belongs to the configuration
// handle; Length counts bytes, hence the halving.
std::u16string readFirmwareName(NDIS_HANDLE configContext) {
  NDIS_STATUS status;
  NDIS_HANDLE config;
  NdisOpenConfiguration(&status, &config, configContext);
  if (status != NDIS_STATUS_SUCCESS) return {};
  NDIS_STRING keyword = NDIS_STRING_CONST("FirmwareFile");
  PNDIS_CONFIGURATION_PARAMETER p = nullptr;
  NdisReadConfiguration(&status, &p, config, &keyword, NdisParameterString);
  std::u16string name;
  if (status == NDIS_STATUS_SUCCESS && p->ParameterType == NdisParameterString)
    name.assign(p->ParameterData.StringData.Buffer, p->ParameterData.StringData.Length / 2);
  NdisCloseConfiguration(config);
  return name;
}

NDIS_STATUS hwInitialize(PNDIS_STATUS openError, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                         NDIS_HANDLE configContext) {
  *openError = NDIS_STATUS_SUCCESS;
  const UINT index = plat::ndis::testmp::FindMedium(media, count, NdisMedium802_3);
  if (index == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  HwState* hw = g_hw;
  hw->handle = handle;
  NdisMSetAttributesEx(handle, hw, 0, NDIS_ATTRIBUTE_BUS_MASTER | NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePci);
  std::u16string firmwareName = readFirmwareName(configContext);

  // Resources: asked with no room first for the size.
  NDIS_STATUS status;
  UINT size = 0;
  NdisMQueryAdapterResources(&status, configContext, nullptr, &size);
  if (status != NDIS_STATUS_RESOURCES) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  PVOID block;
  if (NdisAllocateMemoryWithTag(&block, size, kTag) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
  auto* list = static_cast<PNDIS_RESOURCE_LIST>(block);
  NdisMQueryAdapterResources(&status, configContext, list, &size);
  ULONG vector = 0, level = 0, port = 0, ports = 0;
  NDIS_PHYSICAL_ADDRESS memory{};
  ULONG memoryLength = 0;
  // The status of the second query guards the loop, so a failed query leaves the values at zero
  // and ends in the conflict return below. If a type occurs twice, the last descriptor wins.
  for (ULONG i = 0; status == NDIS_STATUS_SUCCESS && i < list->Count; ++i) {
    const auto& d = list->PartialDescriptors[i];
    if (d.Type == CmResourceTypeInterrupt) {
      vector = d.u.Interrupt.Vector;
      level = d.u.Interrupt.Level;
    } else if (d.Type == CmResourceTypeMemory) {
      memory = d.u.Memory.Start;
      memoryLength = d.u.Memory.Length;
    } else if (d.Type == CmResourceTypePort) {
      port = d.u.Port.Start.LowPart;
      ports = d.u.Port.Length;
    }
  }
  NdisFreeMemory(block, size, 0);
  if (memoryLength == 0 || vector == 0) return NDIS_STATUS_RESOURCE_CONFLICT;

  PVOID mapped = nullptr;
  if (NdisMMapIoSpace(&mapped, handle, memory, memoryLength) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
  hw->registers = static_cast<PUCHAR>(mapped);
  PVOID portBase = nullptr;
  if (NdisMRegisterIoPortRange(&portBase, handle, port, ports) != NDIS_STATUS_SUCCESS) return NDIS_STATUS_RESOURCES;
  hw->ports = static_cast<PUCHAR>(portBase);
  hw->portValue = READ_PORT_UCHAR(hw->ports);
  WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(hw->ports + 2), 0xBEEF);
  NdisRawWritePortUlong(reinterpret_cast<ULONG_PTR>(hw->ports + 4), 0x12345678);

  // PCI: make the card a bus master.
  BYTE config[256];
  if (NdisReadPciSlotInformation(handle, 0, 0, config, sizeof(config)) != sizeof(config))
    return NDIS_STATUS_ADAPTER_NOT_FOUND;
  // Offset 4 is the PCI command register and 0x4 its bus master bit. OR keeps the bits already
  // set, so 0x0003 becomes 0x0007; the read back records what the card then holds.
  USHORT command = static_cast<USHORT>(plat::LoadLe16(config + 4) | 0x4);
  NdisWritePciSlotInformation(handle, 0, 4, &command, 2);
  NdisReadPciSlotInformation(handle, 0, 4, &hw->pciCommand, 2);

  // Registers of every width.
  WRITE_REGISTER_ULONG(reg(kRegIntEnable), 0);
  WRITE_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(hw->registers + kRegScratch16), 0xABCD);
  hw->scratch16 = READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT*>(hw->registers + kRegScratch16));
  WRITE_REGISTER_UCHAR(hw->registers + kRegScratch8, 0x7E);
  hw->scratch8 = READ_REGISTER_UCHAR(hw->registers + kRegScratch8);

  if (NdisMAllocateMapRegisters(handle, 0, NDIS_DMA_32BITS, 1, 1514) != NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  NdisMAllocateSharedMemory(handle, 752, FALSE, &hw->shared, &hw->sharedBus);
  if (hw->shared == nullptr) return NDIS_STATUS_RESOURCES;
  // The card reaches memory by bus address, so it gets sharedBus and not the pointer the driver
  // reads through.
  WRITE_REGISTER_ULONG(reg(kRegCtrlBlock), NdisGetPhysicalAddressLow(hw->sharedBus));

  // Firmware from the device's file system.
  NDIS_STRING fileName{static_cast<USHORT>(firmwareName.size() * 2), static_cast<USHORT>(firmwareName.size() * 2),
                       firmwareName.data()};
  NDIS_HANDLE file;
  NDIS_PHYSICAL_ADDRESS highest = NDIS_PHYSICAL_ADDRESS_CONST(-1, -1);
  NdisOpenFile(&status, &file, &hw->firmwareLength, &fileName, highest);
  if (status != NDIS_STATUS_SUCCESS) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  PVOID image = nullptr;
  NdisMapFile(&status, &image, file);
  PVOID again = nullptr;
  NDIS_STATUS second;
  NdisMapFile(&second, &again, file);  // a mapped file cannot be mapped again
  if (status == NDIS_STATUS_SUCCESS && second == NDIS_STATUS_ALREADY_MAPPED)
    status = download(static_cast<BYTE*>(image), hw->firmwareLength);
  NdisUnmapFile(file);
  NdisCloseFile(file);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_ADAPTER_NOT_FOUND, 1, 0x1009);
    return NDIS_STATUS_ADAPTER_NOT_FOUND;
  }
  NdisWriteErrorLogEntry(handle, NDIS_ERROR_CODE_RECEIVE_SPACE_SMALL, 2, hw->firmwareLength, 0x4B56);

  // Interrupt, then start the card and wait for its ready interrupt.
  NdisInitializeEvent(&hw->ready);
  if (NdisMRegisterInterrupt(&hw->interrupt, handle, vector, level, TRUE, TRUE, NdisInterruptLevelSensitive) !=
      NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  WRITE_REGISTER_ULONG(reg(kRegIntEnable), 0xFFFF);
  WRITE_REGISTER_ULONG(reg(kRegDoorbell), kDoorbellStart);
  if (!NdisWaitEvent(&hw->ready, 2000)) return NDIS_STATUS_ADAPTER_NOT_FOUND;

  NdisMInitializeTimer(&hw->tick, handle, onTick, hw);
  NdisMInitializeTimer(&hw->oneShot, handle, onOneShot, hw);
  NdisMInitializeTimer(&hw->resetTimer, handle, onResetDone, hw);
  NdisMSetPeriodicTimer(&hw->tick, 1000);
  *selected = index;
  return NDIS_STATUS_SUCCESS;
}

// Undoes hwInitialize. Timers and the interrupt are stopped before the memory and mappings they
// use are released, and the mask is written while the registers are still mapped.
VOID hwHalt(NDIS_HANDLE context) {
  HwState* hw = static_cast<HwState*>(context);
  BOOLEAN cancelled;
  NdisMCancelTimer(&hw->tick, &cancelled);
  NdisMCancelTimer(&hw->oneShot, &cancelled);
  NdisMCancelTimer(&hw->resetTimer, &cancelled);
  WRITE_REGISTER_ULONG(reg(kRegIntEnable), 0);
  NdisMDeregisterInterrupt(&hw->interrupt);
  NdisFreeEvent(&hw->ready);
  if (!hw->leakOnHalt) {
    // Size and cache flag have to match the allocation in hwInitialize. The mapping and the port
    // range are released by the card's constants, not by the lengths from the resource list, so
    // the two must agree.
    NdisMFreeSharedMemory(hw->handle, 752, FALSE, hw->shared, hw->sharedBus);
    NdisMUnmapIoSpace(hw->handle, hw->registers, kCardMemoryLength);
    NdisMDeregisterIoPortRange(hw->handle, kCardPort, kCardPortCount, hw->ports);
    NdisMFreeMapRegisters(hw->handle);
  }
  hw->halted = true;
}

// Claims the interrupt only for a ready or update bit that is also enabled; with the mask at 0 the
// result is 0 and nothing is queued. Masking here keeps the level-sensitive line from firing again
// before hwHandleInterrupt has acknowledged the cause.
VOID hwIsr(PBOOLEAN recognized, PBOOLEAN queueDpc, NDIS_HANDLE context) {
  HwState* hw = static_cast<HwState*>(context);
  ++hw->isrCalls;
  *recognized = *queueDpc = FALSE;
  ULONG ident = READ_REGISTER_ULONG(reg(kRegIntIdent));
  ULONG enable = READ_REGISTER_ULONG(reg(kRegIntEnable));
  if (ident & kIdentUnexpected) {  // an identity the driver does not expect: report a hang
    hw->hang = true;
    WRITE_REGISTER_ULONG(reg(kRegIntAck), kIdentUnexpected);
    return;
  }
  if (ident & enable & (kIdentReady | kIdentUpdate)) {
    WRITE_REGISTER_ULONG(reg(kRegIntEnable), 0);
    *recognized = *queueDpc = TRUE;
  }
}

// Reads the causes afresh, since hwIsr passes none on, and acknowledges just the bits it read, so
// one raised later stays pending. inDeferred is up for the whole run so that hwReturnPacket can
// tell a return made during it.
VOID hwHandleInterrupt(NDIS_HANDLE context) {
  HwState* hw = static_cast<HwState*>(context);
  hw->inDeferred = true;
  ++hw->dpcCalls;
  ULONG ident = READ_REGISTER_ULONG(reg(kRegIntIdent)) & (kIdentReady | kIdentUpdate);
  WRITE_REGISTER_ULONG(reg(kRegIntAck), ident);
  if (ident & kIdentUpdate) ++hw->updates;
  if (ident & kIdentReady) {
    // Stored before the event is set, so the waiter released by it finds the value in place.
    hw->magicSeen = static_cast<volatile ULONG*>(hw->shared)[0];
    NdisSetEvent(&hw->ready);
  }
  if ((ident & kIdentUpdate) && hw->receivePool) {
    hw->deferredThread = std::this_thread::get_id();
    PNDIS_PACKET packet = nullptr;
    NDIS_STATUS s = NDIS_STATUS_FAILURE;
    // An exhausted pool drops the indication; the update has been counted already. After the
    // indication the packet is not touched here again: hwReturnPacket frees it.
    NdisAllocatePacket(&s, &packet, hw->receivePool);
    if (s == NDIS_STATUS_SUCCESS) {
      NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_SUCCESS);
      NdisMIndicateReceivePacket(hw->handle, &packet, 1);
    }
  }
  hw->inDeferred = false;
}

VOID hwReturnPacket(NDIS_HANDLE context, PNDIS_PACKET packet) {
  HwState* hw = static_cast<HwState*>(context);
  if (hw->inDeferred) ++hw->returnsInDeferred;
  hw->returnThread = std::this_thread::get_id();
  ++hw->returns;
  NdisFreePacket(packet);
}

VOID hwEnableInterrupt(NDIS_HANDLE context) {
  HwState* hw = static_cast<HwState*>(context);
  ++hw->enableCalls;
  WRITE_REGISTER_ULONG(reg(kRegIntEnable), 0xFFFF);
}

VOID hwDisableInterrupt(NDIS_HANDLE) { WRITE_REGISTER_ULONG(reg(kRegIntEnable), 0); }

BOOLEAN hwCheckForHang(NDIS_HANDLE context) { return static_cast<HwState*>(context)->hang ? TRUE : FALSE; }

// Clearing hang stops hwCheckForHang from asking for another reset. The reset stays open until
// onResetDone completes it 100 ms later.
NDIS_STATUS hwReset(PBOOLEAN addressingReset, NDIS_HANDLE context) {
  HwState* hw = static_cast<HwState*>(context);
  *addressingReset = TRUE;
  hw->hang = false;
  NdisMSetTimer(&hw->resetTimer, 100);  // the card needs a moment; the timer completes it
  return NDIS_STATUS_PENDING;
}

NDIS_STATUS hwQuery(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  *written = *needed = 0;
  if (oid != OID_GEN_VENDOR_DRIVER_VERSION) return NDIS_STATUS_NOT_SUPPORTED;
  if (length < 4) {
    *needed = 4;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  ULONG version = 0x00010002;
  NdisMoveMemory(buffer, &version, 4);
  *written = 4;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS hwSet(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG needed) {
  HwState* hw = static_cast<HwState*>(context);
  *read = *needed = 0;
  if (oid != kSetInterruptMask) return NDIS_STATUS_NOT_SUPPORTED;
  if (length != 4) return NDIS_STATUS_INVALID_LENGTH;
  ULONG mask;
  NdisMoveMemory(&mask, buffer, 4);
  NdisMSynchronizeWithInterrupt(&hw->interrupt, reinterpret_cast<PVOID>(writeMask), &mask);
  *read = 4;
  return NDIS_STATUS_SUCCESS;
}

// Nothing reaches the card: each packet is completed at once, in array order, and so goes back to
// its sender.
VOID hwSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
  HwState* hw = static_cast<HwState*>(context);
  for (UINT i = 0; i < count; ++i) NdisMSendComplete(hw->handle, packets[i], NDIS_STATUS_SUCCESS);
}

// Zeroing the table leaves the handlers not named here null. The version fields and the
// structure's size have to match, as registration receives both.
NDIS_STATUS hwEntry(PDRIVER_OBJECT object, PUNICODE_STRING path) {
  NDIS_HANDLE wrapper;
  NdisMInitializeWrapper(&wrapper, object, path, nullptr);
  NDIS51_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 1;
  c.CheckForHangHandler = hwCheckForHang;
  c.DisableInterruptHandler = hwDisableInterrupt;
  c.EnableInterruptHandler = hwEnableInterrupt;
  c.HaltHandler = hwHalt;
  c.HandleInterruptHandler = hwHandleInterrupt;
  c.InitializeHandler = hwInitialize;
  c.ISRHandler = hwIsr;
  c.QueryInformationHandler = hwQuery;
  c.ResetHandler = hwReset;
  c.ReturnPacketHandler = hwReturnPacket;
  c.SetInformationHandler = hwSet;
  c.SendPacketsHandler = hwSendPackets;
  return NdisMRegisterMiniport(wrapper, &c, sizeof(c));
}

}  // namespace

NDIS_STATUS LoadHardwareDriver() { return plat::ndis::LoadMiniportDriver(kHwDriver, hwEntry); }

void HwArmOneShot(UINT ms) { NdisMSetTimer(&g_hw->oneShot, ms); }

BOOLEAN HwCancelOneShot() {
  BOOLEAN cancelled = FALSE;
  NdisMCancelTimer(&g_hw->oneShot, &cancelled);
  return cancelled;
}

}  // namespace ndistest
