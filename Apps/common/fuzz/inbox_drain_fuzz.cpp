// Fuzzes what a program's message inbox takes from other processes: anything a process of the
// device's owner can write there, posted to the windows of the suite's own dialogs run in this
// process with the programs' code: the login service's "Network Login" dialog (its module
// loaded by name, a connect prompt written into its queue), the diagnostics program's page
// frame with every page it has (the link page among them), CertKeeper's Security Manager and
// the configuration editor's main dialog with Manage Profiles over it. Each program comes from
// a module of its own (its code and resources, fuzz/*_module.cpp), as each is a binary of its
// own on the device; the core service runs in a device host of the fuzzing device. A program
// that a message ended is started again, a dialog that closed shown again, after a while.
// Whatever the numbers, the programs keep running: nothing received from another process is
// followed as an address.
//
// Each input waits for exactly what it started: the inbox taken and every window thread back
// in its loop, or, where a thread waits elsewhere, every thread of the process blocked; device
// time passes only between inputs, now and then, once everything rests.
//
// Input: records of 24 bytes, as a message travels between processes:
//   bytes 0-3   the target: below 0x80000000 an index into the process's windows (the top-level
//               windows and their descendants, modulo their count); 0xFFFFFFFF no window;
//               otherwise taken as a handle as it is
//   bytes 4-7   the message number
//   bytes 8-15  wParam
//   bytes 16-23 lParam
// A trailing part shorter than a record is written as it is (a short message).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvtest/fuzz_device.h"
#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvwin/driver.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/hostcontrol.h"
#include "plat/kernel.h"
#include "plat/modules.h"
#include "plat/msgqueue.h"
#include "plat/time.h"
#include "resource_ids.h"
#include "wys/login_message.h"

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "inbox_drain_fuzz: %s\n", why.c_str());
  std::abort();
}

// ---- The core service ---------------------------------------------------------------------------

// The device host with the core service and no card, a child of this process that ends with it
// (a crash included).
pid_t g_host = -1;

void StartCoreService() {
  std::ofstream(plat::DeviceRoot() / "hardware.ini") << "socket0=none\n";
  namespace control = plat::devices::control;
  control::Configuration config;
  std::string error;
  if (!control::LoadConfiguration(control::ConfigurationDir() / "WYSRV.kvdev", &config, &error) ||
      !control::WriteConfiguration(config, true, nullptr, &error))
    Die(error);
  const std::string program = kvtest::BuiltProgram("kvhost").string();
  const std::string root = plat::DeviceRoot().string();
  const std::string log = (plat::DeviceRoot() / "run" / "devices.log").string();
  plat::MakePrivateDir(plat::DeviceRoot() / "run");
  const pid_t parent = ::getpid();
  g_host = ::fork();
  if (g_host < 0) Die("cannot start the device host");
  if (g_host == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execl(program.c_str(), program.c_str(), "--device", root.c_str(), "--role", "devices", nullptr);
    ::_exit(127);
  }
  // Ready once it names itself in its pid file; the clock moves only while it rests.
  const bool ready = kvtest::WaitUntilResting(
      [] {
        std::ifstream in(plat::devices::HostPidPath(plat::devices::HostRole::Devices));
        long pid = 0;
        return (in >> pid) && pid == g_host;
      },
      g_host, 60000);
  if (!ready) Die("the device host did not get ready; see " + log);
}

void StopCoreService() {
  if (g_host <= 0) return;
  ::kill(g_host, SIGTERM);
  kvtest::RunAdvancing(
      [] {
        int status = 0;
        ::waitpid(g_host, &status, 0);
        return DWORD(0);
      },
      100);
  g_host = -1;
}

// ---- The login dialog -----------------------------------------------------------------------------

constexpr char16_t kLoginTitle[] = u"Network Login";
HANDLE g_loginQueue = nullptr;  // this process writes the prompts, as the credential cache does

