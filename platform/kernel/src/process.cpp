// Processes: starting the device's programs, process handles and their exit.
//
// A process handle names a Process object of the region (one per CreateProcessW or
// OpenProcess; CreateProcessW's hThread is a second handle to it) and holds a pidfd of the
// process. The object is signalled when the pidfd reports the end: at once when a wait or
// GetExitCodeProcess looks, otherwise through a watcher thread (one per process, started
// on first use) that sleeps in epoll on the pidfds. The watcher also reaps the children
// that CreateProcessW started, even after their handles are closed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "khandle.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/sync.h"
#include "plat/threads.h"

// CreateProcessW and OpenProcess each build a ProcInfo, tie it to a new Process object in the
// region's table and hand it to the Watcher, which keeps it alive beside its handles. From then on
// settle() is the one place where a process turns from running to ended: waits, exit code queries,
// TerminateProcess and the watcher thread all go through it. It takes the exit code from waitid or
// the region's exit records, then signals the object. ProcInfo::mu is taken before the table lock.
extern char** environ;

namespace plat::kernel {
namespace {

// Returns -1 on failure. The kernel makes a pidfd close-on-exec, so programs spawned later don't
// inherit it.
int pidfdOpen(int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Shared by the process's handles and its watcher entry; the pidfd closes when the last of them
// lets go. region, obj and gen are filled in by newProcessHandle, and mu guards done and code.
struct ProcInfo {
  int32_t pid = 0;
  // Tells this process from another that had the same pid when exit records are searched.
  // LookupExitCode takes 0 as "any start time".
  uint64_t startTime = 0;
  int pidfd = -1;
  // Set only by CreateProcessW. It decides whether settle() may use waitid and whether the watcher
  // entry outlives the handles.
  bool child = false;
  Region* region = nullptr;
  uint32_t obj = kNone;
  uint32_t gen = 0;
  std::mutex mu;
  bool done = false;
  uint32_t code = STILL_ACTIVE;
  std::atomic<int> handles{0};
  ~ProcInfo() {
    if (pidfd >= 0) ::close(pidfd);
  }
};

// Marks the process ended once its pidfd says so. Returns whether it has ended.
bool settle(ProcInfo& p) {
  // Held to the end, so that of two threads seeing the exit only one calls waitid: a second call
  // would find the child already reaped.
  std::lock_guard<std::mutex> lk(p.mu);
  if (p.done) return true;
  pollfd pf{p.pidfd, POLLIN, 0};
  // A zero timeout makes this a look, never a wait.
  if (::poll(&pf, 1, 0) <= 0) return false;
  uint32_t code = 0;
  if (p.child) {
    // A readable pidfd means the child has ended, so this returns at once. Death by a signal
    // becomes 128 plus its number: SIGKILL (9) gives 137.
    siginfo_t si{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(p.pidfd), &si, WEXITED) == 0)
      code = si.si_code == CLD_EXITED ? static_cast<uint32_t>(si.si_status) : 128u + static_cast<uint32_t>(si.si_status);
  }
  // exit() and TerminateProcess record the full code.
  uint32_t recorded;
  // waitid sees only the low 8 bits: a child attached to this region that calls exit(300) shows 44
  // there and 300 in its record. Without a record, a child keeps the waitid value and another
  // process keeps 0.
  if (LookupExitCode(*p.region, p.pid, p.startTime, &recorded)) code = recorded;
  p.done = true;
  p.code = code;
  Guard g(*p.region);
  // The object may be gone while the watcher still tracks the child; then only ProcInfo is
  // updated.
  if (p.region->isLive(p.obj, p.gen, ObjType::Process)) {
    Object& o = p.region->obj(p.obj);
    o.u.exit.signalled = 1;
    o.u.exit.exitCode = code;
    p.region->wakeUp(p.obj, g);
  }
  return true;
}

class Watcher {
 public:
  static Watcher& get() {
    static Watcher* w = new Watcher;  // runs until the process ends
    return *w;
  }

  void add(const std::shared_ptr<ProcInfo>& p) {
    std::lock_guard<std::mutex> lk(mu_);
    // mu_ covers both the entry and the epoll registration, so run() can't look up an event before
    // its entry exists. A process that has already ended is reported as soon as it is registered.
    entries_[p.get()] = p;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = p.get();
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, p->pidfd, &ev);
  }

  void forget(ProcInfo* p) {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = entries_.find(p);
    // A normal case: run() drops the entry once the process has ended, and the last close may ask
    // again.
    if (it == entries_.end()) return;
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, p->pidfd, nullptr);
    entries_.erase(it);
  }

 private:
  Watcher() {
    // Must come before the thread starts, since run() waits on ep_.
    ep_ = ::epoll_create1(EPOLL_CLOEXEC);
    std::thread([this] { run(); }).detach();
  }

