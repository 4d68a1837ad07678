// Registry change notifications into message queues, and RegistryGetDWORD.
//
// One watcher thread per process serves every notification: it looks at the registry's
// change counter every kPollMs of real time and, when the counter moved, reads each watched
// value again and writes a packet for each value that differs from its last reading. The
// thread starts with the first notification and ends with the last one.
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

constexpr auto kPollMs = std::chrono::milliseconds(20);

struct ValueState {
  bool exists = false;
  DWORD type = 0;
  std::vector<BYTE> data;
  bool operator==(const ValueState& o) const { return exists == o.exists && type == o.type && data == o.data; }
};

struct Registration {
  HKEY parent = nullptr;  // a root key, or our own handle to the caller's key
  bool ownsParent = false;
  std::u16string subKey;
  std::u16string valueName;
  HANDLE queue = nullptr;  // write handle
  DWORD userData = 0;
  DWORD handleValue = 0;
  ValueState last;
};

bool IsRootKey(HKEY key) { return !plat::RegRootName(key).empty(); }

ValueState ReadValue(const Registration& r) {
  ValueState s;
  HKEY key = nullptr;
  if (RegOpenKeyExW(r.parent, r.subKey.empty() ? nullptr : r.subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return s;
  DWORD size = 0;
  DWORD type = 0;
  if (RegQueryValueExW(key, r.valueName.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    s.data.resize(size);
    // The value may change between the two reads: take whatever the second read gives.
    for (int attempt = 0; attempt < 4; ++attempt) {
      DWORD got = DWORD(s.data.size());
      LONG e = RegQueryValueExW(key, r.valueName.c_str(), nullptr, &type, s.data.data(), &got);
      if (e == ERROR_SUCCESS) {
        s.data.resize(got);
        s.exists = true;
        s.type = type;
        break;
      }
      if (e != ERROR_MORE_DATA) break;
      s.data.resize(got);
    }
    if (!s.exists) s.data.clear();
  }
  RegCloseKey(key);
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
    std::unique_lock<std::mutex> l(lock_);
    changed_.wait(l, [&] { return !stopping_; });
    regs_.push_back(std::move(r));
    if (!thread_.joinable()) {
      counter_ = plat::RegistryChangeCounter();
      thread_ = std::thread([this] { Run(); });
    }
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
      ending.join();
      std::lock_guard<std::mutex> g(lock_);
      stopping_ = false;
      changed_.notify_all();
    }
    CloseMsgQueue(gone->queue);
    if (gone->ownsParent) RegCloseKey(gone->parent);
    return true;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(lock_);
    while (!stopping_) {
      changed_.wait_for(l, kPollMs, [&] { return stopping_; });
      if (stopping_) break;
      uint64_t now = plat::RegistryChangeCounter();
      if (now == counter_) continue;
      counter_ = now;
      for (auto& r : regs_) {
        ValueState s = ReadValue(*r);
        if (s == r->last) continue;
        r->last = std::move(s);
        Deliver(*r);
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Registration>> regs_;
  std::thread thread_;
  bool stopping_ = false;
  uint64_t counter_ = 0;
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
  r->last = ReadValue(*r);

  auto object = std::make_shared<NotifyHandle>();
  HANDLE h = plat::InsertHandle(object);
  if (!h) {
    CloseMsgQueue(r->queue);
    if (r->ownsParent) RegCloseKey(r->parent);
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