WYS_LoginMessage LoginMessage(DWORD kind, DWORD flags, const std::u16string& text = u"") {
  WYS_LoginMessage m{};
  m.dwSize = WYS_LOGIN_MESSAGE_SIZE;
  m.dwKind = kind;
  m.dwFlags = flags;
  std::copy_n(text.begin(), std::min(text.size(), WYS_LOGIN_TEXT_UNITS - 1), m.szText);
  return m;
}

void StartLoginService() {
  using InitFn = DWORD_PTR (*)(DWORD_PTR);
  HMODULE module = LoadLibraryW(u"LogonBroker.dll");
  auto init = module ? reinterpret_cast<InitFn>(GetProcAddress(module, "PWD_Init")) : nullptr;
  if (!init || init(0) == 0) Die("the login service did not start");
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, WYS_LOGIN_QUEUE_MESSAGES,
                    DWORD(WYS_LOGIN_MESSAGE_SIZE), FALSE};
  g_loginQueue = CreateMsgQueue(WYS_LOGIN_QUEUE_NAME, &o);
  if (!g_loginQueue) Die("cannot write into the login queue");
}

// A connect prompt with the confirmation of a cancel, as the credential cache writes it.
void ShowLoginDialog() {
  for (WYS_LoginMessage m : {LoginMessage(PWD_MSG_DIALOG, PWD_FLAG_SHOW | PWD_FLAG_CONFIRM_CANCEL),
                             LoginMessage(PWD_MSG_PROFILE, PWD_FLAG_READONLY | PWD_FLAG_REQUIRED, u"Corp"),
                             LoginMessage(PWD_MSG_USER_NAME, PWD_FLAG_EDITABLE | PWD_FLAG_REQUIRED),
                             LoginMessage(PWD_MSG_PASSWORD, PWD_FLAG_EDITABLE | PWD_FLAG_SHOW_PASSWORD_BOX),
                             LoginMessage(PWD_MSG_DOMAIN, PWD_FLAG_EDITABLE),
                             LoginMessage(PWD_MSG_STATUS, PWD_FLAG_SHOW, u"Request for credentials.")})
    WriteMsgQueue(g_loginQueue, &m, sizeof m, 0, 0);
}

// ---- The programs ---------------------------------------------------------------------------------

using RunFn = int (*)(HINSTANCE);

// A program run from its module on a thread of its own.
struct Program {
  explicit Program(const char16_t* name) : module(name) {}
  const char16_t* module;
  HMODULE handle = nullptr;
  RunFn run = nullptr;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<DWORD> threadId{0};
};
Program g_programs[] = {Program(u"KvInboxFuzzDiag.dll"), Program(u"KvInboxFuzzCertKeeper.dll"),
                        Program(u"KvInboxFuzzEditor.dll")};

void Start(Program& p) {
  if (!p.run) {
    p.handle = LoadLibraryW(p.module);
    p.run = p.handle ? reinterpret_cast<RunFn>(GetProcAddress(p.handle, "InboxFuzzRun")) : nullptr;
    if (!p.run) Die("cannot load " + plat::ToUtf8(p.module));
  }
  if (p.thread.joinable()) p.thread.join();
  p.running = true;
  p.threadId = 0;
  p.thread = std::thread([&p] {
    p.threadId = GetCurrentThreadId();
    p.run(p.handle);
    kvwin::EndThreadWindows();
    p.running = false;
  });
}

// Whether a program that runs shows a window yet.
bool HasWindow(const Program& p) {
  for (HWND h : kvwin::TopLevelWindows(true))
    if (GetWindowThreadProcessId(h, nullptr) == p.threadId) return true;
  return false;
}

// A top-level window of this process with the title, or NULL (no message sent to find it).
HWND TopLevel(const std::u16string& title) {
  HWND h = FindWindowW(nullptr, title.c_str());
  DWORD pid = 0;
  return h && GetWindowThreadProcessId(h, &pid) && pid == GetCurrentProcessId() ? h : nullptr;
}

// Every program runs and the dialogs it is fuzzed through show. A program that a message
// ended is started again, the login dialog prompted again, Manage Profiles opened again over
// the editor's main dialog, each once it has been away for kAwayInputs inputs: bringing one
// back costs the time of hundreds of inputs, and the close and quit messages are among the
// first numbers the fuzzer learns. What is brought back comes up while the next inputs run.
constexpr unsigned long kAwayInputs = 1024;

