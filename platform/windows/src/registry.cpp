// The device-wide registry of top-level windows: every process of the device that has
// windows takes a slot (its window handles are unique on the device through it) and lists
// its top-level windows (handle, class, title, visibility, rectangle on the screen). Other
// processes find them by class and title and post to them through the owner's inbox, a
// message queue read by a thread of the owner. Entries of a process that has ended are
// dropped by the next look. The same table holds the device's notification icons (the task
// bar's tray, with each icon's picture at the small-icon size) and its hot keys.
//
// The table lives in the named file mapping "kvwin.registry", guarded by the named mutex
// "kvwin.registry.lock" (an owner that died leaves it abandoned, which is fine: every
// change is one field at a time and entries are written before they are marked used).
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "gdi_internal.h"
#include "internal.h"
#include "plat/device.h"
#include "plat/kernel.h"
#include "plat/time.h"

namespace plat::win {
namespace {

constexpr DWORD kMagic = 0x4B574935;  // "KWI5"
constexpr int kProcesses = 255;
constexpr int kWindows = 1024;
constexpr int kTitle = 80;
constexpr int kClass = 64;  // the launcher's class name is 43 units
// The longest wait for the table's lock (device clock), and a wait that shows a holder keeping
// it for long.
constexpr DWORD kLockWaitMs = 1000;
constexpr DWORD kSlowHoldMs = 100;
// How long (real time) a call waits for the lock once its holder was found to keep it for
// long: a holder that keeps it costs each call this much, one that takes it for its usual
// microseconds lets the call have it.
constexpr DWORD kTryWaitMs = 10;
// The most messages a loop moves out of the inbox at one wake-up.
constexpr int kInboxBatch = 64;

struct RegProcess {
  DWORD pid;
  DWORD used;
  ULONGLONG start;
};

struct RegWindow {
  DWORD hwnd;
  DWORD pid;
  ULONGLONG start;
  DWORD used;
  DWORD visible;
  DWORD threadId;
  // How the task bar shows the window when it is in front (bits 0-7, kLook*), and above them
  // when it last came to the front (RegTable::fronts then; 0: never).
  DWORD look;
  LONG rect[4];  // left, top, right, bottom on the screen
  WCHAR title[kTitle];
  WCHAR cls[kClass];
  // The program messages the window takes from other processes (0: none), as its process
  // listed them: posters look here, the window's process checks again itself.
  WORD fromOutside[kMessageFilterEntries];
};
static_assert(offsetof(RegWindow, rect) == 32);
static_assert(offsetof(RegWindow, title) == 48);
static_assert(offsetof(RegWindow, cls) == 48 + 2 * kTitle);
static_assert(offsetof(RegWindow, fromOutside) == 48 + 2 * (kTitle + kClass));
static_assert(sizeof(RegWindow) == 48 + 2 * (kTitle + kClass) + 2 * kMessageFilterEntries);

struct RegTray {
  DWORD hwnd;
  DWORD pid;
  ULONGLONG start;
  DWORD used;
  DWORD id;
  DWORD callback;
  DWORD hasPicture;
  WCHAR tip[kTrayTipChars];
  DWORD picture[kTrayPicture * kTrayPicture];  // premultiplied ARGB, row by row
};
static_assert(offsetof(RegTray, tip) == 32);
static_assert(sizeof(RegTray) == 32 + 2 * kTrayTipChars + 4 * kTrayPicture * kTrayPicture);

struct RegHotKey {
  DWORD hwnd;
  DWORD pid;
  ULONGLONG start;
  DWORD used;
  INT id;
  UINT modifiers;
  UINT vk;
};
static_assert(sizeof(RegHotKey) == 32);
static_assert(sizeof(RegProcess) == 16);

struct RegTable {
  DWORD magic;
  DWORD foreground;
  DWORD generation;  // moves on whenever an entry goes: posters' caches are then stale
  DWORD fronts;      // counts the windows brought to the front
  RegProcess procs[kProcesses];
  RegWindow windows[kWindows];
  DWORD trayGeneration;  // moves on with every change of the tray
  DWORD reserved2;
  RegTray tray[kTrayIcons];
  RegHotKey hotKeys[kHotKeys];
};
static_assert(offsetof(RegTable, procs) == 16);
static_assert(offsetof(RegTable, windows) == 16 + kProcesses * sizeof(RegProcess));
static_assert(offsetof(RegTable, tray) == offsetof(RegTable, windows) + kWindows * sizeof(RegWindow) + 8);
static_assert(sizeof(RegTable) == offsetof(RegTable, tray) + kTrayIcons * sizeof(RegTray) + kHotKeys * sizeof(RegHotKey));

// A posted message as it travels to another process.
struct Posted {
  DWORD hwnd;
  UINT msg;
  ULONGLONG wParam;
  LONGLONG lParam;
};
static_assert(sizeof(Posted) == 24);

// The process's state letter and start time (clock ticks since boot, which tells a live
// process from a later one that got the same id) from one read of its stat file; false when
// the process is gone.
bool ReadStat(DWORD pid, char* stateOut, ULONGLONG* startOut) {
  // One read: a process that ends meanwhile fails it (ESRCH), which must not throw.
  std::string s;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re")) {
    char buf[2048];
    s.assign(buf, std::fread(buf, 1, sizeof buf, f));
    std::fclose(f);
  }
  auto close = s.rfind(')');
  if (close == std::string::npos || close + 2 >= s.size()) return false;
  std::istringstream in(s.substr(close + 2));
  std::string field;
  // Field 3 is the state; the start time is field 22.
  for (int i = 3; i <= 22 && in >> field; ++i) {
    if (i == 3) *stateOut = field.empty() ? '?' : field[0];
    if (i == 22) {
      *startOut = std::stoull(field);
      return true;
    }
  }
  return false;
}

ULONGLONG StartOf(DWORD pid) {
  char state = 0;
  ULONGLONG start = 0;
  return ReadStat(pid, &state, &start) ? start : 0;
}

// This process's start time, read once per process (a fork's child reads its own).
ULONGLONG OwnStart(DWORD self) {
  static std::atomic<DWORD> pid{0};
  static std::atomic<ULONGLONG> start{0};
  if (pid.load() != self) {
    start = StartOf(self);
    pid = self;
  }
  return start;
}

bool Alive(DWORD pid, ULONGLONG start) {
  // This process's own entries need no look at its state: it is running this.
  const DWORD self = GetCurrentProcessId();
  if (pid == self && start == OwnStart(self)) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
  char state = 0;
  ULONGLONG s = 0;
  // A zombie has ended as far as its windows go.
  return ReadStat(pid, &state, &s) && state != 'Z' && s == start;
}

std::u16string InboxName(DWORD pid, ULONGLONG start) {
  return plat::ToUtf16("kvwin.inbox." + std::to_string(pid) + "." + std::to_string(start));
}

void Copy(WCHAR* dst, size_t n, const std::u16string& s) {
  size_t k = std::min(s.size(), n - 1);
  std::memcpy(dst, s.data(), k * 2);
  dst[k] = 0;
}

// A text field of the table as it stands: any process of the device may have written it, so
// it is read no further than the field, terminated or not.
template <size_t N>
std::u16string Field(const WCHAR (&f)[N]) {
  size_t n = 0;
  while (n < N && f[n]) ++n;
  return std::u16string(f, n);
}

// Claims a free slot of the table (its `used` word 0): true when this caller took it. The
// slot is marked 2 while its fields are written and 1 once they are (Publish).
bool Claim(DWORD& used) {
  DWORD expected = 0;
  return __atomic_compare_exchange_n(&used, &expected, 2u, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}
void Publish(DWORD& used) { __atomic_store_n(&used, 1u, __ATOMIC_RELEASE); }

// The inbox of the current registry (read by the message loops' waits) and the device it
// belongs to.
std::mutex g_inboxLock;
HANDLE g_inbox = nullptr;
std::filesystem::path g_inboxRoot;

// Windows of threads that ended: their entries go at the next look at the table (a thread
// that is ending may no longer wait on kernel objects).
std::mutex g_pendingLock;
std::vector<DWORD> g_pending;

RegWindow* FindEntryLocked(RegTable& t, DWORD hwnd);

class Registry {
 public:
  // The registry of the current device (made again when the device changes, as in tests).
  static Registry* Get() {
    static std::mutex m;
    static std::atomic<Registry*> current{nullptr};
    // Every registry made stays: its inbox thread may still read from it.
    static auto* all = new std::vector<std::unique_ptr<Registry>>();
    // While the device root is the one the current registry was made or last checked for
    // (the same root generation), it is the registry: no look at the root's path.
    Registry* known = current.load(std::memory_order_acquire);
    const uint64_t generation = plat::DeviceRootGeneration();
    if (known && generation != 0 && known->rootGeneration_.load(std::memory_order_acquire) == generation)
      return known;
    std::lock_guard<std::mutex> g(m);
    // The generation before the root: a root set meanwhile only makes the next call look again.
    const uint64_t checked = plat::DeviceRootGeneration();
    const auto& root = plat::DeviceRoot();
    known = current.load(std::memory_order_relaxed);
    if (!known || known->root_ != root) {
      std::unique_ptr<Registry> r(new Registry(root));
      if (!r->ok_) return nullptr;
      known = r.get();
      all->push_back(std::move(r));
      current.store(known, std::memory_order_release);
    }
    known->rootGeneration_.store(checked, std::memory_order_release);
    return known;
  }

  DWORD base() const { return base_; }

  // Runs f on the table under its lock. The wait is bounded: a process that holds the lock
  // longer than kLockWaitMs of the device clock (hung, stopped, or hostile) is treated as
  // one that died holding it (WAIT_ABANDONED), which the table allows: its fields are
  // written one at a time, slots are claimed by compare-and-swap, and every text is read
  // within its field. f then runs on the table as it stands, and its caller gets that answer.
  // A holder that keeps the lock for long once (the wait ran out, or took kSlowHoldMs or
  // more: the table's own calls hold it for microseconds) is not waited for in full again:
  // later calls wait kTryWaitMs at most, until the lock has been had at every call for
  // kLockWaitMs, so a holder that lets go now and then just before the bound costs a process
  // one wait, not one per call, and a call that meets another process's short hold still
  // gets the lock.
  // The lock, waited for kTryWaitMs of real time at most (the holder is taken to be one that
  // keeps it: nothing says the device clock moves meanwhile).
  DWORD tryLock() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTryWaitMs);
    for (;;) {
      const DWORD r = WaitForSingleObject(mutex_, 0);
      if (r != WAIT_TIMEOUT || std::chrono::steady_clock::now() >= end) return r;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  template <class F>
  auto Locked(F f) {
    std::lock_guard<std::mutex> local(lock_);
    const ULONGLONG before = plat::clock::NowMs();
    const DWORD r = lockHeldLong_ ? tryLock() : WaitForSingleObject(mutex_, kLockWaitMs);
    const bool held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    const ULONGLONG now = plat::clock::NowMs();
    if (!held || now - before >= kSlowHoldMs) {
      if (!lockHeldLong_)
        OutputDebugStringA(held ? "kvwin: the window table's lock was held for long; it is waited for briefly for a while"
                                : "kvwin: the window table's lock was held past its bound; going on without it");
      lockHeldLong_ = true;
      lockLastHeld_ = now;
    } else if (lockHeldLong_ && now - lockLastHeld_ >= kLockWaitMs) {
      lockHeldLong_ = false;
    }
    struct Release {
      HANDLE m;
      bool held;
      ~Release() {
        if (held) ReleaseMutex(m);
      }
    } release{mutex_, held};
    {
      std::lock_guard<std::mutex> p(g_pendingLock);
      for (DWORD h : g_pending)
        if (RegWindow* w = FindEntryLocked(*table_, h)) Drop(*table_, *w);
      g_pending.clear();
    }
    return f(*table_);
  }

  // Drops the entries of processes that have ended (table lock held).
  static void PurgeLocked(RegTable& t) {
    for (auto& p : t.procs)
      if (p.used && !Alive(p.pid, p.start)) p.used = 0;
    for (auto& w : t.windows)
      if (w.used && !Alive(w.pid, w.start)) Drop(t, w);
    for (auto& i : t.tray)
      if (i.used && !Alive(i.pid, i.start)) {
        i.used = 0;
        ++t.trayGeneration;
      }
    for (auto& k : t.hotKeys)
      if (k.used && !Alive(k.pid, k.start)) k.used = 0;
  }

  static void Drop(RegTable& t, RegWindow& w) {
    w.used = 0;
    __atomic_add_fetch(&t.generation, 1, __ATOMIC_RELEASE);
  }

  DWORD Generation() const { return __atomic_load_n(&table_->generation, __ATOMIC_ACQUIRE); }

  // Where a window of another process lives, from this process's cache of the table (valid
  // while the table's generation stays), else from the table.
  bool Target(DWORD hwnd, DWORD* pid, ULONGLONG* start) {
    DWORD gen = Generation();
    {
      std::lock_guard<std::mutex> g(lock_);
      if (gen != cacheGeneration_) {
        cache_.clear();
        cacheGeneration_ = gen;
      }
      auto it = cache_.find(hwnd);
      if (it != cache_.end()) {
        *pid = it->second.first;
        *start = it->second.second;
        return true;
      }
    }
    bool found = Locked([&](RegTable& t) {
      RegWindow* w = FindEntryLocked(t, hwnd);
      if (!w || w->pid == pid_) return false;
      *pid = w->pid;
      *start = w->start;
      return true;
    });
    if (found) {
      std::lock_guard<std::mutex> g(lock_);
      if (gen == cacheGeneration_) cache_[hwnd] = {*pid, *start};
    }
    return found;
  }

  bool Post(DWORD pid, ULONGLONG start, const Posted& m) {
    HANDLE q;
    {
      std::lock_guard<std::mutex> g(lock_);
      auto key = std::make_pair(pid, start);
      auto it = writers_.find(key);
      if (it == writers_.end()) {
        MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 1024, sizeof(Posted), FALSE};
        q = CreateMsgQueue(InboxName(pid, start).c_str(), &o);
        if (!q) return false;
        it = writers_.emplace(key, q).first;
      }
      q = it->second;
    }
    Posted copy = m;
    if (WriteMsgQueue(q, &copy, sizeof copy, 0, 0)) return true;
    DWORD err = GetLastError();
    std::lock_guard<std::mutex> g(lock_);
    writers_.erase(std::make_pair(pid, start));
    CloseMsgQueue(q);
    SetLastError(err == ERROR_PIPE_NOT_CONNECTED ? ERROR_INVALID_WINDOW_HANDLE : err);
    return false;
  }

 private:
  explicit Registry(const std::filesystem::path& root) : root_(root) {
    pid_ = GetCurrentProcessId();
    start_ = StartOf(pid_);
    mutex_ = CreateMutexW(nullptr, FALSE, u"kvwin.registry.lock");
    mapping_ =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(RegTable), u"kvwin.registry");
    if (!mutex_ || !mapping_) return;
    table_ = static_cast<RegTable*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!table_) return;
    // The inbox: other processes' posts arrive here and are posted on locally.
    MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 1024, sizeof(Posted), TRUE};
    inbox_ = CreateMsgQueue(InboxName(pid_, start_).c_str(), &o);
    if (!inbox_) return;
    int slot = Locked([&](RegTable& t) {
      if (t.magic != kMagic) {
        std::memset(&t, 0, sizeof t);
        t.magic = kMagic;
      }
      PurgeLocked(t);
      for (int i = 0; i < kProcesses; ++i)
        if (Claim(t.procs[i].used)) {
          t.procs[i].pid = pid_;
          t.procs[i].start = start_;
          Publish(t.procs[i].used);
          return i;
        }
      return -1;
    });
    if (slot < 0) return;
    base_ = static_cast<DWORD>(slot + 1) << 22;
    {
      std::lock_guard<std::mutex> g(g_inboxLock);
      g_inbox = inbox_;
      g_inboxRoot = root_;
    }
    ok_ = true;
  }

 public:
  DWORD pid_ = 0;
  ULONGLONG start_ = 0;

 private:
  std::filesystem::path root_;
  std::atomic<uint64_t> rootGeneration_{0};  // the root generation it was last checked for (0: none)
  bool ok_ = false;
  HANDLE mutex_ = nullptr;
  HANDLE mapping_ = nullptr;
  HANDLE inbox_ = nullptr;
  RegTable* table_ = nullptr;
  DWORD base_ = 0;
  std::mutex lock_;
  // The table's lock was held for long (see Locked), last at lockLastHeld_ on the device
  // clock (both under lock_).
  bool lockHeldLong_ = false;
  ULONGLONG lockLastHeld_ = 0;
  std::map<std::pair<DWORD, ULONGLONG>, HANDLE> writers_;
  std::unordered_map<DWORD, std::pair<DWORD, ULONGLONG>> cache_;
  DWORD cacheGeneration_ = ~0u;
};

