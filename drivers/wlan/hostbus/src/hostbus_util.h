// Register access and list helpers shared by the transport's sources.
#pragma once

#include "hostbus_internal.h"
#include "plat/ceddk.h"

inline ULONG HbRead(HostBusTransport* t, ULONG offset) {
  return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(t->Registers + offset));
}
inline void HbWrite(HostBusTransport* t, ULONG offset, ULONG value) {
  WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(t->Registers + offset), value);
}
inline uint8_t* HbWindow(HostBusTransport* t) { return t->Registers + REG_DATA_WINDOW; }

inline void HbStall(ULONG count, ULONG microseconds) {
  for (ULONG i = 0; i < count; ++i) NdisStallExecution(microseconds);
}

// The control block's indices: the host writes its own, the radio writes the others.
inline ULONG HbHostIndex(HostBusTransport* t, int q) {
  return __atomic_load_n(&t->Block->hostIndex[q], __ATOMIC_ACQUIRE);
}
inline ULONG HbRadioIndex(HostBusTransport* t, int q) {
  return __atomic_load_n(&t->Block->radioIndex[q], __ATOMIC_ACQUIRE);
}

// Doubly linked frame lists (buffer-list lock held).
inline void HbPushFrame(FrameDescriptor** head, FrameDescriptor* d) {
  d->Blink = nullptr;
  d->Flink = *head;
  if (*head) (*head)->Blink = d;
  *head = d;
}
inline void HbUnlinkFrame(FrameDescriptor** head, FrameDescriptor* d) {
  if (d->Blink)
    d->Blink->Flink = d->Flink;
  else
    *head = d->Flink;
  if (d->Flink) d->Flink->Blink = d->Blink;
  d->Flink = d->Blink = nullptr;
}

// The descriptor a frame record lies in.
inline FrameDescriptor* HbFrameOf(FrameRecord* record) {
  return reinterpret_cast<FrameDescriptor*>(reinterpret_cast<uint8_t*>(record) - offsetof(FrameDescriptor, Record));
}

// Internal steps (transport lock held where the name says Locked).
void HbRefillLocked(HostBusTransport* t, int q);
// Puts an entry on ring q; rings the update doorbell unless told not to (a caller that puts
// several entries rings once after the last).
void HbPutLocked(HostBusTransport* t, int q, void* buffer, bool keep, ULONG physical, ULONG length, bool ring = true);
void HbDoorbellLocked(HostBusTransport* t, ULONG value);
bool HbReserveLowLocked(HostBusTransport* t);
void HbRingBuffersReleased(HostBusTransport* t, void** frames, ULONG frameCount, MgmtBuffer** msgs, ULONG msgCount,
                           bool toCard);
NDIS_STATUS HbConfigurePci(HostBusTransport* t);
void HbDisableLocked(HostBusTransport* t);
void HbRaiseEvent(HostBusTransport* t, ULONG code);
