// Stand-ins until the send and receive path arrives: every packet is completed as on a link
// that is down.
#include "talvex/adapter.h"

VOID MiniportSendPackets(NDIS_HANDLE context, PPNDIS_PACKET packets, UINT count) {
  auto* adapter = static_cast<RadioAdapter*>(context);
  if (adapter == nullptr || adapter->Tag != kTagAdapter) return;
  for (UINT i = 0; i < count; ++i) NdisMSendComplete(adapter->AdapterHandle, packets[i], NDIS_STATUS_SUCCESS);
}

VOID MiniportReturnPacket(NDIS_HANDLE, PNDIS_PACKET) {}