RegWindow* FindEntryLocked(RegTable& t, DWORD hwnd) {
  for (auto& w : t.windows)
    if (w.used && w.hwnd == hwnd) return &w;
  return nullptr;
}

// The process a handle belongs to, from the slot its handle carries; false for this process,
// a free slot or a process that has ended.
bool ProcessOfHandle(Registry* r, HWND h, DWORD* pid, ULONGLONG* start) {
  DWORD slot = (H(h) >> 22) - 1;
  if (!r || !h || slot >= static_cast<DWORD>(kProcesses) || H(h) < (1u << 22)) return false;
  return r->Locked([&](RegTable& t) {
    const RegProcess& p = t.procs[slot];
    if (!p.used || p.pid == r->pid_ || !Alive(p.pid, p.start)) return false;
    *pid = p.pid;
    *start = p.start;
    return true;
  });
}

// The queue a remote read is answered into: named after the asker and the request.
std::u16string ReplyName(DWORD pid, ULONGLONG start, DWORD request) {
  return plat::ToUtf16("kvwin.reply." + std::to_string(pid) + "." + std::to_string(start) + "." +
                       std::to_string(request));
}

constexpr DWORD kReplyMax = 8192;  // bytes of an answer: u32 found, then texts or handles

std::atomic<DWORD> g_nextRequest{1};

