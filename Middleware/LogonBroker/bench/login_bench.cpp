// The login service timed in its own process as the services host runs it (the module loaded
// by name, PWD_Init with context 0), the core service in a device host on the virtual clock.
//   - A connect prompt's run (7 messages) written into "WYS_TO_PWD" until the dialog shows its
//     fields, ready for typing (the queue thread has handed the last message to the dialog and
//     waits again). Baseline: the same 7 messages written into a queue, read by a second
//     process and written back through another queue, read here: the queue traffic alone.
//     The aim: the dialog ready within 50 ms.
//   - OK tapped until the core service has taken the credentials (its message sink counts
//     them). Baseline: a bare WYS_SetUserCredentials of the services API until the same.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "logonbroker/resource_ids.h"
#include "modules/test_sink_log.h"
#include "plat/device.h"
#include "plat/kernel_diag.h"
#include "plat/mapping.h"
#include "plat/modules.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "pwd_module.h"
#include "wys/access_codes.h"
#include "wys/credentials.h"
#include "wys/login_message.h"

extern char** environ;

namespace {

constexpr char16_t kEchoIn[] = u"LoginBenchEchoIn";
constexpr char16_t kEchoOut[] = u"LoginBenchEchoOut";
constexpr DWORD kStopKind = 0xFFFF;
constexpr int kBoundMs = 20000;

WYS_LoginMessage Message(DWORD kind, DWORD flags, const std::u16string& text = u"", const std::u16string& key = u"") {
  WYS_LoginMessage m{};
  m.dwSize = WYS_LOGIN_MESSAGE_SIZE;
  m.dwKind = kind;
  m.dwFlags = flags;
  std::memcpy(m.szText, text.c_str(), text.size() * 2);
  std::memcpy(m.szKey, key.c_str(), key.size() * 2);
  return m;
}

std::vector<WYS_LoginMessage> ConnectPrompt() {
  return {Message(PWD_MSG_DIALOG, PWD_FLAG_SHOW | PWD_FLAG_CONFIRM_CANCEL),
          Message(PWD_MSG_PROFILE, PWD_FLAG_READONLY | PWD_FLAG_REQUIRED, u"Corp", u"{6A1E0000-0000-0000-0000-000000000001}"),
          Message(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED),
          Message(PWD_MSG_PASSWORD, PWD_FLAG_EDITABLE | PWD_FLAG_SHOW_PASSWORD_BOX),
          Message(PWD_MSG_DOMAIN, PWD_FLAG_EDITABLE),
          Message(PWD_MSG_STATUS, PWD_FLAG_SHOW, u"12/15/2026 3:04 PM: Request for credentials."),
          Message(PWD_MSG_LOGOFF_BUTTON, PWD_FLAG_HIDE)};
}

MSGQUEUEOPTIONS Options(BOOL read) {
  return MSGQUEUEOPTIONS{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                         DWORD(WYS_LOGIN_MESSAGE_SIZE), read};
}

// The second process of the baseline: every message read from kEchoIn is written back to
// kEchoOut, until the stop message.
int Echo() {
  MSGQUEUEOPTIONS in = Options(TRUE), out = Options(FALSE);
  HANDLE reader = CreateMsgQueue(kEchoIn, &in), writer = CreateMsgQueue(kEchoOut, &out);
  if (!reader || !writer) return 1;
  for (;;) {
    WYS_LoginMessage m{};
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(reader, &m, sizeof m, &read, INFINITE, &flags)) return 2;
    if (m.dwKind == kStopKind) return 0;
    WriteMsgQueue(writer, &m, read, INFINITE, 0);
  }
}

struct Bench {
  kvtest::TempDevice device;
  wystest::DeviceHost host;
  pwdtest::PwdModule pwd;
  DWORD_PTR context = 0;
  HANDLE writer = nullptr;
  HANDLE sinkMapping = nullptr;
  const TskLog* sink = nullptr;
};
Bench* g = nullptr;