void KeepRunning() {
  static unsigned long inputs = 0, programAway[std::size(g_programs)] = {}, loginAway = 0, manageAway = 0;
  ++inputs;
  // Whether the thing has been away long enough (the count starts when it is first missed).
  auto due = [](unsigned long& awaySince, bool away) {
    if (!away) {
      awaySince = 0;
      return false;
    }
    if (awaySince == 0) awaySince = inputs;
    if (inputs - awaySince < kAwayInputs) return false;
    awaySince = 0;
    return true;
  };
  for (size_t i = 0; i < std::size(g_programs); ++i)
    if (due(programAway[i], !g_programs[i].running)) Start(g_programs[i]);
  if (due(loginAway, !TopLevel(kLoginTitle))) ShowLoginDialog();
  if (HWND editor = TopLevel(u"Config Editor"); due(manageAway, editor && !TopLevel(u"Manage Profiles")))
    PostMessageW(editor, WM_COMMAND, MAKEWPARAM(wyconfiged::IDC_MANAGE_PROFILES, BN_CLICKED), 0);
}

// The process's windows: the top-level windows and their descendants, listed again when the
// top-level windows change.
const std::vector<HWND>& Windows() {
  static std::vector<HWND> tops, all;
  std::vector<HWND> now = kvwin::TopLevelWindows(true);
  if (now == tops) return all;
  tops = std::move(now);
  all.clear();
  for (HWND top : tops) {
    all.push_back(top);
    EnumChildWindows(
        top,
        [](HWND c, LPARAM list) {
          reinterpret_cast<std::vector<HWND>*>(list)->push_back(c);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
  }
  return all;
}

// ---- The inbox -----------------------------------------------------------------------------------

HANDLE g_inbox = nullptr;

unsigned long long OwnStartTime() {
  std::ifstream f("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream in(s.substr(s.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i) {
  }
  return std::stoull(field);
}

bool InboxEmpty() {
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  return GetMsgQueueInfo(g_inbox, &info) && info.dwCurrentMessages == 0;
}

// The status files of the process's other threads, kept open (a look is then one read a
// thread); listed again every kTaskListInputs inputs, as programs start and end threads.
constexpr unsigned long kTaskListInputs = 64;
std::vector<int> g_taskStats;

void ListTasks() {
  for (int fd : g_taskStats) ::close(fd);
  g_taskStats.clear();
  const std::string self = std::to_string(::gettid());
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;
    const int fd = ::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) g_taskStats.push_back(fd);
  }
}

// Whether every other thread of the process is blocked (none runs, waits for a processor or
// waits for the disk). A thread that has ended reads as nothing.
bool OthersBlocked() {
  for (int fd : g_taskStats) {
    char stat[512];
    const ssize_t n = ::pread(fd, stat, sizeof stat - 1, 0);
    if (n <= 0) continue;
    stat[n] = 0;
    const char* close = std::strrchr(stat, ')');
    if (close && close[1] == ' ' && (close[2] == 'R' || close[2] == 'D')) return false;
  }
  return true;
}

// Waits until the dialogs have taken what was written: the inbox is empty (its reader marks
// itself at work before it takes a message) and every window thread waits in its loop with
// nothing to do; or every thread of the process is blocked (one waits elsewhere, for device
// time or for the core service, or no loop runs to take the inbox while every program is
// away). Real time bounds it; the clock is held.
void Settle() {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned spins = 0;; ++spins) {
    if ((InboxEmpty() && kvwin::Idle()) || (spins >= 16 && spins % 16 == 0 && OthersBlocked())) break;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) break;
    std::this_thread::yield();
  }
  // Snapshot requests carry numbers and are answered: their pictures do not pile up.
  static const std::filesystem::path shots = plat::DeviceRoot() / "run" / "snapshots";
  std::error_code ignored;
  if (std::filesystem::exists(shots, ignored)) std::filesystem::remove_all(shots, ignored);
}

