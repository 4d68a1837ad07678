// Registry change notifications into message queues, and RegistryGetDWORD.
//
// One watcher thread per process serves every notification. It sleeps on the change counts of
// the watched keys and their ancestors (of the deepest existing ancestor while a watched key
// does not exist), which a commit of any process moves only when it changes one of those keys
// (or another key that shares a count); once they moved, it lets kGatherMs pass, so that the
// many commits of one change cost one reading, then reads each watched value again and writes
// a packet for each value that differs from its last reading. Commits of other keys do not
// wake it. Where a key cannot be watched so (a path with empty parts, an error), it sleeps on
// the device's write sequence instead, which every commit moves; without a write sequence it
// polls the change counter every kGatherMs. The thread starts with the first notification
// and ends with the last one.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/handles.h"
#include "plat/msgqueue.h"
#include "plat/regext.h"

namespace {

constexpr auto kGatherMs = std::chrono::milliseconds(20);
// A wait on the sequence ends after this at the latest: the device root may have changed.
constexpr DWORD kLongestWaitMs = 1000;
// The first read of a value is tried with this much room: most values are words or short
// texts, so one query reads them.
constexpr size_t kFirstRoom = 64;

struct ValueState {
  bool exists = false;
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const ValueState& o) const { return exists == o.exists && type == o.type && data == o.data; }
};

struct Registration {
  HKEY parent = nullptr;  // a root key, or our own handle to the caller's key
  bool ownsParent = false;
  HKEY key = nullptr;  // the watched key while it is open; opened again by path once deleted
  // While the watched key does not exist: its deepest ancestor that does, and that key's
  // change stamp. The watched key cannot appear while the stamp stays (a subkey made or
  // deleted changes it), so a reading then costs one query instead of a walk of the path.
  HKEY above = nullptr;
  uint64_t aboveStamp = 0;
  std::u16string subKey;
  std::u16string valueName;
  HANDLE queue = nullptr;  // write handle
  DWORD userData = 0;
  DWORD handleValue = 0;
  ValueState last;
};

bool IsRootKey(HKEY key) { return !plat::RegRootName(key).empty(); }

void CloseAbove(Registration& r) {
  if (r.above) RegCloseKey(r.above);
  r.above = nullptr;
}

void CloseKeys(Registration& r) {
  if (r.key) RegCloseKey(r.key);
  r.key = nullptr;
  CloseAbove(r);
  if (r.ownsParent) RegCloseKey(r.parent);
  r.ownsParent = false;
}

// Notes the deepest existing ancestor of the watched key (which did not exist) and its
// stamp, each stamp read before its child is looked for, so that a child made meanwhile
// moves it. Without one (a path with empty parts, an error) every reading walks the path.
void NoteAbove(Registration& r) {
  CloseAbove(r);
  if (r.subKey.empty()) return;
  HKEY base = nullptr;
  uint64_t stamp = 0;
  if (RegOpenKeyExW(r.parent, nullptr, 0, KEY_READ, &base) != ERROR_SUCCESS) return;
  std::u16string path;
  size_t start = 0;
  while (plat::RegKeyChangeStamp(base, &stamp) == ERROR_SUCCESS && start <= r.subKey.size()) {
    size_t end = r.subKey.find(u'\\', start);
    if (end == std::u16string::npos) end = r.subKey.size();
    if (end == start) break;  // an empty part: leave the path to the registry's own rules
    if (!path.empty()) path += u'\\';
    path.append(r.subKey, start, end - start);
    HKEY child = nullptr;
    if (RegOpenKeyExW(r.parent, path.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) {
      r.above = base;
      r.aboveStamp = stamp;
      return;
    }
    RegCloseKey(base);
    base = child;
    start = end + 1;
  }
  RegCloseKey(base);  // the whole path exists now (the next reading opens it), or an error
}

// Opens the watched key; false while it does not exist.
bool OpenWatchedKey(Registration& r) {
  if (r.above) {
    uint64_t stamp = 0;
    if (plat::RegKeyChangeStamp(r.above, &stamp) == ERROR_SUCCESS && stamp == r.aboveStamp) return false;
    CloseAbove(r);
  }
  if (RegOpenKeyExW(r.parent, r.subKey.empty() ? nullptr : r.subKey.c_str(), 0, KEY_READ, &r.key) == ERROR_SUCCESS)
    return true;
  r.key = nullptr;
  NoteAbove(r);
  return false;
}

// Reads the watched value: one query while the key stays open and the value fits the room
// of the last reading.
ValueState ReadValue(Registration& r) {
  ValueState s;
  for (int open = 0; open < 2; ++open) {
    if (!r.key && !OpenWatchedKey(r)) return s;
    s.data.resize(std::max(r.last.data.size(), kFirstRoom));
    LONG e = ERROR_SUCCESS;
    // The value may grow between two reads: take whatever a read that fits gives.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD got = DWORD(s.data.size());
      DWORD type = 0;
      e = RegQueryValueExW(r.key, r.valueName.c_str(), nullptr, &type, s.data.data(), &got);
      if (e == ERROR_SUCCESS) {
        s.data.resize(got);
        s.exists = true;
        s.type = type;
        return s;
      }
      if (e != ERROR_MORE_DATA) break;
      s.data.resize(got);
    }
    s.data.clear();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_MORE_DATA) return s;
    // The key went (deleted, perhaps made again): look it up by its path once more.
    RegCloseKey(r.key);
    r.key = nullptr;
  }
  return s;
}

