// A connect prompt as the credential cache writes it when a connect arrives while its prompt
// is open (the close and the whole prompt: 8 messages built from the profile store, with the
// status line's date and time, written under "WYS_PWD_MUTEX"), beside the same 8 messages of
// 412 bytes written raw into the login queue. A reader in the same process empties the queue
// after each round.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "wys/credentials.h"
#include "wys/guid_text.h"
#include "wys/login_message.h"
#include "wys/profile_store.h"
#include "wysrv/ccm_machine.h"
#include "wysrv/credential_cache.h"
#include "wysrv/service_context.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

namespace {

WYS_ServiceContext* g_ctx = nullptr;
HANDLE g_reader = nullptr;

void Drain(benchmark::State& state, DWORD expected) {
  WYS_LoginMessage m;
  DWORD read = 0, flags = 0, n = 0;
  while (ReadMsgQueue(g_reader, &m, sizeof m, &read, 0, &flags)) ++n;
  if (n != expected) state.SkipWithError("unexpected number of login messages");
}

// Takes what the cache posted to the connection manager (nothing, for these prompts).
void DrainPosts() {
  WYS_ServiceQueue* q = ServiceQueueOf(g_ctx, WYS_QUEUE_CM);
  while (WaitForSingleObject(q->Semaphore, 0) == WAIT_OBJECT_0)
    if (WYS_ServiceMessage* m = TakeServiceMessage(g_ctx, WYS_QUEUE_CM)) ReturnServiceMessage(g_ctx, WYS_QUEUE_CM, m);
}

void BM_CacheConnectPrompt(benchmark::State& state) {
  for (auto _ : state) {
    CcmHandleMessage(CCM_EVENT_CONNECT_PROFILE, nullptr, 0);
    state.PauseTiming();
    Drain(state, 8);
    DrainPosts();
    state.ResumeTiming();
  }
}
KV_BENCHMARK(BM_CacheConnectPrompt)->Unit(benchmark::kMicrosecond);

void BM_RawEightMessages(benchmark::State& state) {
  HANDLE writer = CcmState().loginQueue;
  WYS_LoginMessage m{};
  m.dwSize = WYS_LOGIN_MESSAGE_SIZE;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) WriteMsgQueue(writer, &m, sizeof m, 0, 0);
    state.PauseTiming();
    Drain(state, 8);
    state.ResumeTiming();
  }
}
KV_BENCHMARK(BM_RawEightMessages)->Unit(benchmark::kMicrosecond);

bool SetUp() {
  g_ctx = new WYS_ServiceContext();
  g_ctx->Tag = WYS_CONTEXT_TAG;
  g_ctx->RadioType = WYS_RADIO_TYPE_MORAVEL;
  g_ctx->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ServiceQueuesInit(g_ctx);
  if (!ServiceQueuesCreateSemaphores(g_ctx)) return false;
  InitializeCriticalSection(&g_GlobalLocks.Session);
  LoadServiceStore(g_ctx);
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store) return false;
  WYS_Profile p{};
  wys::FillDefaultProfile(&p, 0);
  std::memcpy(p.pszName, u"Corp", 10);
  std::memcpy(p.pszSSID, u"corp", 10);
  p.dwFlags = WYS_PROFILE_FLAG_ENABLED | WYS_PROFILE_FLAG_PROMPT;
  p.dwAuthentication = WYS_AUTH_PEAP;
  p.dwInnerMethod = WYS_INNER_MSCHAPV2;
  DWORD status = 0;
  if (!store->AddOrReplaceProfile(&p, &status)) return false;
  store->SetCurrentProfile(&p);
  CcmResetCredentialCache();
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES, WYS_LOGIN_MESSAGE_SIZE,
                    TRUE};
  g_reader = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  if (!g_reader || !CcmOpen(g_ctx)) return false;
  // The prompt opens: every later connect closes it and writes it again.
  CcmHandleMessage(CCM_EVENT_CONNECT_PROFILE, nullptr, 0);
  WYS_LoginMessage m;
  DWORD read = 0, flags = 0, n = 0;
  while (ReadMsgQueue(g_reader, &m, sizeof m, &read, 0, &flags)) ++n;
  return n == 7 && CcmCurrentState() == CCM_STATE_NA_WAITING_FOR_CREDENTIALS;
}

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/wysrv-credcache-bench-XXXXXX";
  char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  plat::SetDeviceRoot(dir);
  int rc = 1;
  if (SetUp()) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rc = 0;
  }
  CcmClose();
  if (g_reader) CloseMsgQueue(g_reader);
  ReleaseServiceStore();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return rc;
}
