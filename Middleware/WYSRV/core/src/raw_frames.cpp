// Raw frames through "WYS1:": received frames of the two EtherTypes handed to every open,
// the service's own status frames, raw sends, and the adapter reset.
//
// No allocation on these paths: frames travel in the 20 frame buffers, sends in the 20
// send slots with the NDIS pools' 20 packets and 20 buffers.
#include <algorithm>
#include <cstring>

#include "wysrv/held_records.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_context.h"

namespace {

// Unlinks the oldest free buffer, or gives null when all are in use. The caller then owns the
// buffer and must queue it somewhere or put it back on FreeFrames, otherwise the fixed set shrinks
// for good.
WYS_FrameBuffer* TakeFreeFrame(WYS_ServiceContext* ctx) {
  LIST_ENTRY* link = QueueGetHead(&ctx->FreeFrames);
  return link ? WYS_CONTAINING_RECORD(link, WYS_FrameBuffer, Link) : nullptr;
}

// Completes a read (or a get-queued-frame request) with one frame. The system buffer is a
// whole slot of the request shim, larger than any frame; a request without one cannot take
// a frame and learns the size it needs.
void CompleteWithFrame(WYS_ServiceContext* ctx, PSHIM_SERVER_RECORD record, const BYTE* frame, DWORD length) {
  BYTE* system = record->SystemBuffer();
  if (!system || record->SystemBufferSize() < length) {
    // The third argument carries the needed size here, while on success it is the number of bytes
    // copied.
    CompleteRecord(ctx, record, WYS_STATUS_BUFFER_TOO_SMALL, length);
    return;
  }
  std::memcpy(system, frame, length);
  CompleteRecord(ctx, record, WYS_SUCCESS, length);
}

// The slot that went out with a packet, kept in the packet's protocol-reserved bytes.
WYS_SendSlot* SlotOfPacket(PNDIS_PACKET packet) {
  WYS_SendSlot* slot = nullptr;
  std::memcpy(&slot, packet->ProtocolReserved, sizeof(slot));
  return slot;
}

// Must run before the packet is handed to NDIS, because ProtocolSendComplete gets only the packet
// and finds the slot through these bytes. The packet pool therefore has to reserve at least the
// size of a pointer per packet.
void SetSlotOfPacket(PNDIS_PACKET packet, WYS_SendSlot* slot) {
  std::memcpy(packet->ProtocolReserved, &slot, sizeof(slot));
}

}  // namespace

// With an open, empties that open's received frames; with null, empties the status frames that
// belong to no open. The buffers are only relinked, so their old contents stay until the next use
// overwrites them.
void ReturnQueuedFrames(WYS_ServiceContext* ctx, WYS_OpenContext* open) {
  WYS_Queue* queue = open ? &open->Frames : &ctx->QueuedStatusFrames;
  while (LIST_ENTRY* link = QueueGetHead(queue)) QueuePutTail(&ctx->FreeFrames, link);
}

NDIS_STATUS ProtocolReceive(NDIS_HANDLE context, NDIS_HANDLE, PVOID header, UINT headerSize, PVOID lookAhead,
                            UINT lookAheadSize, UINT) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  if (!header || headerSize != WYS_ETH_HEADER) return NDIS_STATUS_SUCCESS;
  const BYTE* h = static_cast<const BYTE*>(header);
  if (h[12] != WYS_ETHERTYPE_HIGH || (h[13] != WYS_ETHERTYPE_LOW_A && h[13] != WYS_ETHERTYPE_LOW_B))
    return NDIS_STATUS_SUCCESS;
  // Only what fits one frame buffer is delivered.
  const DWORD data = lookAhead ? std::min<DWORD>(lookAheadSize, WYS_MAX_FRAME - WYS_ETH_HEADER) : 0;
  // Built on the stack before the lock is taken, so the lock covers only the hand-out. The cap on
  // data keeps header plus data within this array.
  BYTE frame[WYS_MAX_FRAME];
  std::memcpy(frame, header, WYS_ETH_HEADER);
  if (data) std::memcpy(frame + WYS_ETH_HEADER, lookAhead, data);
  const DWORD length = WYS_ETH_HEADER + data;

  WysServiceLockGuard guard(ctx);
  for (DWORD i = 0; i < ctx->OpenCount; ++i) {
    WYS_OpenContext* open = ctx->Opens[i];
    if (open->ServiceOwn) continue;  // it never reads frames: they would hold buffers for ever
    // A waiting read takes the frame directly and uses no buffer. Frames are queued only when no
    // read waits, which together with RawFrameReceive keeps each open's frames in arrival order.
    if (PSHIM_SERVER_RECORD read = TakePendedRecord(&open->PendedReads)) {
      CompleteWithFrame(ctx, read, frame, length);
      continue;
    }
    WYS_FrameBuffer* f = TakeFreeFrame(ctx);
    if (!f) continue;  // dropped for this open
    f->Length = length;
    std::memcpy(f->Frame, frame, length);
    QueuePutTail(&open->Frames, &f->Link);
  }
  return NDIS_STATUS_SUCCESS;
}

