// The adapter's IP address state, the DHCP lease and the IP timer.
#include "wysrv/ip_address.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "plat/errors.h"
#include "plat/iphlp.h"
#include "plat/ndis.h"
#include "plat/threads.h"
#include "wysrv/service_context.h"

namespace {

// Finds the service's adapter among the IP Helper interfaces, releases or renews its DHCP lease,
// and runs a timer that calls an exchangeable routine. IpAddressInit has to come first: without it
// renewing fails and the timer calls do nothing. The atomics are shared with the timer function
// without a lock; g_ipLock serialises renewals.
std::atomic<DWORD> g_lastState{WYS_IP_STATE_UNKNOWN};
std::atomic<BOOL> g_reportAddress{FALSE};
std::atomic<WysIpTimerRoutine> g_routine{nullptr};
std::atomic<bool> g_timerArmed{false};

CRITICAL_SECTION g_ipLock;
// True while the lock and the timer exist, which lets init and release be called repeatedly.
bool g_made = false;
NDIS_TIMER g_timer{};

VOID IpTimerFunction(PVOID, PVOID context, PVOID, PVOID) {
  // Cleared before the routine runs, so that a routine which arms the timer again keeps its flag.
  g_timerArmed.store(false);
  if (WysIpTimerRoutine routine = g_routine.load()) routine(static_cast<WYS_ServiceContext*>(context));
}

// Names that agree over all the units count as equal even without a terminator.
bool SameName(const WCHAR* a, const WCHAR* b, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    if (a[i] != b[i]) return false;
    if (!a[i]) return true;
  }
  return true;
}

// The IP Helper interface of the service's adapter; FALSE when there is none.
BOOL FindAdapterInterface(WYS_ServiceContext* ctx, IP_ADAPTER_INDEX_MAP* out) {
  // One call in the common case: room for a few interfaces first, the size asked for only
  // when that is too small (each call reads the device's IP model).
  ULONG capacity = sizeof(IP_INTERFACE_INFO) + 3 * sizeof(IP_ADAPTER_INDEX_MAP);
  std::unique_ptr<BYTE[]> buffer;
  const DWORD rc = ReadWithGrowingBuffer(capacity, buffer, ERROR_INSUFFICIENT_BUFFER, [](BYTE* b, ULONG* size) {
    return GetInterfaceInfo(reinterpret_cast<PIP_INTERFACE_INFO>(b), size);
  });
  if (rc != NO_ERROR) return FALSE;
  auto* table = reinterpret_cast<PIP_INTERFACE_INFO>(buffer.get());
  // Bounds the table's own count by what the buffer can hold: the first capacity has room for 4
  // entries, and a negative count is taken as none.
  const size_t room = (capacity - offsetof(IP_INTERFACE_INFO, Adapter)) / sizeof(IP_ADAPTER_INDEX_MAP);
  const size_t count = table->NumAdapters < 0 ? 0 : std::min<size_t>(size_t(table->NumAdapters), room);
  for (size_t i = 0; i < count; ++i) {
    const IP_ADAPTER_INDEX_MAP& entry = table->Adapter[i];
    if (!SameName(entry.Name, ctx->AdapterName, std::min<size_t>(MAX_ADAPTER_NAME, WYS_NAME_CHARS))) continue;
    *out = entry;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void IpAddressInit(WYS_ServiceContext* ctx) {
  g_lastState.store(WYS_IP_STATE_UNKNOWN);
  g_reportAddress.store(FALSE);
  // A repeated call resets the state and the flag above but keeps the timer, with the context it
  // was first given.
  if (g_made) return;
  InitializeCriticalSection(&g_ipLock);
  NdisInitializeTimer(&g_timer, IpTimerFunction, ctx);
  g_timerArmed.store(false);
  g_made = true;
}

void IpAddressRelease() {
  if (!g_made) return;
  BOOLEAN cancelled = FALSE;
  NdisCancelTimer(&g_timer, &cancelled);
  g_timerArmed.store(false);
  DeleteCriticalSection(&g_ipLock);
  g_made = false;
}

DWORD GetLastIpState() { return g_lastState.load(); }
void SetLastIpState(DWORD state) { g_lastState.store(state); }
BOOL GetReportAddressFlag() { return g_reportAddress.load(); }
void SetReportAddressFlag(BOOL on) { g_reportAddress.store(on ? TRUE : FALSE); }

BOOL ReleaseIpAddress(WYS_ServiceContext* ctx) {
  IP_ADAPTER_INDEX_MAP entry{};
  if (!FindAdapterInterface(ctx, &entry)) return FALSE;
  if (IpReleaseAddress(&entry) != NO_ERROR) return FALSE;
  SetReportAddressFlag(TRUE);
  return TRUE;
}

BOOL RenewIpAddress(WYS_ServiceContext* ctx) {
  if (!g_made) return FALSE;
  EnterCriticalSection(&g_ipLock);
  IP_ADAPTER_INDEX_MAP entry{};
  // The lock spans lookup and renewal, so a second caller waits for the first to finish.
  const BOOL renewed = FindAdapterInterface(ctx, &entry) && IpRenewAddress(&entry) == NO_ERROR;
  LeaveCriticalSection(&g_ipLock);
  return renewed;
}

void ArmIpTimer(WYS_ServiceContext*, DWORD ms) {
  if (!g_made) return;
  // Set before the timer starts: a short timer could otherwise expire first and the flag would
  // stay on afterwards.
  g_timerArmed.store(true);
  NdisSetTimer(&g_timer, ms);
}

void CancelIpTimer(WYS_ServiceContext*) {
  if (!g_made) return;
  BOOLEAN cancelled = FALSE;
  NdisCancelTimer(&g_timer, &cancelled);
  g_timerArmed.store(false);
}

BOOL IsIpTimerArmed() { return g_timerArmed.load() ? TRUE : FALSE; }

// Returns the previous routine so that a caller can put it back; with null, an expiry just clears
// the armed flag.
WysIpTimerRoutine SetIpTimerRoutine(WysIpTimerRoutine routine) { return g_routine.exchange(routine); }