  void run() {
    epoll_event evs[16];
    for (;;) {
      // An interrupted wait returns -1, which skips the loop below. With more than 16 ready, the
      // rest stay ready for the next round.
      int n = ::epoll_wait(ep_, evs, 16, -1);
      for (int i = 0; i < n; ++i) {
        auto* key = static_cast<ProcInfo*>(evs[i].data.ptr);
        std::shared_ptr<ProcInfo> p;
        {
          std::lock_guard<std::mutex> lk(mu_);
          auto it = entries_.find(key);
          // The entry was forgotten after epoll_wait had returned its event; key is only compared
          // here, never dereferenced.
          if (it == entries_.end()) continue;
          // This copy keeps the ProcInfo alive after mu_ is released. The lock has to go first
          // because forget() takes it again.
          p = it->second;
        }
        if (settle(*p)) forget(p.get());
      }
    }
  }

  int ep_ = -1;
  std::mutex mu_;
  std::unordered_map<ProcInfo*, std::shared_ptr<ProcInfo>> entries_;
};

class ProcessHandle : public KHandle {
 public:
  ProcessHandle(Region* r, uint32_t ref, plat::HandleKind kind, std::shared_ptr<ProcInfo> p)
      : KHandle(r, p->obj, p->gen, ref, kind), info(std::move(p)) {
    info->handles++;
  }
  BOOL close() override {
    BOOL ok = KHandle::close();
    // A child's entry stays so that it still gets reaped, and this process itself was never added.
    // For others the last close ends the watch: with two handles open, the first close leaves 1
    // and does nothing more.
    if (--info->handles == 0 && !info->child && info->pid != ::getpid()) Watcher::get().forget(info.get());
    return ok;
  }
  // Signals the object of an already ended process before the wait examines it, without relying on
  // the watcher's timing.
  void beforeWait() override { settle(*info); }
  bool exitCode(DWORD* code) override {
    // settle() releases mu before it returns; the lock below would deadlock if it were still held.
    settle(*info);
    std::lock_guard<std::mutex> lk(info->mu);
    *code = info->done ? info->code : STILL_ACTIVE;
    return true;
  }
  std::shared_ptr<ProcInfo> info;
};

// Makes the Process object and its first handle. Returns NULL with the last error set.
HANDLE newProcessHandle(Region& r, const std::shared_ptr<ProcInfo>& p, plat::HandleKind kind) {
  Opened op;
  if (!CreateOrOpen(r, ObjType::Process, Ns::None, {}, [](Object&) {}, 0, 0, &op)) return nullptr;
  // Set before the handle is built, because ProcessHandle's constructor reads obj and gen from p.
  p->region = &r;
  p->obj = op.obj;
  p->gen = op.gen;
  return Publish(std::make_shared<ProcessHandle>(&r, op.ref, kind, p));
}

// Adds a handle to the object newProcessHandle made, so that call must have succeeded first.
HANDLE moreProcessHandle(const std::shared_ptr<ProcInfo>& p, plat::HandleKind kind) {
  Opened op;
  if (!AddHandleRef(*p->region, p->obj, p->gen, ObjType::Process, 0, 0, &op)) return nullptr;
  return Publish(std::make_shared<ProcessHandle>(p->region, op.ref, kind, p));
}

// Blank-separated words; "double quotes" group, \" is a quote.
std::vector<std::string> splitArgs(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string cur;
    bool quoted = false;
    while (i < s.size()) {
      char c = s[i];
      // A backslash before anything but a quote is kept as it is, so paths pass through unchanged.
      if (c == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
        cur += '"';
        i += 2;
        continue;
      }
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      cur += c;
      ++i;
    }
    out.push_back(std::move(cur));
  }
  return out;
}

// Changes ASCII letters only; the bytes of other UTF-8 characters stay as they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The installed program for a platform name ("\\Windows\\WYStatus.exe" -> WYStatus).
std::filesystem::path findProgram(std::string name) {
  // Only the last path component counts, so a caller's directory is ignored and the search stays
  // within ProgramDir.
  size_t cut = name.find_last_of("\\/");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".exe") name.resize(name.size() - 4);
  if (name.empty() || name == "." || name == "..") return {};
  std::string want = lower(name);
  std::error_code ec;
  // With ec given, a directory that can't be opened yields no entries, and the result is an empty
  // path.
  for (auto& e : std::filesystem::directory_iterator(plat::ProgramDir(), ec)) {
    if (lower(e.path().filename().string()) != want) continue;
    if (e.is_regular_file(ec) && ::access(e.path().c_str(), X_OK) == 0) return e.path();
  }
  return {};
}

// _Exit runs no exit handlers, so the code is recorded and stdio flushed here first. For code
// 0x1234 the record keeps the full value while the system sees 0x34.
[[noreturn]] void endSelf(UINT code) {
  RecordExitCode(::getpid(), ProcessStartTime(::getpid()), code);
  std::fflush(nullptr);
  std::_Exit(static_cast<int>(code & 0xFF));
}

}  // namespace

