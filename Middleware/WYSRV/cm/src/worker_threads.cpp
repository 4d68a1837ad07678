// Creation, resumption and orderly stop of the worker threads, and the interim bodies of
// the three queue readers.
#include "wysrv/worker_threads.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kvcrypto/wipe.h"
#include "plat/device.h"
#include "plat/sync.h"
#include "plat/threads.h"
#include "plat/time.h"
#include "plat/wformat.h"
#include "wys/credentials.h"
#include "wyslog/status_text.h"
#include "wysrv/cm_parts.h"
#include "wysrv/connection_manager.h"
#include "wysrv/service_context.h"
#include "wysrv/service_radio.h"
#include "wysrv/service_store.h"

namespace {

// Events whose data is a profile's GUID text (40 units): the debug line names the profile.
bool NamesProfile(DWORD kind, DWORD code, DWORD length) {
  if (length < 80) return false;
  if (kind == WYS_QUEUE_CM)
    return code == WYS_EVENT_CM_CONNECT || code == WYS_EVENT_CM_DISCONNECT_PROFILE || code == WYS_EVENT_CANCEL;
  return kind == WYS_QUEUE_CCM && code == CCM_EVENT_DELETE_PROFILE;
}

class DebugSink : public WysMessageSink {
 public:
  // Formatted as the narrow line the debug log holds, without a detour through UTF-16 (a
  // profile text outside ASCII takes the wide path, which converts it).
  void OnServiceMessage(DWORD kind, DWORD code, const BYTE* data, DWORD length) override {
    char line[160];
    if (!NamesProfile(kind, code, length)) {
      std::snprintf(line, sizeof line, "WYSRV: queue %u code %u length %u\r\n", unsigned(kind), unsigned(code),
                    unsigned(length));
      OutputDebugStringA(line);
      return;
    }
    WCHAR guid[40];
    std::memcpy(guid, data, sizeof guid);
    guid[39] = 0;
    char narrow[40];
    size_t i = 0;
    for (; guid[i] && guid[i] < 0x80; ++i) narrow[i] = char(guid[i]);
    narrow[i] = 0;
    if (guid[i] == 0) {
      std::snprintf(line, sizeof line, "WYSRV: queue %u code %u length %u profile %s\r\n", unsigned(kind),
                    unsigned(code), unsigned(length), narrow);
      OutputDebugStringA(line);
      return;
    }
    WCHAR wide[160];
    swprintf(wide, sizeof(wide) / sizeof(WCHAR), u"WYSRV: queue %u code %u length %u profile %s\r\n", kind, code,
             length, guid);
    OutputDebugStringW(wide);
  }
};

DebugSink g_debugSink;
std::atomic<WysMessageSink*> g_sink{&g_debugSink};

// Takes the messages of one kind until the service stops.
DWORD QueueReaderLoop(WYS_ServiceContext* ctx, DWORD kind) {
  WYS_ServiceQueue* q = ServiceQueueOf(ctx, kind);
  HANDLE waits[2] = {ctx->StopEvent, q->Semaphore};
  for (;;) {
    DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) return 0;  // stop, or a wait that cannot go on
    WYS_ServiceMessage* m = TakeServiceMessage(ctx, kind);
    if (!m) continue;
    // Copy what the handler needs, then give the buffer back before handling it.
    DWORD code = m->Code;
    DWORD length = m->Length;
    BYTE data[WYS_MESSAGE_DATA_SIZE];
    std::memcpy(data, m->Data, length);
    ReturnServiceMessage(ctx, kind, m);
    // The IP-monitor thread alone writes posted status texts into the shared log.
    if (kind == WYS_QUEUE_LOG) HandleLogMessage(code, data, length);
    g_sink.load()->OnServiceMessage(kind, code, data, length);
    // Messages carry credentials: the copy is cleared once handled.
    kvcrypto::SecureWipe(data, length);
  }
}

struct WorkerThreadEntry {
  LPTHREAD_START_ROUTINE proc;
  int priority;
  HANDLE WYS_ServiceContext::*handle;
  DWORD WYS_ServiceContext::*id;
};

