// Loading the drivers a host's registry key lists, and the built-in driver tables.
//
// Registry values of an entry (HKEY_LOCAL_MACHINE\Drivers\BuiltIn\<key> for the device
// host, HKEY_LOCAL_MACHINE\Services\<key> for the services host):
//   Dll            REG_SZ    module name ("XYZDRV.DLL") or the name of a built-in table
//   Prefix         REG_SZ    three letters; the entries are "<Prefix>_Init", ... and the
//                            device is published as "<Prefix><Index>:". Without a prefix
//                            the entries are "Init", ... and nothing is published.
//   Index          REG_DWORD 0..9; absent: the first of 1..9 (then 0) not yet taken for
//                            the prefix
//   Order          REG_DWORD ascending load order; entries without one load last; ties go
//                            by key name
//   PostInitIoctl  REG_DWORD a control code sent once after Init (non-zero)
//   PowerManaged   REG_DWORD non-zero: the power manager manages the device's power state
//   Context        REG_DWORD services: the value passed to Init (absent: 0)
//   ServiceStart   REG_DWORD services: non-zero sends IOCTL_SERVICE_START once after Init
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <utility>
#include <unordered_map>

#include "host.h"
#include "plat/device.h"
#include "plat/driver_entry.h"
#include "plat/errors.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "plat/service.h"

namespace plat::devices {
namespace {

std::mutex g_builtinLock;
std::unordered_map<std::u16string, StreamDriverEntries>& builtins() {
  static auto* m = new std::unordered_map<std::u16string, StreamDriverEntries>;
  return *m;
}

const char16_t* baseKey(HostRole role) { return role == HostRole::Devices ? u"Drivers\\BuiltIn" : u"Services"; }

bool readString(HKEY key, const char16_t* name, std::u16string* out) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::u16string buf(size / sizeof(char16_t) + 1, u'\0');
  DWORD got = DWORD(buf.size() * sizeof(char16_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS)
    return false;
  buf.resize(got / sizeof(char16_t));
  while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
  *out = buf;
  return true;
}

bool readDword(HKEY key, const char16_t* name, DWORD* out) {
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
    return false;
  if (type != REG_DWORD || size != sizeof value) return false;
  *out = value;
  return true;
}

std::string utf8(const std::u16string& s) { return ToUtf8(s); }

// Reads one entry's values. Problems with the values are recorded in d->problem.
void readEntry(HostRole role, const std::u16string& keyName, Device* d) {
  d->key = std::u16string(baseKey(role)) + u"\\" + keyName;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, d->key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    d->problem = "registry key cannot be opened";
    return;
  }
  DWORD v = 0;
  if (!readString(key, u"Dll", &d->dll) || d->dll.empty()) d->problem = "no Dll value";
  if (readString(key, u"Prefix", &d->prefix)) {
    bool ok = d->prefix.size() == 3;
    for (char16_t& c : d->prefix) {
      if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
      if (c < u'A' || c > u'Z') ok = false;
    }
    if (!ok && d->problem.empty()) d->problem = "Prefix is not three letters";
  }
  if (readDword(key, u"Index", &v)) {
    d->index = v;
    d->hasIndex = true;
    if (v > 9 && d->problem.empty()) d->problem = "Index is not 0..9";
  }
  if (readDword(key, u"Order", &v)) d->order = v;
  if (readDword(key, u"PostInitIoctl", &v)) d->postInitIoctl = v;
  if (readDword(key, u"PowerManaged", &v)) d->powerManaged = v != 0;
  if (role == HostRole::Services) {
    if (readDword(key, u"Context", &v)) d->initContext = v;
    if (readDword(key, u"ServiceStart", &v)) d->serviceStart = v != 0;
  }
  RegCloseKey(key);
}

std::vector<std::u16string> entryKeys(HostRole role) {
  std::vector<std::u16string> names;
  HKEY base = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, baseKey(role), 0, KEY_READ, &base) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(base, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    names.emplace_back(name, len);
  }
  RegCloseKey(base);
  return names;
}

template <class T>
T entryOf(HMODULE module, const std::u16string& prefix, const char* entry) {
  std::string name = prefix.empty() ? std::string(entry) : utf8(prefix) + "_" + entry;
  return reinterpret_cast<T>(GetProcAddress(module, name.c_str()));
}

