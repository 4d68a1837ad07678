// The driver's registration and globals: the wrapper handle, the NDIS version registered,
// the table of 16 adapters, and the flag that refuses a second registration after a halt
// until the module is detached.
#include "driver_internal.h"
#include "plat/modules.h"

namespace {

// One instance, reached through G(), holds what DriverEntry, the module's attach and detach calls
// and the adapter table share. DriverEntry stores the wrapper, version and driver object only once
// a registration has succeeded; until then Minor reads 1.
struct DriverGlobals {
  DriverGlobals() { NdisAllocateSpinLock(&TableLock); }
  NDIS_HANDLE Wrapper = nullptr;
  PDRIVER_OBJECT DriverObject = nullptr;
  UCHAR Major = 5;
  UCHAR Minor = 1;
  // Slot i holds the adapter whose index is i + 1, which leaves index 0 free to mean no slot.
  // AdapterCount equals the number of non-null slots, so both change under one hold of TableLock.
  RadioAdapter* Adapters[kMaxAdapters] = {};
  ULONG AdapterCount = 0;
  BOOLEAN MayRegister = TRUE;
  LONG ProcessAttaches = 0;
  LONG ThreadAttaches = 0;
  NDIS_SPIN_LOCK TableLock;  // the adapter table and its count
};

DriverGlobals& G() {
  // Built on the first call, so the constructor has allocated the spin lock before a caller can
  // take it.
  static DriverGlobals g;
  return g;
}

// Fills the handlers; the 5.1 record adds the PnP and shutdown handlers.
void fillCharacteristics(NDIS51_MINIPORT_CHARACTERISTICS* c, UCHAR minor) {
  // Handlers not set below stay null. On the 5.0 attempt this also wipes the two 5.1 handlers that
  // the first attempt left in the record.
  NdisZeroMemory(c, sizeof *c);
  c->MajorNdisVersion = 5;
  c->MinorNdisVersion = minor;
  c->CheckForHangHandler = MiniportCheckForHang;
  c->DisableInterruptHandler = MiniportDisableInterrupt;
  c->EnableInterruptHandler = MiniportEnableInterrupt;
  c->HaltHandler = MiniportHalt;
  c->HandleInterruptHandler = MiniportHandleInterrupt;
  c->InitializeHandler = MiniportInitialize;
  c->ISRHandler = MiniportISR;
  c->QueryInformationHandler = MiniportQueryInformation;
  c->ResetHandler = MiniportReset;
  c->SetInformationHandler = MiniportSetInformation;
  c->ReturnPacketHandler = MiniportReturnPacket;
  c->SendPacketsHandler = MiniportSendPackets;
  if (minor == 1) {
    c->PnPEventNotifyHandler = MiniportPnPEventNotify;
    c->AdapterShutdownHandler = MiniportShutdown;
  }
}

}  // namespace

extern "C" NDIS_STATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  DriverGlobals& g = G();
  NDIS_HANDLE wrapper = nullptr;
  NdisMInitializeWrapper(&wrapper, driverObject, registryPath, nullptr);
  // Tested after the wrapper is initialised, so this exit has to terminate the wrapper, as the
  // later failure exit does.
  if (!g.MayRegister) {
    NdisTerminateWrapper(wrapper, nullptr);
    return NDIS_STATUS_FAILURE;
  }
  NDIS51_MINIPORT_CHARACTERISTICS c;
  fillCharacteristics(&c, 1);
  NDIS_STATUS status = NdisMRegisterMiniport(wrapper, &c, sizeof(NDIS51_MINIPORT_CHARACTERISTICS));
  UCHAR minor = 1;
  if (status != NDIS_STATUS_SUCCESS) {
    fillCharacteristics(&c, 0);
    minor = 0;
    // The size has to match the version: 5.0 is registered with the length of the 5.0 record,
    // although the same 5.1 structure backs it.
    status = NdisMRegisterMiniport(wrapper, &c, sizeof(NDIS50_MINIPORT_CHARACTERISTICS));
    if (status != NDIS_STATUS_SUCCESS) {
      NdisTerminateWrapper(wrapper, nullptr);
      return NDIS_STATUS_FAILURE;
    }
  }
  g.Wrapper = wrapper;
  g.Major = 5;
  g.Minor = minor;
  g.DriverObject = driverObject;
  return NDIS_STATUS_SUCCESS;
}

BOOL DriverDllEntry(DWORD reason) {
  DriverGlobals& g = G();
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      NdisInterlockedIncrement(&g.ProcessAttaches);
      break;
    case DLL_PROCESS_DETACH:
      NdisInterlockedDecrement(&g.ProcessAttaches);
      g.MayRegister = TRUE;
      break;
    case DLL_THREAD_ATTACH:
      NdisInterlockedIncrement(&g.ThreadAttaches);
      break;
    case DLL_THREAD_DETACH:
      NdisInterlockedDecrement(&g.ThreadAttaches);
      break;
    default:
      break;
  }
  return TRUE;
}

UCHAR DriverNdisMinorVersion() { return G().Minor; }

ULONG DriverAdapterCount() {
  DriverGlobals& g = G();
  NdisAcquireSpinLock(&g.TableLock);
  ULONG n = g.AdapterCount;
  NdisReleaseSpinLock(&g.TableLock);
  return n;
}

RadioAdapter* DriverAdapter(ULONG index) {
  // Index 0, DriverTakeSlot's answer when the table is full, gives null here instead of reaching
  // in front of the array.
  if (index < 1 || index > kMaxAdapters) return nullptr;
  DriverGlobals& g = G();
  NdisAcquireSpinLock(&g.TableLock);
  RadioAdapter* a = g.Adapters[index - 1];
  NdisReleaseSpinLock(&g.TableLock);
  return a;
}

// The lowest free slot is taken: with 1, 2 and 3 in use and 2 freed, the next adapter gets 2. The
// index is returned but not stored in the adapter; DriverFreeSlot reads it from adapter->Index, so
// it must be put there.
ULONG DriverTakeSlot(RadioAdapter* adapter) {
  DriverGlobals& g = G();
  ULONG index = 0;
  NdisAcquireSpinLock(&g.TableLock);
  if (g.AdapterCount < kMaxAdapters) {
    for (ULONG i = 0; i < kMaxAdapters; ++i) {
      if (g.Adapters[i] == nullptr) {
        g.Adapters[i] = adapter;
        ++g.AdapterCount;
        index = i + 1;
        break;
      }
    }
  }
  NdisReleaseSpinLock(&g.TableLock);
  return index;
}

void DriverFreeSlot(RadioAdapter* adapter) {
  DriverGlobals& g = G();
  NdisAcquireSpinLock(&g.TableLock);
  // The slot must still hold this very adapter, so a second call, or an index of 0, changes
  // neither the table nor the count.
  if (adapter->Index >= 1 && adapter->Index <= kMaxAdapters && g.Adapters[adapter->Index - 1] == adapter) {
    g.Adapters[adapter->Index - 1] = nullptr;
    --g.AdapterCount;
  }
  NdisReleaseSpinLock(&g.TableLock);
}

BOOLEAN DriverRegisteredAs50() { return G().Minor == 0; }

void DriverRefuseRegistration() { G().MayRegister = FALSE; }