const WorkerThreadEntry kThreads[] = {
    {ConnectionManagerThreadProc, THREAD_PRIORITY_NORMAL, &WYS_ServiceContext::CmThread,
     &WYS_ServiceContext::CmThreadId},
    {CredentialCacheThreadProc, THREAD_PRIORITY_NORMAL, &WYS_ServiceContext::CcmThread,
     &WYS_ServiceContext::CcmThreadId},
    {IpMonitorThreadProc, THREAD_PRIORITY_BELOW_NORMAL, &WYS_ServiceContext::IpThread, &WYS_ServiceContext::IpThreadId},
    {RegistryNotifyMsgQueueThread, -1, &WYS_ServiceContext::CradleThread, &WYS_ServiceContext::CradleThreadId},
};

}  // namespace

WysMessageSink* WysSetMessageSink(WysMessageSink* sink) {
  WysMessageSink* old = g_sink.exchange(sink ? sink : &g_debugSink);
  return old == &g_debugSink ? nullptr : old;
}

WysMessageSink* WysDebugMessageSink() { return &g_debugSink; }

DWORD ConnectionManagerThreadProc(LPVOID context) {
  return ConnectionManagerLoop(static_cast<WYS_ServiceContext*>(context));
}

void WysHandToSink(DWORD kind, DWORD code, const BYTE* data, DWORD length) {
  g_sink.load()->OnServiceMessage(kind, code, data, length);
}

DWORD CredentialCacheThreadProc(LPVOID context) {
  if (auto loop = WysCmPartsInForce().CredentialCacheLoop) return loop(static_cast<WYS_ServiceContext*>(context));
  return QueueReaderLoop(static_cast<WYS_ServiceContext*>(context), WYS_QUEUE_CCM);
}

DWORD IpMonitorThreadProc(LPVOID context) {
  if (auto loop = WysCmPartsInForce().IpMonitorLoop) return loop(static_cast<WYS_ServiceContext*>(context));
  return QueueReaderLoop(static_cast<WYS_ServiceContext*>(context), WYS_QUEUE_LOG);
}

BOOL WorkerPause(WYS_ServiceContext* ctx, DWORD ms) { return WaitForSingleObject(ctx->StopEvent, ms) == WAIT_TIMEOUT; }

BOOL ServicePause(WYS_ServiceContext* ctx, DWORD ms) {
  if (ctx && ctx->StopEvent) return WorkerPause(ctx, ms);
  Sleep(ms);
  return TRUE;
}

BOOL CreateWorkerThreads(WYS_ServiceContext* ctx) {
  if (!ctx->StopEvent) ctx->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ctx->StopEvent) return FALSE;
  for (const WorkerThreadEntry& t : kThreads) {
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, t.proc, ctx, CREATE_SUSPENDED, &id);
    if (!h) {
      StopWorkerThreads(ctx);
      return FALSE;
    }
    if (t.priority >= 0) SetThreadPriority(h, t.priority);
    ctx->*t.handle = h;
    ctx->*t.id = id;
  }
  ctx->ThreadsResumed = 0;
  return TRUE;
}

BOOL ResumeWorkerThreads(WYS_ServiceContext* ctx) {
  if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&ctx->ThreadsResumed), 1, 0) != 0) return FALSE;
  for (const WorkerThreadEntry& t : kThreads)
    if (HANDLE h = ctx->*t.handle) ResumeThread(h);
  return TRUE;
}

void StopWorkerThreads(WYS_ServiceContext* ctx) {
  if (ctx->StopEvent) SetEvent(ctx->StopEvent);
  for (const WorkerThreadEntry& t : kThreads) {
    HANDLE h = ctx->*t.handle;
    if (!h) continue;
    // A thread still suspended runs to its first wait, sees the stop and ends.
    for (DWORD previous = ResumeThread(h); previous != 0xFFFFFFFFu && previous > 1; previous = ResumeThread(h)) {
    }
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
    ctx->*t.handle = nullptr;
    ctx->*t.id = 0;
  }
  if (ctx->StopEvent) CloseHandle(ctx->StopEvent);
  ctx->StopEvent = nullptr;
  ctx->ThreadsResumed = 0;
}