// Builds the frame in the context's single StatusFrame area and takes no lock itself, so calls
// must be serialised by the caller.
void InjectStatusFrame(WYS_ServiceContext* ctx, const char* text, const BYTE address[6]) {
  BYTE* s = ctx->StatusFrame;
  std::memset(s, 0, WYS_STATUS_FRAME_SIZE);
  std::memcpy(s, address, 6);
  std::memcpy(s + 6, address, 6);
  s[12] = 0x24;
  s[13] = 0xCE;
  s[18] = 0x06;
  s[19] = 0x00;
  // A longer text is cut at the maximum; after a shorter one the zeros from the memset remain.
  const size_t n = text ? strnlen(text, WYS_STATUS_FRAME_TEXT_MAX) : 0;
  std::memcpy(s + WYS_STATUS_FRAME_TEXT_OFFSET, text, n);

  if (PSHIM_SERVER_RECORD waiting = TakePendedRecord(&ctx->PendedQueuedFrames)) {
    CompleteWithFrame(ctx, waiting, s, WYS_STATUS_FRAME_SIZE);
    return;
  }
  WYS_FrameBuffer* f = TakeFreeFrame(ctx);
  // With every buffer in use the status frame is dropped and the caller is not told.
  if (!f) return;
  f->Length = WYS_STATUS_FRAME_SIZE;
  // The copy is needed because the next injection overwrites StatusFrame while this frame may
  // still be queued.
  std::memcpy(f->Frame, s, WYS_STATUS_FRAME_SIZE);
  QueuePutTail(&ctx->QueuedStatusFrames, &f->Link);
}

void RawFrameReceive(WYS_ServiceContext* ctx, WYS_OpenContext* open, PSHIM_SERVER_RECORD record) {
  // If earlier reads are still waiting, this one must line up behind them rather than overtake
  // them.
  if (QueueCount(&open->PendedReads) == 0) {
    if (LIST_ENTRY* link = QueueGetHead(&open->Frames)) {
      auto* f = WYS_CONTAINING_RECORD(link, WYS_FrameBuffer, Link);
      CompleteWithFrame(ctx, record, f->Frame, f->Length);
      // The buffer goes back only after CompleteWithFrame has copied from it. It goes back even if
      // the record was too small, so that frame is not offered again.
      QueuePutTail(&ctx->FreeFrames, &f->Link);
      return;
    }
  }
  PendRecord(ctx, record, &open->PendedReads);
}

// Works like RawFrameReceive but on the context's shared queues: the open is ignored, and each
// status frame goes to one request, whichever open made it.
void GetQueuedFrame(WYS_ServiceContext* ctx, WYS_OpenContext*, PSHIM_SERVER_RECORD record) {
  if (QueueCount(&ctx->PendedQueuedFrames) == 0) {
    if (LIST_ENTRY* link = QueueGetHead(&ctx->QueuedStatusFrames)) {
      auto* f = WYS_CONTAINING_RECORD(link, WYS_FrameBuffer, Link);
      CompleteWithFrame(ctx, record, f->Frame, f->Length);
      QueuePutTail(&ctx->FreeFrames, &f->Link);
      return;
    }
  }
  PendRecord(ctx, record, &ctx->PendedQueuedFrames);
}