// Resolves the entries of a module by name.
StreamDriverEntries resolve(HMODULE m, const std::u16string& p) {
  StreamDriverEntries e;
  e.Init = entryOf<PFN_STREAM_INIT>(m, p, "Init");
  e.Deinit = entryOf<PFN_STREAM_DEINIT>(m, p, "Deinit");
  e.Open = entryOf<PFN_STREAM_OPEN>(m, p, "Open");
  e.Close = entryOf<PFN_STREAM_CLOSE>(m, p, "Close");
  e.Read = entryOf<PFN_STREAM_READ>(m, p, "Read");
  e.Write = entryOf<PFN_STREAM_WRITE>(m, p, "Write");
  e.Seek = entryOf<PFN_STREAM_SEEK>(m, p, "Seek");
  e.IOControl = entryOf<PFN_STREAM_IOCONTROL>(m, p, "IOControl");
  e.PowerUp = entryOf<PFN_STREAM_POWERUP>(m, p, "PowerUp");
  e.PowerDown = entryOf<PFN_STREAM_POWERDOWN>(m, p, "PowerDown");
  e.PreClose = entryOf<PFN_STREAM_PRECLOSE>(m, p, "PreClose");
  e.PreDeinit = entryOf<PFN_STREAM_PREDEINIT>(m, p, "PreDeinit");
  return e;
}

void logLine(HostRole role, const std::string& text) {
  std::fprintf(stderr, "kvhost[%s]: %s\n", RoleName(role), text.c_str());
  std::string line = std::string("kvhost[") + RoleName(role) + "]: " + text;
  OutputDebugStringA(line.c_str());
}

}  // namespace

bool RegisterBuiltinDriver(const std::u16string& dllName, const StreamDriverEntries& entries) {
  if (!entries.Init || !entries.Deinit || dllName.empty()) return false;
  std::lock_guard<std::mutex> g(g_builtinLock);
  return builtins().emplace(RegFoldName(dllName), entries).second;
}

bool WriteBuiltinDriverKey(const std::u16string& key, const std::u16string& dllName, const std::u16string& prefix,
                           DWORD index, DWORD order) {
  HKEY k = nullptr;
  const std::u16string path = u"Drivers\\BuiltIn\\" + key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // Every start of a host program writes its built-in entries: in one call, which writes
  // nothing when the entry holds these values already (the usual case).
  auto sz = [](const std::u16string& v) {
    return std::pair{reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>((v.size() + 1) * 2)};
  };
  const auto [dll, dllSize] = sz(dllName);
  const auto [pre, preSize] = sz(prefix);
  const RegValueSet values[] = {
      {u"Dll", REG_SZ, dll, dllSize},
      {u"Prefix", REG_SZ, pre, preSize},
      {u"Index", REG_DWORD, reinterpret_cast<const BYTE*>(&index), 4},
      {u"Order", REG_DWORD, reinterpret_cast<const BYTE*>(&order), 4},
  };
  const bool ok = RegSetValuesIfChanged(k, values, std::size(values)) == ERROR_SUCCESS;
  RegCloseKey(k);
  return ok;
}

std::shared_ptr<Device> Host::FindPublished(std::u16string_view name, bool stripGuid) {
  if (stripGuid && !name.empty() && name.front() == u'{') {
    size_t slash = name.rfind(u'\\');
    if (slash != std::u16string_view::npos) name = name.substr(slash + 1);
  }
  std::lock_guard<std::mutex> g(devicesLock_);
  for (auto& d : devices_)
    if (!d->name.empty() && RegNamesEqual(d->name, name)) return d;
  return nullptr;
}

