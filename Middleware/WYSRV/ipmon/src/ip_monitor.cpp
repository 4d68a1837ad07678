// The IP-monitor thread, the adapter's address state and the address check of the IP timer.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "ipmon_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"
#include "plat/device.h"
#include "plat/iphlp.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "plat/threads.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "wyslog/status_text.h"
#include "wysrv/cm_parts.h"
#include "wysrv/ip_address.h"
#include "wysrv/ip_monitor.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"
#include "wysrv/worker_threads.h"

namespace {

// The first buffer of an adapter list: room for four adapters.
constexpr ULONG kAdapterListRoom = 4 * sizeof(IP_ADAPTER_INFO);

std::atomic<DWORD> g_validTicks{0};
std::atomic<DWORD> g_timerRuns{0};
// Guards the address-change handle between the timer's pulse and the monitor's close.
std::mutex g_handleLock;

bool SameName(const std::u16string& a, const char* narrow) {
  WCHAR wide[MAX_ADAPTER_NAME_LENGTH + 4] = {};
  const int n = MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, MAX_ADAPTER_NAME_LENGTH + 4);
  if (n <= 0) return false;
  return a == std::u16string(wide);
}

// The log message, the trace switch and the address change, each as the monitor serves it.
void ServeLogMessage(WYS_ServiceContext* ctx) {
  WYS_ServiceMessage* m = TakeServiceMessage(ctx, WYS_QUEUE_LOG);
  if (!m) return;
  const DWORD code = m->Code;
  const DWORD length = m->Length <= WYS_MESSAGE_DATA_SIZE ? m->Length : WYS_MESSAGE_DATA_SIZE;
  BYTE data[WYS_MESSAGE_DATA_SIZE];
  std::memcpy(data, m->Data, length);
  ReturnServiceMessage(ctx, WYS_QUEUE_LOG, m);
  if (code == WYS_LOG_MESSAGE_ENTRY) HandleLogMessage(code, data, length);
  WysHandToSink(WYS_QUEUE_LOG, code, data, length);
  kvcrypto::SecureWipe(data, length);
}

void ServeTraceSwitch(WYS_ServiceContext* ctx) {
  const DWORD data = GetEventData(ctx->TraceLogEvent);
  if (data != 0 && data != 1) return;
  if (auto trace = WysCmPartsInForce().SwitchKitTrace) trace(ctx, data == 1 ? TRUE : FALSE);
}

void ServeAddressChange(WYS_ServiceContext* ctx) {
  if (!ctx->Bound) return;  // no adapter: not reported
  char address[sizeof(IP_ADDRESS_STRING)] = {};
  const DWORD state = GetAdapterAddressState(ctx->AdapterName, address, sizeof(address));
  if (state == WYS_IP_STATE_UNKNOWN) return;
  if (GetLastIpState() == WYS_IP_STATE_VALID && state != WYS_IP_STATE_VALID)
    PostStatusText(ctx, u"IP Address was lost/released.");
  SetLastIpState(state);
  if (state == WYS_IP_STATE_VALID) {
    CopyTcpipToChildKey(ctx);
    if (GetReportAddressFlag()) PostStatusTextF(ctx, u"IP Address: %S", address);
    SetReportAddressFlag(FALSE);
  } else {
    SetReportAddressFlag(TRUE);
  }
  WCHAR line[64];
  swprintf(line, sizeof(line) / sizeof(WCHAR), u"IPAddress : %S\r\n", address);
  OutputDebugStringW(line);
  if (auto wifi = WysCmPartsInForce().WirelessMgrSetWiFi) wifi(WYS_WIFI_ADDRESS_CHANGED);
  if (state == WYS_IP_STATE_VALID) WriteNetworkDescription(ctx);
}

void CloseAddressChangeHandle(WYS_ServiceContext* ctx) {
  ReleaseNdsHandle(FALSE);  // the monitor's end: the service is stopping
  ReleaseKeptTcpipKeys();
  std::lock_guard<std::mutex> g(g_handleLock);
  if (ctx->AddressChangeHandle && ctx->AddressChangeHandle != INVALID_HANDLE_VALUE)
    CloseHandle(ctx->AddressChangeHandle);
  ctx->AddressChangeHandle = INVALID_HANDLE_VALUE;
  ctx->AddressNotification = 0;
}

}  // namespace