// Asks the window's process and waits for the answer (device clock).
bool RemoteAsk(HWND h, RemoteRead what, std::vector<BYTE>* answer) {
  Registry* r = Registry::Get();
  DWORD pid = 0;
  ULONGLONG start = 0;
  if (!ProcessOfHandle(r, h, &pid, &start)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  DWORD request = g_nextRequest.fetch_add(1) & 0xFFFFFF;
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 1, kReplyMax, TRUE};
  HANDLE reply = CreateMsgQueue(ReplyName(r->pid_, r->start_, request).c_str(), &o);
  if (!reply) return false;
  ULONGLONG wp = (static_cast<ULONGLONG>(r->pid_) << 32) | (static_cast<ULONGLONG>(what) << 24) | request;
  bool ok = r->Post(pid, start, Posted{H(h), kRemoteQuery, wp, static_cast<LONGLONG>(r->start_)});
  if (ok) {
    answer->assign(kReplyMax, 0);
    DWORD got = 0, flags = 0;
    ok = ReadMsgQueue(reply, answer->data(), kReplyMax, &got, kRemoteWaitMs, &flags) && got >= 4;
    answer->resize(ok ? got : 0);
    if (!ok) SetLastError(ERROR_TIMEOUT);
  }
  CloseMsgQueue(reply);
  // The answer's first word says whether the window was there.
  if (ok && (*answer)[0] == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  return ok;
}

}  // namespace

