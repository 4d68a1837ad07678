// A test miniport written against the radio card's host interface (not the radio's driver),
// built as a loadable module as the device host loads a card's miniport. It maps the card's
// memory, registers the interrupt, configures PCI, downloads the built-in image, waits for
// the ready interrupt, asks the radio for its address through the rings and answers it for
// OID_802_3_CURRENT_ADDRESS. With the configuration value TestSsid it then asks the radio to
// join that network.
#include <atomic>
#include <mutex>

#include "fake_bus.h"
#include "plat/ceddk.h"
#include "plat/ndis.h"
#include "plat/radiofw.h"
#include "plat/testmp.h"

namespace {

// Gives the shared host script its access to the card through NDIS calls, so the same ring and
// download logic runs here as in the direct tests. It keeps the register pointer without owning
// it: the mapping has to outlive this object's use and is undone by release().
class NdisHost : public cardtest::HostScript {
 public:
  NdisHost(NDIS_HANDLE handle, PUCHAR registers) : handle_(handle), registers_(registers) {}
  ULONG read(ULONG offset) override {
    return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(registers_ + offset));
  }
  void write(ULONG offset, ULONG value) override {
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(registers_ + offset), value);
  }
  uint8_t* window() override { return registers_ + REG_DATA_WINDOW; }
  uint8_t* allocate(ULONG length, ULONG* busAddress) override {
    PVOID va = nullptr;
    NDIS_PHYSICAL_ADDRESS pa{};
    NdisMAllocateSharedMemory(handle_, length, FALSE, &va, &pa);
    if (!va) return nullptr;
    // All three values are kept because NDIS wants the same length and both addresses back when
    // the memory is freed.
    blocks_.push_back({va, pa, length});
    *busAddress = NdisGetPhysicalAddressLow(pa);
    return static_cast<uint8_t*>(va);
  }
  ULONG pciRead(ULONG offset, void* buffer, ULONG length) override {
    return NdisReadPciSlotInformation(handle_, 0, offset, buffer, length);
  }
  ULONG pciWrite(ULONG offset, const void* buffer, ULONG length) override {
    return NdisWritePciSlotInformation(handle_, 0, offset, const_cast<void*>(buffer), length);
  }
  void freeAll() {
    for (auto& b : blocks_) NdisMFreeSharedMemory(handle_, b.length, FALSE, b.va, b.pa);
    // Emptying the list makes a second call harmless, and the null block leaves the script no
    // pointer into freed memory.
    blocks_.clear();
    block = nullptr;
  }

 private:
  struct Block {
    PVOID va;
    NDIS_PHYSICAL_ADDRESS pa;
    ULONG length;
  };
  NDIS_HANDLE handle_;
  PUCHAR registers_;
  std::vector<Block> blocks_;
};

// One per adapter, handed to NDIS as the context of every handler. Initialisation sleeps on the
// two events, which the deferred handler sets: ready for the card's start, reply once messages
// have been collected. The interrupt routine does not take the mutex, so the counters are atomic.
struct Miniport {
  NDIS_HANDLE handle = nullptr;
  NDIS_MINIPORT_INTERRUPT interrupt{};
  bool interruptRegistered = false;
  PUCHAR registers = nullptr;
  NDIS_EVENT ready{}, reply{};
  std::mutex mu;  // the host script between the deferred handler and initialisation
  std::unique_ptr<NdisHost> host;
  std::vector<uint8_t> mac;
  std::atomic<int> isrs{0}, dpcs{0};
};

// Gives back everything and frees the miniport's state.
void release(Miniport* mp) {
  // The interrupt goes first, masked on the card and then deregistered, because its handlers use
  // the registers and the host script. Only afterwards are the shared memory and the mapping given
  // back.
  if (mp->interruptRegistered) {
    WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mp->registers + REG_INT_ENABLE), 0);
    NdisMDeregisterInterrupt(&mp->interrupt);
    mp->interruptRegistered = false;
  }
  if (mp->host) mp->host->freeAll();
  if (mp->registers) NdisMUnmapIoSpace(mp->handle, mp->registers, RADIO_MEMORY_RANGE);
  mp->registers = nullptr;
  NdisFreeEvent(&mp->ready);
  NdisFreeEvent(&mp->reply);
  delete mp;
}