void Deliver(const Registration& r) {
  std::vector<BYTE> packet(NOTIFYMSGQUEUEPACKET_HEADER + r.last.data.size());
  UINT cb = UINT(r.last.data.size());
  std::memcpy(packet.data(), &r.handleValue, 4);
  std::memcpy(packet.data() + 4, &r.userData, 4);
  std::memcpy(packet.data() + 8, &cb, 4);
  if (cb) std::memcpy(packet.data() + NOTIFYMSGQUEUEPACKET_HEADER, r.last.data.data(), cb);
  WriteMsgQueue(r.queue, packet.data(), DWORD(packet.size()), 0, 0);
}

class Watcher {
 public:
  static Watcher& Get() {
    static Watcher* w = new Watcher;  // lives until the process ends
    return *w;
  }

  void Add(std::unique_ptr<Registration> r) {
    bool wake = false;
    {
      std::unique_lock<std::mutex> l(lock_);
      changed_.wait(l, [&] { return !stopping_; });
      r->last = ReadValue(*r);
      regs_.push_back(std::move(r));
      if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
      } else {
        // The thread watches the new key from its next reading, which compares the value
        // with the one read here.
        rewatch_ = true;
        wake = true;
      }
    }
    if (wake) plat::RegistryWakeWriteWaiters();
  }

  // Removes the registration of a handle value; false when there is none.
  bool Remove(DWORD handleValue) {
    std::unique_ptr<Registration> gone;
    std::thread ending;
    {
      std::unique_lock<std::mutex> l(lock_);
      for (auto it = regs_.begin(); it != regs_.end(); ++it) {
        if ((*it)->handleValue == handleValue) {
          gone = std::move(*it);
          regs_.erase(it);
          break;
        }
      }
      if (!gone) return false;
      if (regs_.empty() && thread_.joinable()) {
        stopping_ = true;
        changed_.notify_all();
        ending = std::move(thread_);
      }
    }
    if (ending.joinable()) {
      // Ends the thread's wait (stopping_ is set: it cannot miss this).
      plat::RegistryWakeWriteWaiters();
      ending.join();
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = false;
      watched_ = false;
      changed_.notify_all();
    }
    CloseMsgQueue(gone->queue);
    CloseKeys(*gone);
    return true;
  }

 private:
  // The watch of every registration's key as its handles stand: the key while it is open,
  // else its deepest existing ancestor. false when one of them has neither.
  bool BuildWatch(plat::RegKeyWatch* watch) {
    *watch = plat::RegKeyWatch{};
    for (auto& r : regs_) {
      HKEY key = r->key ? r->key : r->above;
      if (!key || plat::RegKeyWatchAdd(key, watch) != ERROR_SUCCESS) return false;
    }
    return true;
  }

  // Reads every watched value and delivers what changed; then watches the keys as the
  // reading left them, from counts taken before it (so that a change after the reading moves
  // them on). When the reading changed what is watched (a key appeared or went), once more
  // with the new keys.
  void ReadAll() {
    // The handles change only in a reading: the watch built after the last one still holds,
    // unless a registration came since.
    plat::RegKeyWatch before;
    if (watched_ && !rewatch_) before = watch_;
    rewatch_ = false;
    for (int round = 0; round < 4; ++round) {
      uint64_t counts = 0;
      const bool watchable = (!before.slots.empty() || BuildWatch(&before)) && plat::RegistryKeyChanges(before, &counts);
      uint64_t sequence = 0;
      const bool sequenced = plat::RegistryWriteSequence(&sequence);
      const uint64_t counter = sequenced ? 0 : plat::RegistryChangeCounter();
      for (auto& r : regs_) {
        ValueState s = ReadValue(*r);
        if (s == r->last) continue;
        r->last = std::move(s);
        Deliver(*r);
      }
      plat::RegKeyWatch after;
      const bool built = watchable && BuildWatch(&after);
      if (built && after.store == before.store && after.slots == before.slots) {
        watch_ = std::move(after);
        seenKeys_ = counts;
        watched_ = true;
        return;
      }
      // Else the write sequence (or the change counter), from before this reading; the next
      // round starts from the watch this one ended with.
      watched_ = false;
      sequenced_ = sequenced;
      seen_ = sequenced ? sequence : counter;
      if (!watchable) return;
      before = built ? std::move(after) : plat::RegKeyWatch{};
    }
  }

  // Waits for the next change of the registry; true when the values must be read again.
  bool WaitForChange(std::unique_lock<std::mutex>& l) {
    if (watched_) {
      const plat::RegKeyWatch watch = watch_;
      const uint64_t seen = seenKeys_;
      uint64_t now = seen;
      l.unlock();
      const bool waited = plat::RegistryWaitForKeyChange(watch, seen, kLongestWaitMs, &now);
      l.lock();
      if (!waited) return true;  // another device store: the keys are looked up again
      return now != seen || rewatch_;
    }
    if (sequenced_) {
      const uint64_t seen = seen_;
      uint64_t now = seen;
      l.unlock();
      const bool waited = plat::RegistryWaitForWrite(seen, kLongestWaitMs, &now);
      l.lock();
      if (!waited) {
        sequenced_ = false;  // the device has no sequence (now): read everything once
        return true;
      }
      return now != seen || rewatch_;
    }
    changed_.wait_for(l, kGatherMs, [&] { return stopping_; });
    if (stopping_) return false;
    uint64_t sequence = 0;
    if (plat::RegistryWriteSequence(&sequence)) return true;  // a sequence again
    return plat::RegistryChangeCounter() != seen_ || rewatch_;
  }

  void Run() {
    std::unique_lock<std::mutex> l(lock_);
    ReadAll();
    while (!stopping_) {
      if (!WaitForChange(l) || stopping_) continue;
      if (!rewatch_ && (watched_ || sequenced_)) {
        // The commits that follow the first one (a change often takes several) gather
        // meanwhile and cost this one reading.
        changed_.wait_for(l, kGatherMs, [&] { return stopping_; });
        if (stopping_) break;
      }
      ReadAll();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Registration>> regs_;
  std::thread thread_;
  bool stopping_ = false;
  bool rewatch_ = false;   // a registration was added: read and watch again at once
  bool watched_ = false;   // the keys' change counts are watched (watch_, seenKeys_)
  plat::RegKeyWatch watch_;
  uint64_t seenKeys_ = 0;
  bool sequenced_ = false;  // seen_ is the write sequence (true) or the change counter (false)
  uint64_t seen_ = 0;
};

class NotifyHandle : public plat::HandleObject {
 public:
  plat::HandleKind kind() const override { return plat::HandleKind::Notification; }
  BOOL close() override {
    if (value_) Watcher::Get().Remove(value_);
    value_ = 0;
    return TRUE;
  }
  DWORD value_ = 0;
};

}  // namespace