bool IsForeignWindow(HWND h) {
  DWORD pid = 0;
  ULONGLONG start = 0;
  return ProcessOfHandle(Registry::Get(), h, &pid, &start);
}

bool RemoteText(HWND h, RemoteRead what, std::u16string* out) {
  std::vector<BYTE> answer;
  if (!RemoteAsk(h, what, &answer)) return false;
  out->assign((answer.size() - 4) / 2, u'\0');
  std::memcpy(out->data(), answer.data() + 4, out->size() * 2);
  return true;
}

bool RemoteChildren(HWND h, std::vector<HWND>* out) {
  std::vector<BYTE> answer;
  if (!RemoteAsk(h, RemoteRead::kChildren, &answer)) return false;
  out->clear();
  for (size_t at = 4; at + 4 <= answer.size(); at += 4) {
    DWORD v;
    std::memcpy(&v, answer.data() + at, 4);
    out->push_back(W(v));
  }
  return true;
}

namespace {

bool IsPasswordEdit(HWND h) {
  WCHAR cls[16] = {};
  const int n = GetClassNameW(h, cls, 16);
  std::u16string name(cls, static_cast<size_t>(std::max(0, n)));
  for (auto& c : name) c = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  return name == u"EDIT" && (GetWindowLongW(h, GWL_STYLE) & ES_PASSWORD) != 0;
}

}  // namespace