// Device time passes now and then, once the dialogs have settled: waits for it end and timers
// fire, as they would on the device.
void LetTimePass() {
  static unsigned long inputs = 0;
  constexpr unsigned long kEvery = 1024;
  constexpr ULONGLONG kStepMs = 1000;
  if (++inputs % kEvery == 0) plat::clock::AdvanceSettled(kStepMs, 20000);
}

// The dialogs' threads run modal loops (a message box or a nested dialog among them) that no
// exit handler can end: the process ends without running its destructors, once the device
// host has ended and its device folder is removed.
std::string g_root;
void EndAtExit() {
  StopCoreService();
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  std::_Exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("inbox");
  g_root = plat::DeviceRoot().string();
  plat::clock::SetVirtual(true);
  // Without the shell's module: the login service calls its helpers through pointers of
  // another function type than theirs, which clang's checker stops at before any input.
  plat::SetDeviceSetting("AygShell", "0");
  StartCoreService();
  std::atexit(EndAtExit);
  // The modules the programs load and free by name stay loaded: their coverage counters are
  // libFuzzer's for the whole run.
  for (const char16_t* module : {u"WYSAPI.DLL", u"DevShim.DLL", u"Crypt32.DLL"}) LoadLibraryW(module);
  StartLoginService();
  // Everything up before the first input (the first window made the process's inbox); what
  // comes up asks the core service and may wait for it on the device clock.
  for (Program& p : g_programs) Start(p);
  ShowLoginDialog();
  const bool up = kvtest::WaitUntil(
      [] {
        for (const Program& p : g_programs)
          if (!p.running || !HasWindow(p)) return false;
        return TopLevel(kLoginTitle) && TopLevel(u"Config Editor") && kvwin::Idle();
      },
      60000);
  if (!up) Die("the dialogs did not come up");
  PostMessageW(TopLevel(u"Config Editor"), WM_COMMAND, MAKEWPARAM(wyconfiged::IDC_MANAGE_PROFILES, BN_CLICKED), 0);
  if (!kvtest::WaitUntil([] { return TopLevel(u"Manage Profiles") && kvwin::Idle(); }, 60000))
    Die("Manage Profiles did not open");
  const std::string name = "kvwin.inbox." + std::to_string(getpid()) + "." + std::to_string(OwnStartTime());
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 1024, 24, FALSE};
  g_inbox = CreateMsgQueue(plat::ToUtf16(name).c_str(), &o);
  if (!g_inbox) Die("cannot open the process's inbox");
  // The fonts' caches are made at the first painting at each scale, not by any input.
  for (HWND top : kvwin::TopLevelWindows())
    for (int scale : {1, 3}) kvwin::Render(top, scale);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned long inputs = 0;
  if (inputs++ % kTaskListInputs == 0) ListTasks();
  KeepRunning();
  const std::vector<HWND>& windows = Windows();
  size_t at = 0;
  for (; at + 24 <= size; at += 24) {
    uint8_t record[24];
    std::memcpy(record, data + at, 24);
    uint32_t target;
    std::memcpy(&target, record, 4);
    if (target < 0x80000000u || target == 0xFFFFFFFFu) {
      target = target == 0xFFFFFFFFu || windows.empty()
                   ? 0
                   : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(windows[target % windows.size()]));
      std::memcpy(record, &target, 4);
    }
    // A full inbox: the dialogs drain it, unless no loop runs to (every program away).
    if (!WriteMsgQueue(g_inbox, record, 24, 0, 0)) {
      Settle();
      WriteMsgQueue(g_inbox, record, 24, 0, 0);
    }
  }
  if (at < size) WriteMsgQueue(g_inbox, const_cast<uint8_t*>(data + at), static_cast<DWORD>(size - at), 0, 0);
  Settle();
  LetTimePass();
  return 0;
}

// Fontconfig keeps its caches where the leak checker does not see them (the window system's
// library says the same, but clang links the checker into the program, which asks only
// the program).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