HRESULT RegistryNotifyMsgQueue(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPCWSTR pszMsgQueue,
                               DWORD dwUserData, NOTIFICATIONCONDITION* pCondition, HREGNOTIFY* phNotify) {
  if (!hKey || !pszMsgQueue || !*pszMsgQueue || !phNotify) return E_INVALIDARG;
  *phNotify = nullptr;
  if (pCondition && pCondition->ctComparisonType != REG_CT_ANYCHANGE) return E_NOTIMPL;

  auto r = std::make_unique<Registration>();
  if (IsRootKey(hKey)) {
    r->parent = hKey;
  } else {
    LONG e = RegOpenKeyExW(hKey, nullptr, 0, KEY_READ, &r->parent);
    if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
    r->ownsParent = true;
  }
  if (pszSubKey) r->subKey = pszSubKey;
  if (pszValueName) r->valueName = pszValueName;
  r->userData = dwUserData;

  MSGQUEUEOPTIONS options = {};
  options.dwSize = sizeof(options);
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 0;
  options.cbMaxMessage = 4096 + NOTIFYMSGQUEUEPACKET_HEADER + 4;
  options.bReadAccess = FALSE;
  r->queue = CreateMsgQueue(pszMsgQueue, &options);
  if (!r->queue) {
    DWORD e = GetLastError();
    if (r->ownsParent) RegCloseKey(r->parent);
    return HRESULT_FROM_WIN32(e ? e : ERROR_INVALID_HANDLE);
  }

  auto object = std::make_shared<NotifyHandle>();
  HANDLE h = plat::InsertHandle(object);
  if (!h) {
    CloseMsgQueue(r->queue);
    CloseKeys(*r);
    return E_OUTOFMEMORY;
  }
  object->value_ = HandleToUlong(h);
  r->handleValue = object->value_;
  Watcher::Get().Add(std::move(r));
  *phNotify = h;
  return S_OK;
}

HRESULT RegistryCloseNotification(HREGNOTIFY hNotify) {
  if (!plat::LookupHandleAs<NotifyHandle>(hNotify)) return E_INVALIDARG;
  CloseHandle(hNotify);
  return S_OK;
}

HRESULT RegistryGetDWORD(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, DWORD* pdwData) {
  if (!pdwData) return E_INVALIDARG;
  HKEY key = nullptr;
  LONG e = RegOpenKeyExW(hKey, pszSubKey, 0, KEY_READ, &key);
  if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  e = RegQueryValueExW(key, pszValueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  if (e == ERROR_MORE_DATA) return HRESULT_FROM_WIN32(ERROR_INVALID_DATATYPE);
  if (e != ERROR_SUCCESS) return HRESULT_FROM_WIN32(e);
  if (type != REG_DWORD || size != sizeof(data)) return HRESULT_FROM_WIN32(ERROR_INVALID_DATATYPE);
  *pdwData = data;
  return S_OK;
}