// Acquires a slot, a packet and a buffer descriptor in that order. Each failure gives back what
// was already taken before completing the record, so a failed send costs no resources.
void RawFrameSend(WYS_ServiceContext* ctx, WYS_OpenContext*, PSHIM_SERVER_RECORD record) {
  // A write carries the frame as its transfer, a control request as its input.
  const DWORD length = record->MajorFunction() == SHIM_MJ_WRITE ? record->Length() : record->InputLength();
  const BYTE* frame = record->SystemBuffer();
  if (!frame || length < WYS_ETH_HEADER || length > WYS_MAX_FRAME) {
    CompleteRecord(ctx, record, WYS_STATUS_INVALID_INPUT, 0);
    return;
  }
  LIST_ENTRY* link = QueueGetHead(&ctx->FreeSendSlots);
  if (!link) {
    CompleteRecord(ctx, record, NDIS_STATUS_RESOURCES, 0);
    return;
  }
  auto* slot = WYS_CONTAINING_RECORD(link, WYS_SendSlot, Link);
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  PNDIS_PACKET packet = nullptr;
  NdisAllocatePacket(&status, &packet, ctx->PacketPool);
  if (status != NDIS_STATUS_SUCCESS) {
    QueuePutTail(&ctx->FreeSendSlots, &slot->Link);
    CompleteRecord(ctx, record, status, 0);
    return;
  }
  // NDIS may use the bytes after this function returns, so they must live in the slot and not in
  // the request's buffer.
  std::memcpy(slot->Frame, frame, length);
  slot->Length = length;
  PNDIS_BUFFER buffer = nullptr;
  NdisAllocateBuffer(&status, &buffer, ctx->BufferPool, slot->Frame, length);
  if (status != NDIS_STATUS_SUCCESS) {
    NdisFreePacket(packet);
    QueuePutTail(&ctx->FreeSendSlots, &slot->Link);
    CompleteRecord(ctx, record, status, 0);
    return;
  }
  NdisChainBufferAtFront(packet, buffer);
  SetSlotOfPacket(packet, slot);
  // The record is parked before NdisSend because the completion may run before that call returns.
  // If parking fails, Caller is null: the frame still goes out, but its completion touches no
  // record.
  slot->Caller = PendRecord(ctx, record, &ctx->PendedOids) ? record : nullptr;
  NdisSend(&status, ctx->BindingHandle, packet);
  // NDIS calls the completion handler only for a pending send, so an immediate result is passed to
  // it by hand. Both outcomes thus share one cleanup path.
  if (status != NDIS_STATUS_PENDING) ProtocolSendComplete(ctx, packet, status);
}

VOID ProtocolSendComplete(NDIS_HANDLE context, PNDIS_PACKET packet, NDIS_STATUS status) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  WysServiceLockGuard guard(ctx);
  // Must be read before NdisFreePacket, since the pointer lives inside the packet.
  WYS_SendSlot* slot = SlotOfPacket(packet);
  PNDIS_BUFFER buffer = nullptr;
  NdisUnchainBufferAtFront(packet, &buffer);
  if (buffer) NdisFreeBuffer(buffer);
  NdisFreePacket(packet);
  if (!slot) return;
  // Caller and Length are copied out first, because the slot may be reused once it is back on the
  // free list.
  PSHIM_SERVER_RECORD record = slot->Caller;
  const DWORD length = slot->Length;
  slot->Caller = nullptr;
  QueuePutTail(&ctx->FreeSendSlots, &slot->Link);
  if (record) CompleteRecord(ctx, record, status, status == NDIS_STATUS_SUCCESS ? length : 0);
}

void ResetAdapter(WYS_ServiceContext* ctx, WYS_OpenContext*, PSHIM_SERVER_RECORD record) {
  // Parked before the reset starts, because ProtocolResetComplete finds the record only through
  // PendedResets. If parking fails, no reset is issued.
  if (!PendRecord(ctx, record, &ctx->PendedResets)) return;
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  NdisReset(&status, ctx->BindingHandle);
  if (status != NDIS_STATUS_PENDING) ProtocolResetComplete(ctx, status);
}

VOID ProtocolResetComplete(NDIS_HANDLE context, NDIS_STATUS status) {
  auto* ctx = static_cast<WYS_ServiceContext*>(context);
  WysServiceLockGuard guard(ctx);
  // A completion carries no request identity, so it is matched to the record at the head of the
  // queue; with none waiting it does nothing.
  if (PSHIM_SERVER_RECORD record = TakePendedRecord(&ctx->PendedResets)) CompleteRecord(ctx, record, status, 0);
}