bool ProcessIdOfHandle(HANDLE h, int32_t* pid) {
  // The pseudo handle for the current process is compared directly instead of being looked up.
  if (h == GetCurrentProcess()) {
    *pid = ::getpid();
    return true;
  }
  auto ph = plat::LookupHandleAs<ProcessHandle>(h);
  if (!ph) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  *pid = ph->info->pid;
  return true;
}

}  // namespace plat::kernel

using namespace plat::kernel;

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD dwCreationFlags, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION lpProcessInformation) {
  if (dwCreationFlags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::string program;
  std::vector<std::string> args;
  // With an application name the whole command line is arguments; without one its first word names
  // the program and is removed from them.
  if (lpApplicationName && *lpApplicationName) {
    program = plat::ToUtf8(lpApplicationName);
    if (lpCommandLine) args = splitArgs(plat::ToUtf8(lpCommandLine));
  } else if (lpCommandLine) {
    args = splitArgs(plat::ToUtf8(lpCommandLine));
    if (!args.empty()) {
      program = args.front();
      args.erase(args.begin());
    }
  }
  if (program.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::filesystem::path path = findProgram(program);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  Region* r = CurrentRegion();
  if (!r) return FALSE;

  std::vector<std::string> argvS{path.string()};
  argvS.insert(argvS.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of argvS, which therefore must not change until the spawn; envp
  // and envS work the same way.
  for (auto& a : argvS) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child runs on this device.
  std::vector<std::string> envS;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "KOVANE_DEVICE=", 14) != 0) envS.emplace_back(*e);
  envS.push_back("KOVANE_DEVICE=" + r->root());
  std::vector<char*> envp;
  for (auto& e : envS) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    SetLastError(rc == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto info = std::make_shared<ProcInfo>();
  info->pid = pid;
  info->child = true;
  // An ended child keeps its pid until it is reaped, so this can't open some other process.
  info->pidfd = pidfdOpen(pid);
  bool zombie = false;
  // This overload still returns the start time of a child that is already a zombie; the
  // one-argument form would give 0.
  info->startTime = ProcessStartTime(pid, &zombie);
  // The program is already running but can't be watched, so it is killed and reaped here.
  if (info->pidfd < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  HANDLE hp = newProcessHandle(*r, info, plat::HandleKind::Process);
  HANDLE ht = hp ? moreProcessHandle(info, plat::HandleKind::Thread) : nullptr;
  // Reaped by the watcher whatever becomes of the handles.
  Watcher::get().add(info);
  if (!ht) {
    if (hp) CloseHandle(hp);
    return FALSE;
  }
  if (lpProcessInformation) {
    lpProcessInformation->hProcess = hp;
    lpProcessInformation->hThread = ht;
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id is the pid
  } else {
    // Closing both handles doesn't end the watch, since info->child is set.
    CloseHandle(hp);
    CloseHandle(ht);
  }
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD dwProcessId) {
  int32_t pid = static_cast<int32_t>(dwProcessId);
  // Ids above 0x7FFFFFFF turn negative in the cast and are refused along with 0.
  int fd = pid > 0 ? pidfdOpen(pid) : -1;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Region* r = CurrentRegion();
  if (!r) {
    ::close(fd);
    return nullptr;
  }
  auto info = std::make_shared<ProcInfo>();
  info->pid = pid;
  info->pidfd = fd;
  bool zombie = false;
  info->startTime = ProcessStartTime(pid, &zombie);
  HANDLE h = newProcessHandle(*r, info, plat::HandleKind::Process);
  // A process can't observe its own end, so a handle to itself needs no watching.
  if (h && pid != ::getpid()) Watcher::get().add(info);
  return h;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (hProcess == GetCurrentProcess()) {
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto ph = plat::LookupHandleAs<ProcessHandle>(hProcess);
  if (!ph) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD code = STILL_ACTIVE;
  ph->exitCode(&code);
  *lpExitCode = code;
  return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (hProcess == GetCurrentProcess()) endSelf(uExitCode);
  auto ph = plat::LookupHandleAs<ProcessHandle>(hProcess);
  if (!ph) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ProcInfo& p = *ph->info;
  // Catches a real handle to this process, such as one from OpenProcess; endSelf doesn't return.
  if (p.pid == ::getpid()) endSelf(uExitCode);
  if (settle(p)) {
    SetLastError(ERROR_ACCESS_DENIED);  // it has already ended
    return FALSE;
  }
  // Recorded before the kill, because a watcher may settle the process the moment it dies and
  // would otherwise miss uExitCode.
  RecordExitCode(p.pid, p.startTime, uExitCode);
  // Signalling through the pidfd can't hit a later process that reuses the pid. Success means the
  // signal was sent; the object is signalled later, by settle().
  if (::syscall(SYS_pidfd_send_signal, p.pidfd, SIGKILL, nullptr, 0) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}