DWORD IpMonitorLoop(WYS_ServiceContext* ctx) {
  if (!ctx) return 1;
  // Besides the four handles of the monitor, the service's stop event ends the loop.
  enum { kStop, kQueue, kPageRenew, kTrace, kAddress, kCount };
  const WYS_ServiceQueue* q = ServiceQueueOf(ctx, WYS_QUEUE_LOG);
  for (;;) {
    HANDLE waits[kCount] = {ctx->StopEvent, q->Semaphore, ctx->IpPageRenewEvent, ctx->TraceLogEvent,
                            ctx->AddressChangeHandle};
    const bool registered = ctx->AddressNotification != 0;
    const DWORD count = registered ? kCount : kAddress;
    const DWORD w = WaitForMultipleObjects(count, waits, FALSE, registered ? INFINITE : WYS_IP_MONITOR_POLL_MS);
    if (w == WAIT_TIMEOUT) {
      if (!registered) {
        HANDLE change = nullptr;
        if (NotifyAddrChange(&change, nullptr) == NO_ERROR && change) {
          std::lock_guard<std::mutex> g(g_handleLock);
          ctx->AddressChangeHandle = change;
          ctx->AddressNotification = 1;
        }
      }
      continue;
    }
    if (w >= WAIT_OBJECT_0 + count) break;  // a wait that cannot go on
    switch (w - WAIT_OBJECT_0) {
      case kStop:
        CloseAddressChangeHandle(ctx);
        return 0;
      case kQueue:
        ServeLogMessage(ctx);
        break;
      case kPageRenew:
        break;  // the status program's page: nothing to do
      case kTrace:
        ServeTraceSwitch(ctx);
        break;
      case kAddress:
        ServeAddressChange(ctx);
        break;
    }
  }
  CloseAddressChangeHandle(ctx);
  return 1;
}

DWORD GetAdapterAddressState(LPCWSTR adapterName, char* address, size_t size) {
  if (address && size) address[0] = 0;
  if (!adapterName) return WYS_IP_STATE_UNKNOWN;
  // One call in the common case: room for a few adapters first, the size asked for only when
  // that is too small (each call reads the device's IP model).
  ULONG capacity = kAdapterListRoom;
  std::unique_ptr<BYTE[]> buffer;
  const DWORD rc = ReadWithGrowingBuffer(capacity, buffer, ERROR_BUFFER_OVERFLOW, [](BYTE* b, ULONG* size) {
    return GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(b), size);
  });
  if (rc != NO_ERROR) return WYS_IP_STATE_UNKNOWN;
  const std::u16string name(adapterName, wcsnlen(adapterName, WYS_NAME_CHARS));
  const BYTE* begin = buffer.get();
  const BYTE* end = begin + capacity;
  // The records lie in the buffer; a link outside it ends the walk.
  for (auto* info = reinterpret_cast<const IP_ADAPTER_INFO*>(begin); info;) {
    const BYTE* at = reinterpret_cast<const BYTE*>(info);
    if (at < begin || at + sizeof(IP_ADAPTER_INFO) > end) break;
    char adapter[MAX_ADAPTER_NAME_LENGTH + 4];
    std::memcpy(adapter, info->AdapterName, sizeof(adapter));
    adapter[sizeof(adapter) - 1] = 0;
    if (SameName(name, adapter)) {
      char text[sizeof(IP_ADDRESS_STRING)];
      std::memcpy(text, info->IpAddressList.IpAddress.String, sizeof(text));
      text[sizeof(text) - 1] = 0;
      if (address && size) {
        std::strncpy(address, text, size - 1);
        address[size - 1] = 0;
      }
      if (std::strcmp(text, "0.0.0.0") == 0) return WYS_IP_STATE_NONE;
      if (std::strncmp(text, "169.", 4) == 0) return WYS_IP_STATE_AUTONET;
      return WYS_IP_STATE_VALID;
    }
    info = info->Next;
  }
  return WYS_IP_STATE_UNKNOWN;
}

void CheckIpAddress(WYS_ServiceContext* ctx) {
  if (!ctx) return;
  if (GetLastIpState() == WYS_IP_STATE_VALID) {
    g_validTicks.store(0);
    return;
  }
  const BOOL ipManagement = wysipmon::IpManagementOn();
  const DWORD state = GetAdapterAddressState(ctx->AdapterName, nullptr, 0);
  if (state == WYS_IP_STATE_VALID) {
    // Twice valid without a report: poke the monitor, so that it reports the address.
    if (g_validTicks.fetch_add(1) + 1 > 1) {
      g_validTicks.store(0);
      std::lock_guard<std::mutex> g(g_handleLock);
      if (ctx->AddressChangeHandle && ctx->AddressChangeHandle != INVALID_HANDLE_VALUE)
        PulseEvent(ctx->AddressChangeHandle);
    }
    return;
  }
  if (!ipManagement) return;
  g_validTicks.store(0);
  if (ctx->CmState == STATE_CONNECTED) {
    PostStatusText(ctx, u"Renewing IP Address.");
    RenewIpAddress(ctx);
  }
}

void IpTimerCallback(WYS_ServiceContext* ctx) {
  CheckIpAddress(ctx);
  ArmIpTimer(ctx, WYS_IP_CHECK_PERIOD_MS);
  g_timerRuns.fetch_add(1);
}

DWORD IpTimerRuns() { return g_timerRuns.load(); }

DWORD IpValidTicks() { return g_validTicks.load(); }

void IpMonitorReset() {
  ReleaseNdsHandle(TRUE);
  g_validTicks.store(0);
  wysipmon::ResetPreviousIpSetting();
}
