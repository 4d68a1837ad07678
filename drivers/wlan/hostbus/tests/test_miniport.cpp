/*
 * A small NDIS miniport that puts the transport under test on top of a scripted card and records
 * what the transport reports. MpInitialize creates and opens the transport and publishes the
 * instance in g_miniport; MpHalt takes it down again. An interrupt is claimed and masked in MpIsr,
 * then handed to the transport by MpHandleInterrupt. The Card callbacks store their results under
 * card.mu and call back into the transport only after releasing it.
 */
#include "test_miniport.h"

#include "talvex/mgmt_message.h"

namespace hbtest {

Miniport* g_miniport = nullptr;
CreateConfig g_config;

namespace {

void CardFreeFrame(void* context, FrameRecord* frame) {
  auto* mp = static_cast<Miniport*>(context);
  {
    std::lock_guard<std::mutex> lock(mp->card.mu);
    ++mp->card.freeFrameCalls;
  }
  frame->Owner = nullptr;
  HostBusFreeFrame(mp->transport, frame);
}

void CardReceive(void* context, FrameRecord* first, FrameRecord* last) {
  auto* mp = static_cast<Miniport*>(context);
  std::vector<FrameRecord*> chain;
  // The chain ends at last even if its Next is set, or at a null Next if that comes first.
  for (FrameRecord* r = first; r; r = r->Next) {
    chain.push_back(r);
    if (r == last) break;
  }
  {
    std::lock_guard<std::mutex> lock(mp->card.mu);
    ++mp->card.receiveCalls;
    // The bytes are copied out because the records go back to the transport below. Management
    // messages and data frames are kept in separate lists.
    for (FrameRecord* r : chain) {
      auto& into = r->Queue == HOSTBUS_QUEUE_MGMT ? mp->card.messages : mp->card.frames;
      into.emplace_back(r->Data, r->Data + r->Length);
    }
  }
  // Freed from the collected list, so no Next pointer is read from a record already given back.
  for (FrameRecord* r : chain) HostBusFreeFrame(mp->transport, r);
}

void CardEvent(void* context, ULONG code) {
  auto* mp = static_cast<Miniport*>(context);
  bool permit;
  {
    std::lock_guard<std::mutex> lock(mp->card.mu);
    mp->card.events.push_back(code);
    // Read under the lock but acted on after it: the mutex is not recursive, so an event raised
    // from within PowerEvent would otherwise deadlock here.
    permit = mp->card.permitSleep;
  }
  if (code == HOSTBUS_EVENT_SLEEP_REQUEST && permit) mp->card.ops.PowerEvent(mp->transport);
}

NDIS_STATUS MpInitialize(PNDIS_STATUS openError, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                         NDIS_HANDLE configContext) {
  *openError = NDIS_STATUS_SUCCESS;
  // The value count means "not found", since valid indexes run from 0 to count - 1.
  UINT index = count;
  for (UINT i = 0; i < count; ++i)
    if (media[i] == NdisMedium802_3) index = i;
  if (index == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  auto* mp = new Miniport;
  mp->handle = handle;
  // Makes mp the context NDIS passes to the other handlers. A deserialized miniport does its own
  // locking and completes its sends itself.
  NdisMSetAttributesEx(handle, mp, 0, NDIS_ATTRIBUTE_BUS_MASTER | NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfacePci);
  // The upward callbacks are in place before the transport exists; HostBusFillOps is given the
  // same table once creation has succeeded.
  mp->card.ops.FreeFrame = CardFreeFrame;
  mp->card.ops.Receive = CardReceive;
  mp->card.ops.Event = CardEvent;
  const HostBusSizes sizes{0, 1514, 0, 0};
  mp->createStatus = HostBusCreate(&mp->transport, mp, handle, configContext, sizes, g_config.nbrFrames,
                                   g_config.minNbrFrames, g_config.nbrMsgs, g_config.minNbrMsgs, g_config.msgSize);
  if (mp->createStatus != NDIS_STATUS_SUCCESS) {
    // Copied first, because mp is gone by the time the status is returned. g_miniport is not
    // touched on this path.
    const NDIS_STATUS status = mp->createStatus;
    delete mp;
    return status;
  }
  HostBusFillOps(mp->transport, &mp->card.ops);
  HostBusOpen(mp->transport);
  g_miniport = mp;
  *selected = index;
  return NDIS_STATUS_SUCCESS;
}

VOID MpHalt(NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  // Close comes before destroy, and mp is deleted last because it is the context the transport was
  // created with.
  HostBusClose(mp->transport, nullptr, nullptr);
  HostBusDestroy(mp->transport);
  if (g_miniport == mp) g_miniport = nullptr;
  delete mp;
}

VOID MpIsr(PBOOLEAN recognized, PBOOLEAN queueDpc, NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  *recognized = *queueDpc = FALSE;
  // Three outcomes: an interrupt of this card is masked and queued for the deferred handler, a
  // failure only sets the hang flag, and anything else is left unrecognized for another device on
  // the line.
  const NDIS_STATUS status = HostBusIsr(mp->transport);
  if (status == HOSTBUS_ISR_MINE) {
    HostBusDisableInterrupts(mp->transport);
    *recognized = *queueDpc = TRUE;
  } else if (status == NDIS_STATUS_FAILURE) {
    mp->card.hang = true;
  }
}

VOID MpHandleInterrupt(NDIS_HANDLE context) { HostBusHandleInterrupt(static_cast<Miniport*>(context)->transport); }

VOID MpEnableInterrupt(NDIS_HANDLE context) {
  auto* mp = static_cast<Miniport*>(context);
  // Running out of resources is only noted here; the flag lets a test see that the enable has to
  // be repeated.
  if (HostBusEnableInterrupts(mp->transport) == NDIS_STATUS_RESOURCES) mp->card.enableRetry = true;
}

VOID MpDisableInterrupt(NDIS_HANDLE context) { HostBusDisableInterrupts(static_cast<Miniport*>(context)->transport); }

NDIS_STATUS MpQuery(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG written, PULONG needed) {
  *written = *needed = 0;
  return NDIS_STATUS_NOT_SUPPORTED;
}
NDIS_STATUS MpSet(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG read, PULONG needed) {
  *read = *needed = 0;
  return NDIS_STATUS_NOT_SUPPORTED;
}
NDIS_STATUS MpReset(PBOOLEAN addressingReset, NDIS_HANDLE) {
  *addressingReset = FALSE;
  return NDIS_STATUS_SUCCESS;
}
VOID MpSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
  auto* mp = static_cast<Miniport*>(context);
  // Packets never reach the transport; each is completed at once so that its ownership returns to
  // NDIS.
  for (UINT i = 0; i < count; ++i) NdisMSendComplete(mp->handle, packets[i], NDIS_STATUS_SUCCESS);
}

}  // namespace

NDIS_STATUS TestDriverEntry(PDRIVER_OBJECT object, PUNICODE_STRING path) {
  NDIS_HANDLE wrapper;
  NdisMInitializeWrapper(&wrapper, object, path, nullptr);
  // Zeroed so that the handlers not set below stay null. Version 5.1 goes with the NDIS51
  // structure whose size is registered.
  NDIS51_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 1;
  c.DisableInterruptHandler = MpDisableInterrupt;
  c.EnableInterruptHandler = MpEnableInterrupt;
  c.HaltHandler = MpHalt;
  c.HandleInterruptHandler = MpHandleInterrupt;
  c.InitializeHandler = MpInitialize;
  c.ISRHandler = MpIsr;
  c.QueryInformationHandler = MpQuery;
  c.SetInformationHandler = MpSet;
  c.SendPacketsHandler = MpSendPackets;
  c.ResetHandler = MpReset;
  return NdisMRegisterMiniport(wrapper, &c, sizeof(c));
}

void Completion::Done(void* context, NDIS_STATUS status) {
  auto* c = static_cast<Completion*>(context);
  c->status = status;
  // Counted as well as stored, so a test can tell a missing or repeated completion from a single
  // one.
  ++c->calls;
}

NDIS_STATUS AddTestAdapter(std::shared_ptr<plat::card::RadioCard> radio) {
  plat::ndis::AdapterOptions options;
  // With no TCP/IP binding, the stack adds no traffic of its own to a test.
  options.bindTcpip = false;
  return plat::ndis::AddAdapter(kAdapter, kDriver, std::move(radio), options);
}

NDIS_STATUS SubmitGet(HostBusTransport* t, uint32_t oid, uint16_t tag, ULONG dataLength) {
  MgmtBuffer* b = HostBusAllocMgmtBuffer(t, MGMT_BUFFER_SHARED, ULONG(sizeof(MgmtHeader)) + dataLength);
  if (!b) return NDIS_STATUS_RESOURCES;
  const size_t n = MgmtBuildMessage(MGMT_OP_GET, oid, tag, nullptr, dataLength, MgmtBufferMessage(b));
  FrameRecord record;
  HostBusMgmtRecord(b, ULONG(n), &record);
  const NDIS_STATUS status = HostBusSubmit(t, &record);
  // After a failed submit the buffer still belongs to this function; after a successful one it is
  // not touched again.
  if (status != NDIS_STATUS_SUCCESS) HostBusFreeMgmtBuffer(t, b);
  return status;
}

}  // namespace hbtest