bool Start() {
  g = new Bench;
  std::string error;
  if (!g->host.Start(wystest::HostOptions{}, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  MSGQUEUEOPTIONS o = Options(FALSE);
  g->writer = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  g->sinkMapping = OpenFileMappingW(FILE_MAP_READ, FALSE, TSK_MAPPING);
  if (g->sinkMapping)
    g->sink = static_cast<const TskLog*>(MapViewOfFile(g->sinkMapping, FILE_MAP_READ, 0, 0, sizeof(TskLog)));
  if (!g->writer || !g->sink || !g->pwd.Load()) return false;
  g->context = g->pwd.Init(0);
  return g->context != 0;
}

void Stop() {
  if (g->context) g->pwd.Deinit(g->context);
  g->pwd.Unload();
  if (g->sink) UnmapViewOfFile(const_cast<TskLog*>(g->sink));
  if (g->sinkMapping) CloseHandle(g->sinkMapping);
  if (g->writer) CloseMsgQueue(g->writer);
  g->host.Stop();
  delete g;
}

// The queue thread has taken every message and handed the last one on.
bool QueueSettled() {
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  return GetMsgQueueInfo(g->writer, &info) && info.dwCurrentMessages == 0 && plat::kernel::WaitersOf(g->writer) >= 1;
}

void Write(const std::vector<WYS_LoginMessage>& run) {
  for (const WYS_LoginMessage& m : run) WriteMsgQueue(g->writer, const_cast<WYS_LoginMessage*>(&m), sizeof m, 0, 0);
}

bool CloseDialog() {
  Write({Message(PWD_MSG_DIALOG, PWD_FLAG_HIDE)});
  return kvtest::WaitUntilHoldingClock([] { return QueueSettled() && kvwin::FindTopLevel(u"Network Login") == nullptr; },
                                       kBoundMs);
}

void LoginPrompt_UntilReadyForTyping(benchmark::State& state) {
  const std::vector<WYS_LoginMessage> run = ConnectPrompt();
  for (auto _ : state) {
    Write(run);
    if (!kvtest::WaitUntilHoldingClock(QueueSettled, kBoundMs)) {
      state.SkipWithError("the prompt was not taken");
      break;
    }
    state.PauseTiming();
    HWND dialog = kvwin::FindTopLevel(u"Network Login");
    const bool ready = dialog && kvwin::Read(GetDlgItem(dialog, IDC_USER_NAME_EDIT)).visible;
    const bool closed = CloseDialog();
    state.ResumeTiming();
    if (!ready || !closed) {
      state.SkipWithError("the dialog did not show its fields, or did not close");
      break;
    }
  }
}

void LoginPrompt_Baseline_QueueRoundTripBetweenProcesses(benchmark::State& state) {
  MSGQUEUEOPTIONS in = Options(FALSE), out = Options(TRUE);
  HANDLE toEcho = CreateMsgQueue(kEchoIn, &in), fromEcho = CreateMsgQueue(kEchoOut, &out);
  std::string self = "/proc/self/exe", arg = "--echo";
  char* argv[] = {self.data(), arg.data(), nullptr};
  pid_t child = -1;
  if (!toEcho || !fromEcho || posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) {
    state.SkipWithError("no second process");
    return;
  }
  const std::vector<WYS_LoginMessage> run = ConnectPrompt();
  for (auto _ : state) {
    for (const WYS_LoginMessage& m : run) WriteMsgQueue(toEcho, const_cast<WYS_LoginMessage*>(&m), sizeof m, kBoundMs, 0);
    for (size_t i = 0; i < run.size(); ++i) {
      WYS_LoginMessage back{};
      DWORD read = 0, flags = 0;
      if (!ReadMsgQueue(fromEcho, &back, sizeof back, &read, kBoundMs, &flags)) {
        state.SkipWithError("the second process did not answer");
        break;
      }
    }
  }
  WYS_LoginMessage stop = Message(kStopKind, 0);
  WriteMsgQueue(toEcho, &stop, sizeof stop, kBoundMs, 0);
  waitpid(child, nullptr, 0);
  CloseMsgQueue(toEcho);
  CloseMsgQueue(fromEcho);
}

// The messages the service has taken since the start: the sink keeps the first TSK_CAPACITY
// and counts the rest as dropped, so kept and dropped together go on growing however long
// the benchmark repeats.
DWORD SinkCount() {
  const auto* log = const_cast<const volatile TskLog*>(g->sink);
  return log->count + log->dropped;
}

void LoginOk_UntilTheServiceHasTheRecord(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Write(ConnectPrompt());
    kvtest::WaitUntilHoldingClock(QueueSettled, kBoundMs);
    HWND dialog = kvwin::FindTopLevel(u"Network Login");
    if (!dialog) {
      state.SkipWithError("no dialog");
      break;
    }
    kvwin::Click(GetDlgItem(dialog, IDC_USER_NAME_EDIT));
    kvwin::Type(u"alice");
    HWND ok = GetDlgItem(dialog, IDC_SUBMIT);
    const DWORD before = SinkCount();
    state.ResumeTiming();
    kvwin::Click(ok);
    if (!kvtest::WaitUntilHoldingClock([&] { return SinkCount() > before; }, kBoundMs)) {
      state.SkipWithError("the service did not take the record");
      break;
    }
    state.PauseTiming();
    kvtest::WaitUntilHoldingClock([] { return kvwin::FindTopLevel(u"Network Login") == nullptr; }, kBoundMs);
    state.ResumeTiming();
  }
}

void LoginOk_Baseline_BareSetUserCredentials(benchmark::State& state) {
  HMODULE api = LoadLibraryW(u"WYSAPI.DLL");
  auto init = api ? reinterpret_cast<DWORD (*)(LPCWSTR)>(GetProcAddress(api, "WYS_InitAPI")) : nullptr;
  auto set = api ? reinterpret_cast<DWORD (*)(DWORD, const WYS_Credentials*)>(GetProcAddress(api, "WYS_SetUserCredentials"))
                 : nullptr;
  if (!init || !set || init(wys::ClientAccessCode().c_str()) != 0) {
    state.SkipWithError("no services API");
    return;
  }
  WYS_Credentials record{};
  record.dwAction = WYS_CRED_SUBMIT;
  std::memcpy(record.szUserName, u"alice", 10);
  for (auto _ : state) {
    const DWORD before = SinkCount();
    if (set(0, &record) != 0 || !kvtest::WaitUntilHoldingClock([&] { return SinkCount() > before; }, kBoundMs)) {
      state.SkipWithError("the service did not take the record");
      break;
    }
  }
  FreeLibrary(api);
}

KV_BENCHMARK(LoginPrompt_UntilReadyForTyping)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
KV_BENCHMARK(LoginPrompt_Baseline_QueueRoundTripBetweenProcesses)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);
KV_BENCHMARK(LoginOk_UntilTheServiceHasTheRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
KV_BENCHMARK(LoginOk_Baseline_BareSetUserCredentials)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--echo") return Echo();
  benchmark::Initialize(&argc, argv);
  int status = 0;
  if (Start()) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "login_bench: cannot start the device host and the login service\n");
    status = 1;
  }
  Stop();
  benchmark::Shutdown();
  return status;
}