void AnswerRemoteQuery(HWND h, WPARAM wp, LPARAM lp) {
  auto asker = static_cast<DWORD>(static_cast<ULONGLONG>(wp) >> 32);
  auto what = static_cast<RemoteRead>((wp >> 24) & 0xFF);
  auto request = static_cast<DWORD>(wp & 0xFFFFFF);
  std::vector<BYTE> answer(4, 0);
  auto put = [&](const void* p, size_t n) {
    size_t room = kReplyMax - answer.size();
    n = std::min(n, room - room % 2);
    answer.insert(answer.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n);
  };
  if (IsWindow(h)) {
    answer[0] = 1;
    if (what == RemoteRead::kText) {
      // A password field's text stays in its process: another process reads it as empty.
      if (!IsPasswordEdit(h)) {
        std::u16string text(kReplyMax / 2, u'\0');
        int n = GetWindowTextW(h, text.data(), static_cast<int>(text.size()));
        put(text.data(), static_cast<size_t>(std::max(0, n)) * 2);
      }
    } else if (what == RemoteRead::kClass) {
      WCHAR cls[256];
      int n = GetClassNameW(h, cls, 256);
      put(cls, static_cast<size_t>(std::max(0, n)) * 2);
    } else if (what == RemoteRead::kChildren) {
      std::vector<DWORD> kids;
      EnumChildWindows(
          h,
          [](HWND c, LPARAM p) {
            reinterpret_cast<std::vector<DWORD>*>(p)->push_back(H(c));
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&kids));
      put(kids.data(), std::min<size_t>(kids.size(), (kReplyMax - 4) / 4) * 4);
    } else {
      answer[0] = 0;
    }
  }
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), 0, 1, kReplyMax, FALSE};
  HANDLE q = CreateMsgQueue(ReplyName(asker, static_cast<ULONGLONG>(lp), request).c_str(), &o);
  if (!q) return;
  // An asker that stopped waiting has closed its end: the answer then goes nowhere.
  WriteMsgQueue(q, answer.data(), static_cast<DWORD>(answer.size()), 0, 0);
  CloseMsgQueue(q);
}

HANDLE RegistryInbox() {
  std::lock_guard<std::mutex> g(g_inboxLock);
  return g_inbox && g_inboxRoot == plat::DeviceRoot() ? g_inbox : nullptr;
}

bool DrainInbox() {
  HANDLE inbox = RegistryInbox();
  if (!inbox) return false;
  const DWORD base = HandleBase();
  // What waits is taken in one go (up to a bound, so that a flood cannot keep a loop here):
  // each message costs the loop one wake-up less.
  bool any = false;
  for (int n = 0; n < kInboxBatch; ++n) {
    Posted m;
    DWORD got = 0, flags = 0;
    if (!ReadMsgQueue(inbox, &m, sizeof m, &got, 0, &flags)) break;
    any = true;
    if (got != sizeof m) continue;
    // Anything may have been written here: the checks of the sending side are made again,
    // by this process's own knowledge. The target is a window of this process (its slot is
    // in the handle); what it takes from outside is TakesFromOutside's to say.
    const HWND h = W(m.hwnd);
    const auto lp = static_cast<LPARAM>(m.lParam);
    if (!m.hwnd || (m.hwnd & ~((1u << 22) - 1)) != base || !TakesFromOutside(h, m.msg, lp)) continue;
    PostMessageW(h, m.msg, static_cast<WPARAM>(m.wParam), lp);
  }
  return any;
}