bool Host::loadOne(const std::shared_ptr<Device>& self) {
  Device& d = *self;
  {
    std::lock_guard<std::mutex> g(g_builtinLock);
    auto it = builtins().find(RegFoldName(d.dll));
    if (it != builtins().end()) d.entries = it->second;
  }
  HMODULE module = nullptr;
  if (!d.entries.Init) {
    module = LoadLibraryW(d.dll.c_str());
    if (!module) {
      d.problem = "module " + utf8(d.dll) + " cannot be loaded (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    d.entries = resolve(module, d.prefix);
    if (!d.entries.Init || !d.entries.Deinit) {
      std::string p = d.prefix.empty() ? std::string() : utf8(d.prefix) + "_";
      d.problem = "module " + utf8(d.dll) + " has no " + p + "Init or " + p + "Deinit entry";
      FreeLibrary(module);
      d.entries = StreamDriverEntries{};
      return false;
    }
    d.module = module;
  }

  DWORD_PTR context = 0;
  DWORD error = 0;
  {
    EntryScope scope(HostIdentity(), 0);
    DWORD_PTR arg = role_ == HostRole::Devices ? reinterpret_cast<DWORD_PTR>(d.key.c_str()) : d.initContext;
    context = d.entries.Init(arg);
    error = scope.LastError();
  }
  if (context == 0) {
    d.problem = "Init failed (last error " + std::to_string(error) + ")";
    // The module stays loaded: threads it started may still run its code.
    return false;
  }

  // Publish: the entry joins the loaded devices (and its name becomes openable) in one
  // step, so readers under the lock never see it half-made.
  bool published = false;
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    auto nameTaken = [&](const std::u16string& name) {
      for (auto& o : devices_)
        if (!o->name.empty() && RegNamesEqual(o->name, name)) return true;
      return false;
    };
    std::u16string name;
    if (!d.prefix.empty()) {
      DWORD index = d.index;
      if (!d.hasIndex) {
        index = 0;
        for (DWORD i : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0u}) {
          if (!nameTaken(d.prefix + char16_t(u'0' + i) + u":")) {
            index = i;
            break;
          }
        }
      }
      name = d.prefix + char16_t(u'0' + index) + u":";
      if (nameTaken(name)) {
        d.problem = "device name " + utf8(name) + " is already in use";
      } else {
        d.index = index;
      }
    }
    if (d.problem.empty()) {
      d.context = context;
      d.name = name;
      devices_.push_back(self);
      published = true;
    }
  }
  EntryScope scope(HostIdentity(), 0);
  if (!published) {
    d.entries.Deinit(context);
    return false;
  }
  if (d.postInitIoctl != 0 && d.entries.IOControl) {
    d.entries.IOControl(d.context, d.postInitIoctl, nullptr, 0, nullptr, 0, nullptr);
  }
  if (role_ == HostRole::Services && d.serviceStart && d.entries.IOControl) {
    scope.SetError(0);
    d.entries.IOControl(d.context, IOCTL_SERVICE_START, nullptr, 0, nullptr, 0, nullptr);
  }
  return true;
}

void Host::LoadAll() {
  std::vector<std::shared_ptr<Device>> entries;
  for (auto& keyName : entryKeys(role_)) {
    auto d = std::make_shared<Device>();
    readEntry(role_, keyName, d.get());
    entries.push_back(std::move(d));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a->order != b->order) return a->order < b->order;
    return RegFoldName(a->key) < RegFoldName(b->key);
  });
  std::vector<std::shared_ptr<Device>> failed;
  for (auto& d : entries) {
    if (d->problem.empty() && loadOne(d)) {
      logLine(role_, "loaded " + (d->name.empty() ? std::string("(no device name)") : utf8(d->name)) + " from " +
                         utf8(d->key) + " (" + utf8(d->dll) + ")");
      continue;
    }
    logLine(role_, "not loaded: " + utf8(d->key) + ": " + d->problem);
    failed.push_back(d);
  }
  // The entries that failed follow the loaded ones, for the status.
  std::lock_guard<std::mutex> g(devicesLock_);
  for (auto& d : failed) devices_.push_back(d);
}

void Host::UnloadAll() {
  std::vector<std::shared_ptr<Device>> loaded;
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    for (auto& d : devices_)
      if (d->context) loaded.push_back(d);
    // No new opens from here on.
    for (auto& d : devices_) d->name.clear();
  }
  for (auto it = loaded.rbegin(); it != loaded.rend(); ++it) {
    Device& d = **it;
    EntryScope scope(HostIdentity(), 0);
    if (d.entries.PreDeinit) d.entries.PreDeinit(d.context);
    d.entries.Deinit(d.context);
    std::lock_guard<std::mutex> g(devicesLock_);
    d.context = 0;
    // Modules stay mapped: a driver's own threads may outlive Deinit until the process ends.
  }
}

std::vector<std::pair<std::shared_ptr<Device>, DWORD_PTR>> Host::loaded() {
  std::vector<std::pair<std::shared_ptr<Device>, DWORD_PTR>> out;
  std::lock_guard<std::mutex> g(devicesLock_);
  for (auto& d : devices_)
    if (d->context) out.emplace_back(d, d->context);
  return out;
}

void Host::PowerDownAll() {
  auto all = loaded();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!it->first->entries.PowerDown) continue;
    EntryScope scope(HostIdentity(), 0);
    it->first->entries.PowerDown(it->second);
  }
}

void Host::PowerUpAll() {
  for (auto& [d, context] : loaded()) {
    if (!d->entries.PowerUp) continue;
    EntryScope scope(HostIdentity(), 0);
    d->entries.PowerUp(context);
  }
}

}  // namespace plat::devices