// The network named by the configuration value TestSsid (none: nothing is joined).
void joinConfiguredNetwork(Miniport* mp, NDIS_HANDLE configContext) {
  NDIS_STATUS status;
  NDIS_HANDLE config = nullptr;
  NdisOpenConfiguration(&status, &config, configContext);
  if (status != NDIS_STATUS_SUCCESS) return;
  NDIS_STRING name;
  NdisInitUnicodeString(&name, u"TestSsid");
  PNDIS_CONFIGURATION_PARAMETER value = nullptr;
  NdisReadConfiguration(&status, &value, config, &name, NdisParameterString);
  std::vector<uint8_t> record(DOT11_SSID_RECORD_SIZE, 0);
  if (status == NDIS_STATUS_SUCCESS && value->ParameterType == NdisParameterString) {
    const NDIS_STRING& text = value->ParameterData.StringData;
    // Length is in bytes of UTF-16, so it is halved, and 32 is the longest SSID that 802.11
    // allows. A name of 11 letters has Length 22 and gives 11.
    size_t length = std::min<size_t>(text.Length / 2, 32);
    record[0] = uint8_t(length);
    // Only the low byte of each character is kept, which is enough for ASCII names.
    for (size_t i = 0; i < length; ++i) record[1 + i] = uint8_t(text.Buffer[i]);
  }
  // The text belongs to the open configuration, so it has been copied into the record before this.
  NdisCloseConfiguration(config);
  if (record[0] == 0) return;
  std::lock_guard<std::mutex> lock(mp->mu);
  mp->host->sendMessage(MGMT_OP_SET, DOT11_OID_SSID, record, 0x0102);
  // The radio associates once it has answered the request after the SSID.
  mp->host->sendMessage(MGMT_OP_SET, DOT11_OID_BSSID, std::vector<uint8_t>(6, 0), 0x0103);
}

NDIS_STATUS mpInitialize(PNDIS_STATUS openError, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                         NDIS_HANDLE configContext) {
  *openError = NDIS_STATUS_SUCCESS;
  const UINT index = plat::ndis::testmp::FindMedium(media, count, NdisMedium802_3);
  if (index == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  auto* mp = new Miniport;
  mp->handle = handle;
  NdisInitializeEvent(&mp->ready);
  NdisInitializeEvent(&mp->reply);
  // This ties the context to the handle and declares bus mastering, so it comes before the shared
  // memory and the interrupt are set up. As a deserialized miniport, the driver does its own
  // locking.
  NdisMSetAttributesEx(handle, mp, 0, NDIS_ATTRIBUTE_BUS_MASTER | NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePci);

  NDIS_STATUS status;
  // The resource list has a variable length, so it is read into a raw buffer aligned for its
  // largest members.
  alignas(8) uint8_t room[512];
  UINT size = sizeof room;
  auto* list = reinterpret_cast<PNDIS_RESOURCE_LIST>(room);
  NdisMQueryAdapterResources(&status, configContext, list, &size);
  if (status != NDIS_STATUS_SUCCESS) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  ULONG vector = 0, level = 0, length = 0;
  NDIS_PHYSICAL_ADDRESS memory{};
  for (ULONG i = 0; i < list->Count; ++i) {
    const auto& d = list->PartialDescriptors[i];
    if (d.Type == CmResourceTypeInterrupt) {
      vector = d.u.Interrupt.Vector;
      level = d.u.Interrupt.Level;
    } else if (d.Type == CmResourceTypeMemory) {
      memory = d.u.Memory.Start;
      length = d.u.Memory.Length;
    }
  }
  PVOID mapped = nullptr;
  if (length < RADIO_MEMORY_RANGE || NdisMMapIoSpace(&mapped, handle, memory, length) != NDIS_STATUS_SUCCESS)
    return NDIS_STATUS_RESOURCES;
  mp->registers = static_cast<PUCHAR>(mapped);
  mp->host = std::make_unique<NdisHost>(handle, mp->registers);
  // Masked before the handler is registered, so the card raises nothing until the setup has come
  // far enough.
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mp->registers + REG_INT_ENABLE), 0);
  // The two TRUE arguments ask for mpIsr on every interrupt and allow a shared line, so mpIsr must
  // be ready for interrupts of other devices.
  if (NdisMRegisterInterrupt(&mp->interrupt, handle, vector, level, TRUE, TRUE, NdisInterruptLevelSensitive) !=
      NDIS_STATUS_SUCCESS) {
    release(mp);
    return NDIS_STATUS_RESOURCES;
  }
  mp->interruptRegistered = true;

  // Built on the first initialisation and kept for later ones.
  static const auto image = plat::radiofw::BuildImage(plat::radiofw::ImageKind::Builtin);
  bool started;
  {
    std::lock_guard<std::mutex> lock(mp->mu);
    started = mp->host->configurePci();
    if (started) mp->host->reset();
    started = started && mp->host->download(image) && mp->host->start(false);
  }
  // The wait is outside the lock. The deferred handler needs the mutex before it can set the
  // event, so waiting with it held would always end in the time-out.
  if (!started || !NdisWaitEvent(&mp->ready, 2000)) {
    release(mp);
    return NDIS_STATUS_ADAPTER_NOT_FOUND;
  }
  {
    std::lock_guard<std::mutex> lock(mp->mu);
    // Receive buffers are posted before the request, so the reply has somewhere to go.
    mp->host->refill(RING_RX_MGMT);
    mp->host->refill(RING_RX_DATA);
    mp->host->sendMessage(MGMT_OP_GET, DOT11_OID_MAC_ADDRESS, std::vector<uint8_t>(6), 0x0101);
  }
  if (!NdisWaitEvent(&mp->reply, 2000)) {
    release(mp);
    return NDIS_STATUS_ADAPTER_NOT_FOUND;
  }
  {
    std::lock_guard<std::mutex> lock(mp->mu);
    // The reply event is set only with a message present, so front() is valid here. Operation, OID
    // and tag are all compared, so an error or another message leaves mac empty and the size check
    // below fails the start.
    auto p = cardtest::Parse(mp->host->messages.front());
    if (p.op == MGMT_OP_GET && p.oid == DOT11_OID_MAC_ADDRESS && p.tag == 0x0101 && p.data.size() == 6)
      mp->mac = p.data;
  }
  if (mp->mac.size() != 6) {
    release(mp);
    return NDIS_STATUS_ADAPTER_NOT_FOUND;
  }
  joinConfiguredNetwork(mp, configContext);
  *selected = index;
  return NDIS_STATUS_SUCCESS;
}