DWORD HandleBase() {
  Registry* r = Registry::Get();
  return r ? r->base() : (1u << 30);
}

void SetRect(RegWindow& w, const RECT& r) {
  w.rect[0] = r.left;
  w.rect[1] = r.top;
  w.rect[2] = r.right;
  w.rect[3] = r.bottom;
}

// The program messages a window takes from outside, as its entry lists them.
void SetFromOutside(RegWindow& w, const std::vector<UINT>& messages) {
  for (size_t i = 0; i < std::size(w.fromOutside); ++i)
    __atomic_store_n(&w.fromOutside[i], i < messages.size() ? static_cast<WORD>(messages[i]) : WORD{0},
                     __ATOMIC_RELAXED);
}

void RegistryAdd(HWND h, const std::u16string& cls, const std::u16string& title, bool visible, DWORD threadId,
                 const RECT& rect, const std::vector<UINT>& fromOutside) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    for (auto& w : t.windows) {
      if (w.used == 1 && !Alive(w.pid, w.start)) Registry::Drop(t, w);
      if (!Claim(w.used)) continue;
      w.hwnd = H(h);
      w.pid = r->pid_;
      w.start = r->start_;
      w.visible = visible;
      w.threadId = threadId;
      w.look = 0;
      SetRect(w, rect);
      Copy(w.title, kTitle, title);
      Copy(w.cls, kClass, cls);
      SetFromOutside(w, fromOutside);
      Publish(w.used);
      return 0;
    }
    return 0;
  });
}

void RegistrySetLook(HWND h, DWORD look) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    if (RegWindow* w = FindEntryLocked(t, H(h)); w && w->pid == r->pid_)
      w->look = (w->look & ~kLookBits) | (look & kLookBits);
    return 0;
  });
}

void RegistrySetFromOutside(HWND h, const std::vector<UINT>& messages) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    if (RegWindow* w = FindEntryLocked(t, H(h)); w && w->pid == r->pid_) SetFromOutside(*w, messages);
    return 0;
  });
}

void RegistryMoved(HWND h, const RECT& rect) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    if (RegWindow* w = FindEntryLocked(t, H(h))) SetRect(*w, rect);
    return 0;
  });
}

bool RegistryRect(HWND h, RECT* rect) {
  Registry* r = Registry::Get();
  if (!r || !h) return false;
  return r->Locked([&](RegTable& t) {
    RegWindow* w = FindEntryLocked(t, H(h));
    if (!w || !Alive(w->pid, w->start)) return false;
    *rect = RECT{w->rect[0], w->rect[1], w->rect[2], w->rect[3]};
    return true;
  });
}

void RegistryRemoveLater(HWND h) {
  std::lock_guard<std::mutex> p(g_pendingLock);
  g_pending.push_back(H(h));
}

void RegistryUpdate(HWND h, const std::u16string* title, int visible) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    if (RegWindow* w = FindEntryLocked(t, H(h))) {
      if (title) Copy(w->title, kTitle, *title);
      if (visible >= 0) w->visible = static_cast<DWORD>(visible);
    }
    return 0;
  });
}

void RegistryRemove(HWND h) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    if (RegWindow* w = FindEntryLocked(t, H(h))) Registry::Drop(t, *w);
    if (t.foreground == H(h)) t.foreground = 0;
    return 0;
  });
}

HWND RegistryFind(LPCWSTR cls, LPCWSTR title) {
  Registry* r = Registry::Get();
  if (!r) return nullptr;
  std::u16string c = cls ? UpperKey(cls) : std::u16string();
  return r->Locked([&](RegTable& t) -> HWND {
    // Only a window that matches is checked for its process's life (a search over the whole
    // table would read every process's state); one of a process that has ended is dropped
    // and the search goes on.
    for (auto& w : t.windows) {
      if (!w.used || w.pid == r->pid_) continue;
      if (cls && UpperKey(Field(w.cls)) != c) continue;
      if (title && Field(w.title) != title) continue;
      if (!Alive(w.pid, w.start)) {
        Registry::Drop(t, w);
        continue;
      }
      return W(w.hwnd);
    }
    return nullptr;
  });
}

std::vector<RegistryEntry> RegistryList() {
  Registry* r = Registry::Get();
  if (!r) return {};
  return r->Locked([&](RegTable& t) {
    Registry::PurgeLocked(t);
    std::vector<RegistryEntry> out;
    for (auto& w : t.windows)
      if (w.used)
        out.push_back(RegistryEntry{W(w.hwnd), w.pid, Field(w.title), Field(w.cls), w.visible != 0,
                                    w.look & kLookBits, w.look >> 8, RECT{w.rect[0], w.rect[1], w.rect[2], w.rect[3]}});
    return out;
  });
}

