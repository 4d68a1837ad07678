// A miniport driver built as a loadable module, as the device host loads the radio's: it
// exports DriverEntry and answers one OID.
#include "plat/ndis.h"
#include "plat/testmp.h"

namespace {

// Hands back an index into the caller's media list, not a medium value. FindMedium returning count
// means no 802.3 entry was found, so that case leaves before the adapter is set up or *selected is
// written.
NDIS_STATUS initialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE adapter, NDIS_HANDLE) {
  const UINT index = plat::ndis::testmp::FindMedium(media, count, NdisMedium802_3);
  if (index == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  // The adapter handle doubles as its own context, so sendPackets can pass its first argument
  // straight to NdisMSendComplete.
  NdisMSetAttributesEx(adapter, adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfaceInternal);
  *selected = index;
  return NDIS_STATUS_SUCCESS;
}

VOID halt(NDIS_HANDLE) {}

// Both counts are zeroed first, so every return leaves them defined. A 2-byte buffer for the
// supported OID stays untouched and yields written 0, needed 4.
NDIS_STATUS query(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
  *written = *needed = 0;
  if (oid != OID_GEN_VENDOR_DRIVER_VERSION) return NDIS_STATUS_NOT_SUPPORTED;
  if (length < 4) {
    *needed = 4;
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  ULONG version = 0x00050007;
  NdisMoveMemory(buffer, &version, 4);
  *written = 4;
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS set(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_NOT_SUPPORTED; }
NDIS_STATUS reset(PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
// Completes every packet before returning, in array order, and keeps none, so halt has nothing
// pending to finish.
VOID sendPackets(NDIS_HANDLE adapter, PPNDIS_PACKET packets, UINT count) {
  for (UINT i = 0; i < count; ++i) NdisMSendComplete(adapter, packets[i], NDIS_STATUS_SUCCESS);
}

}  // namespace

extern "C" KV_EXPORT NDIS_STATUS DriverEntry(PDRIVER_OBJECT object, PUNICODE_STRING registryPath) {
  NDIS_HANDLE wrapper = nullptr;
  NdisMInitializeWrapper(&wrapper, object, registryPath, nullptr);
  // Zero-filled, so the handlers not assigned below stay null.
  NDIS51_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.MinorNdisVersion = 1;
  c.InitializeHandler = initialize;
  c.HaltHandler = halt;
  c.QueryInformationHandler = query;
  c.SetInformationHandler = set;
  c.ResetHandler = reset;
  c.SendPacketsHandler = sendPackets;
  return NdisMRegisterMiniport(wrapper, &c, sizeof(c));
}