VOID mpHalt(NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  {
    std::lock_guard<std::mutex> lock(mp->mu);
    // The card is stopped under the lock, but release() runs after the lock is gone, because it
    // deletes the structure that holds the mutex.
    mp->host->reset();
  }
  release(mp);
}

VOID mpIsr(PBOOLEAN recognized, PBOOLEAN queueDpc, NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  ++mp->isrs;
  *recognized = *queueDpc = FALSE;
  ULONG ident = READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mp->registers + REG_INT_IDENT));
  ULONG enable = READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mp->registers + REG_INT_ENABLE));
  // All ones is what a PCI read gives when the device does not answer. Otherwise the interrupt is
  // ours only if a pending cause is also enabled; anything else is left to the other devices on
  // the line.
  if (ident == 0xFFFFFFFF || !(ident & enable & INT_IDENT_RING_AND_POWER)) return;
  // The line is level-sensitive, so it would interrupt again at once. It stays masked until
  // mpEnableInterrupt runs after the deferred handler.
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mp->registers + REG_INT_ENABLE), 0);
  *recognized = *queueDpc = TRUE;
}

VOID mpHandleInterrupt(NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  ++mp->dpcs;
  std::lock_guard<std::mutex> lock(mp->mu);
  ULONG ident = mp->host->read(REG_INT_IDENT);
  if (ident & INT_IDENT_READY) {
    // Acknowledged before the event is set, so the cause is no longer pending when initialisation
    // goes on.
    mp->host->write(REG_INT_ACK, INT_IDENT_READY);
    NdisSetEvent(&mp->ready);
  }
  if (ident & INT_IDENT_UPDATE) {
    mp->host->collect();
    // Messages stay in the list for the waiting thread, which reads them under the same mutex.
    if (!mp->host->messages.empty()) NdisSetEvent(&mp->reply);
  }
  mp->host->service(false);
}

VOID mpEnableInterrupt(NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mp->registers + REG_INT_ENABLE), INT_ENABLE_ALL);
}

VOID mpDisableInterrupt(NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(mp->registers + REG_INT_ENABLE), 0);
}

NDIS_STATUS mpQuery(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  auto* mp = static_cast<Miniport*>(context);
  *written = *needed = 0;
  if (oid != OID_802_3_CURRENT_ADDRESS) return NDIS_STATUS_NOT_SUPPORTED;
  // The buffer is left untouched and the caller learns the size it needs, so it can ask again.
  if (length < 6) {
    *needed = 6;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  NdisMoveMemory(buffer, mp->mac.data(), 6);
  *written = 6;
  return NDIS_STATUS_SUCCESS;
}
NDIS_STATUS mpSet(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG read, PULONG needed) {
  *read = *needed = 0;
  return NDIS_STATUS_NOT_SUPPORTED;
}
NDIS_STATUS mpReset(PBOOLEAN addressingReset, NDIS_HANDLE) {
  *addressingReset = FALSE;
  return NDIS_STATUS_SUCCESS;
}
// Packets are completed at once with success and never reach the card, which returns their
// ownership to NDIS; a deserialized miniport must complete each one itself.
VOID mpSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
  auto* mp = static_cast<Miniport*>(context);
  for (UINT i = 0; i < count; ++i) NdisMSendComplete(mp->handle, packets[i], NDIS_STATUS_SUCCESS);
}

}  // namespace

extern "C" KV_EXPORT NDIS_STATUS DriverEntry(PDRIVER_OBJECT object, PUNICODE_STRING path) {
  NDIS_HANDLE wrapper;
  NdisMInitializeWrapper(&wrapper, object, path, nullptr);
  // Zeroed first, so the handlers not set below stay null. The version numbers have to match this
  // 5.1 structure and its size.
  NDIS51_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 1;
  c.DisableInterruptHandler = mpDisableInterrupt;
  c.EnableInterruptHandler = mpEnableInterrupt;
  c.HaltHandler = mpHalt;
  c.HandleInterruptHandler = mpHandleInterrupt;
  c.InitializeHandler = mpInitialize;
  c.ISRHandler = mpIsr;
  c.QueryInformationHandler = mpQuery;
  c.SetInformationHandler = mpSet;
  c.SendPacketsHandler = mpSendPackets;
  c.ResetHandler = mpReset;
  return NdisMRegisterMiniport(wrapper, &c, sizeof(c));
}