bool RegistryFront(bool ownOnly, RegistryEntry* out) {
  Registry* r = Registry::Get();
  if (!r) return false;
  return r->Locked([&](RegTable& t) {
    // Only the window picked is checked for its process's life: one of a process that has
    // ended is dropped and the next is picked.
    for (;;) {
      RegWindow* best = nullptr;
      for (auto& w : t.windows) {
        const DWORD front = w.look >> 8;
        if (!w.used || !w.visible || (w.look & kLookTool) || front == 0 || (ownOnly && w.pid != r->pid_)) continue;
        if (!best || front > (best->look >> 8)) best = &w;
      }
      if (!best) return false;
      if (!Alive(best->pid, best->start)) {
        Registry::Drop(t, *best);
        continue;
      }
      *out = RegistryEntry{W(best->hwnd),         best->pid,         Field(best->title), Field(best->cls), true,
                           best->look & kLookBits, best->look >> 8,
                           RECT{best->rect[0], best->rect[1], best->rect[2], best->rect[3]}};
      return true;
    }
  });
}

// Answers whether h is a live window of another process, with its process and thread.
bool RegistryLookup(HWND h, DWORD* pid, DWORD* threadId) {
  Registry* r = Registry::Get();
  if (!r || !h) return false;
  return r->Locked([&](RegTable& t) {
    RegWindow* w = FindEntryLocked(t, H(h));
    if (!w || w->pid == r->pid_ || !Alive(w->pid, w->start)) {
      if (w && w->pid != r->pid_) Registry::Drop(t, *w);
      return false;
    }
    if (pid) *pid = w->pid;
    if (threadId) *threadId = w->threadId;
    return true;
  });
}

BOOL RegistryPost(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Registry* r = Registry::Get();
  const CrossPost kind = msg == kSnapshotRequest ? CrossPost::kNumbers : ClassifyCrossPost(msg, lp);
  DWORD pid = 0;
  ULONGLONG start = 0;
  // A process that has ended has no reader on its inbox any more, so the write below fails
  // for it: no need to look at the process here.
  bool found = false, taken = true;
  if (r && kind == CrossPost::kProgram) {
    // A program message: the window's entry says whether it is taken from outside (a list of
    // its own, or an icon of its process with it as the callback message).
    found = r->Locked([&](RegTable& t) {
      RegWindow* w = FindEntryLocked(t, H(h));
      if (!w || w->pid == r->pid_) return false;
      pid = w->pid;
      start = w->start;
      taken = false;
      for (const WORD& m : w->fromOutside) taken = taken || __atomic_load_n(&m, __ATOMIC_RELAXED) == msg;
      for (const RegTray& i : t.tray)
        taken = taken || (i.used && i.hwnd == H(h) && i.pid == pid && i.start == start && i.callback == msg);
      // A refusal names a window that is there.
      if (!taken && !Alive(pid, start)) {
        Registry::Drop(t, *w);
        return false;
      }
      return true;
    });
  } else if (r) {
    found = r->Target(H(h), &pid, &start);
  }
  if (!found) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  switch (kind) {
    case CrossPost::kNumbers:
      break;
    case CrossPost::kProgram:
      if (taken) break;
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    case CrossPost::kPointer:
      SetLastError(ERROR_MESSAGE_SYNC_ONLY);
      return FALSE;
    case CrossPost::kPrivate:
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    case CrossPost::kBadNumber:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  return r->Post(pid, start, Posted{H(h), msg, static_cast<ULONGLONG>(wp), static_cast<LONGLONG>(lp)}) ? TRUE : FALSE;
}

void RegistrySetForeground(HWND h) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    t.foreground = H(h);
    // The window's place in the order of windows brought to the front (24 bits above its look).
    if (RegWindow* w = FindEntryLocked(t, H(h))) {
      t.fronts = (t.fronts + 1) & 0xFFFFFF;
      if (t.fronts == 0) t.fronts = 1;
      w->look = (t.fronts << 8) | (w->look & kLookBits);
    }
    return 0;
  });
}

HWND RegistryForeground() {
  Registry* r = Registry::Get();
  if (!r) return nullptr;
  return r->Locked([&](RegTable& t) -> HWND {
    Registry::PurgeLocked(t);
    return FindEntryLocked(t, t.foreground) ? W(t.foreground) : nullptr;
  });
}

// ---- The tray ---------------------------------------------------------------------------------

bool RegistryTrayChange(DWORD op, const TrayEntry& e, UINT fields) {
  Registry* r = Registry::Get();
  if (!r) return false;
  return r->Locked([&](RegTable& t) {
    RegTray* found = nullptr;
    for (auto& i : t.tray) {
      if (i.used && !Alive(i.pid, i.start)) i.used = 0;
      if (i.used && i.hwnd == H(e.owner) && i.id == e.id) found = &i;
    }
    switch (op) {
      case kTrayAdd:
        if (found) return false;
        for (auto& i : t.tray)
          if (Claim(i.used)) {
            std::memset(reinterpret_cast<char*>(&i) + offsetof(RegTray, id), 0, sizeof i - offsetof(RegTray, id));
            i.hwnd = H(e.owner);
            i.pid = e.pid ? e.pid : r->pid_;
            i.start = e.pid ? StartOf(e.pid) : r->start_;
            i.id = e.id;
            found = &i;
            break;
          }
        if (!found) return false;
        break;
      case kTrayModify:
        if (!found) return false;
        break;
      case kTrayDelete:
        if (!found) return false;
        found->used = 0;
        ++t.trayGeneration;
        return true;
      default:
        return false;
    }
    if (fields & kTrayFieldMessage) found->callback = e.callback;
    if (fields & kTrayFieldTip) Copy(found->tip, kTrayTipChars, e.tip);
    if (fields & kTrayFieldPicture) {
      found->hasPicture = e.hasPicture;
      std::memcpy(found->picture, e.picture, sizeof found->picture);
    }
    Publish(found->used);
    ++t.trayGeneration;
    return true;
  });
}

std::vector<TrayEntry> RegistryTrayList(DWORD* generation) {
  Registry* r = Registry::Get();
  if (!r) return {};
  return r->Locked([&](RegTable& t) {
    Registry::PurgeLocked(t);
    std::vector<TrayEntry> out;
    for (auto& i : t.tray) {
      if (!i.used) continue;
      TrayEntry e;
      e.owner = W(i.hwnd);
      e.pid = i.pid;
      e.id = i.id;
      e.callback = i.callback;
      e.tip = Field(i.tip);
      e.hasPicture = i.hasPicture != 0;
      std::memcpy(e.picture, i.picture, sizeof e.picture);
      out.push_back(std::move(e));
    }
    if (generation) *generation = t.trayGeneration;
    return out;
  });
}

// ---- Hot keys ------------------------------------------------------------------------------

BOOL RegistryHotKeyAdd(HWND h, int id, UINT modifiers, UINT vk) {
  Registry* r = Registry::Get();
  if (!r) return FALSE;
  DWORD error = 0;
  BOOL ok = r->Locked([&](RegTable& t) -> BOOL {
    RegHotKey* same = nullptr;
    for (auto& k : t.hotKeys) {
      if (k.used && !Alive(k.pid, k.start)) k.used = 0;
      if (!k.used) continue;
      if (k.modifiers == modifiers && k.vk == vk) {
        error = ERROR_HOTKEY_ALREADY_REGISTERED;
        return FALSE;
      }
      if (k.hwnd == H(h) && k.id == id) same = &k;
    }
    if (same) {
      // Windows keeps the first registration of an id for a window.
      error = ERROR_HOTKEY_ALREADY_REGISTERED;
      return FALSE;
    }
    for (auto& k : t.hotKeys)
      if (Claim(k.used)) {
        k.hwnd = H(h);
        k.pid = r->pid_;
        k.start = r->start_;
        k.id = id;
        k.modifiers = modifiers;
        k.vk = vk;
        Publish(k.used);
        return TRUE;
      }
    error = ERROR_NOT_ENOUGH_MEMORY;
    return FALSE;
  });
  if (!ok) SetLastError(error);
  return ok;
}

BOOL RegistryHotKeyRemove(HWND h, int id) {
  Registry* r = Registry::Get();
  if (!r) return FALSE;
  BOOL ok = r->Locked([&](RegTable& t) -> BOOL {
    for (auto& k : t.hotKeys)
      if (k.used && k.hwnd == H(h) && k.id == id && k.pid == r->pid_) {
        k.used = 0;
        return TRUE;
      }
    return FALSE;
  });
  if (!ok) SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
  return ok;
}

HWND RegistryHotKeyFind(UINT modifiers, UINT vk, int* id) {
  Registry* r = Registry::Get();
  if (!r) return nullptr;
  return r->Locked([&](RegTable& t) -> HWND {
    for (auto& k : t.hotKeys) {
      if (!k.used || k.modifiers != modifiers || k.vk != vk) continue;
      if (!Alive(k.pid, k.start)) {
        k.used = 0;
        continue;
      }
      *id = k.id;
      return W(k.hwnd);
    }
    return nullptr;
  });
}

void RegistryDropWindowKeys(HWND h) {
  Registry* r = Registry::Get();
  if (!r) return;
  r->Locked([&](RegTable& t) {
    for (auto& k : t.hotKeys)
      if (k.used && k.hwnd == H(h)) k.used = 0;
    for (auto& i : t.tray)
      if (i.used && i.hwnd == H(h)) {
        i.used = 0;
        ++t.trayGeneration;
      }
    return 0;
  });
}

}  // namespace plat::win
