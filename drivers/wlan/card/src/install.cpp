// Install_Driver: the radio's registry keys, written all or nothing.
#include "talvex/install.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "plat/registry.h"

namespace {

constexpr size_t kMaxDeviceKeyChars = 127;
constexpr char16_t kDevicePrefix[] = u"Drivers\\PCMCIA\\";
constexpr char16_t kDisplayName[] = u"Veltrano TALVEX Wireless LAN 802.11 Adapter";

std::mutex g_faultLock;
std::function<bool(const std::u16string&, const std::u16string&)> g_fault;

// The fault function runs with the lock held, so it must not call SetInstallWriteFault itself: the
// mutex is not recursive.
bool injected(const std::u16string& key, const std::u16string& value) {
  std::lock_guard<std::mutex> g(g_faultLock);
  return g_fault && g_fault(key, value);
}

// The data is stored exactly as it goes to the registry, terminators included. The name is only a
// pointer and must outlive the Value; the callers here pass literals.
struct Value {
  const char16_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

Value Text(const char16_t* name, const std::u16string& text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
  return {name, REG_SZ, std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(char16_t))};
}

Value Number(const char16_t* name, DWORD n) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&n);
  return {name, REG_DWORD, std::vector<BYTE>(p, p + sizeof n)};
}

// One string makes a complete list: "TALVEX1" is 7 characters, 9 with both NULs, so 18 bytes.
Value Multi(const char16_t* name, const std::u16string& one) {
  std::u16string list = one;
  list.push_back(u'\0');  // with the string's own NUL: the double NUL
  const BYTE* p = reinterpret_cast<const BYTE*>(list.c_str());
  return {name, REG_MULTI_SZ, std::vector<BYTE>(p, p + (list.size() + 1) * sizeof(char16_t))};
}

// What this call changed, so that a failure can take back exactly that.
class Undo {
 public:
  // Closes the handles after a successful run. After rollBack the list is empty, so nothing is
  // closed twice.
  ~Undo() {
    for (HKEY k : open_) RegCloseKey(k);
  }

  // Opens (creating when needed) a key below HKEY_LOCAL_MACHINE. A key of another component
  // is never deleted again, even when this call created it.
  HKEY key(const std::u16string& path, bool foreign) {
    if (injected(path, u"")) return nullptr;
    // Creating the key creates the missing keys above it too: the highest of them is what
    // taking the creation back deletes.
    std::u16string firstMissing;
    // Probes each prefix from the top down. For "Comm\TALVEX1\Parms" these are "Comm",
    // "Comm\TALVEX1" and the whole path, the last because substr with npos takes everything. If
    // only "Comm" exists, firstMissing becomes "Comm\TALVEX1". It stays empty when the whole path
    // is there already.
    for (size_t end = path.find(u'\\');; end = path.find(u'\\', end + 1)) {
      const std::u16string prefix = path.substr(0, end);
      HKEY probe = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, prefix.c_str(), 0, KEY_READ, &probe) != ERROR_SUCCESS) {
        firstMissing = prefix;
        break;
      }
      RegCloseKey(probe);
      if (end == std::u16string::npos) break;
    }
    HKEY k = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) !=
        ERROR_SUCCESS)
      return nullptr;
    open_.push_back(k);
    if (!firstMissing.empty() && !foreign) steps_.push_back({firstMissing, u"", true, std::nullopt});
    return k;
  }

  // The path must name the key behind k, since rollBack reopens the key by path. The step is
  // recorded only once the write has succeeded, so a failed write is never taken back.
  bool set(HKEY k, const std::u16string& path, const Value& v) {
    if (injected(path, v.name)) return false;
    Step step{path, v.name, false, std::nullopt};
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(k, v.name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      Old old{type, std::vector<BYTE>(size)};
      // If the old data cannot be read, the write is refused, because it could not be restored
      // later.
      if (RegQueryValueExW(k, v.name, nullptr, &type, old.data.data(), &size) != ERROR_SUCCESS) return false;
      old.data.resize(size);
      step.old = std::move(old);
    }
    if (RegSetValueExW(k, v.name, 0, v.type, v.data.data(), DWORD(v.data.size())) != ERROR_SUCCESS) return false;
    steps_.push_back(std::move(step));
    return true;
  }

  // Takes back every step, newest first.
  void rollBack() {
    for (HKEY k : open_) RegCloseKey(k);
    open_.clear();
    // Newest first, so that values are taken back before the creation of the key that holds them,
    // and a value written twice would end as it was at the start.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      if (it->createdKey) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, it->key.c_str());
        continue;
      }
      HKEY k = nullptr;
      // A key that cannot be opened is passed over, so the remaining steps are still taken back.
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, it->key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) continue;
      if (it->old)
        RegSetValueExW(k, it->value.c_str(), 0, it->old->type, it->old->data.data(), DWORD(it->old->data.size()));
      else
        RegDeleteValueW(k, it->value.c_str());
      RegCloseKey(k);
    }
    steps_.clear();
  }

 private:
  struct Old {
    DWORD type;
    std::vector<BYTE> data;
  };
  // With createdKey set, key is the highest key that was created and value is empty. Otherwise an
  // empty old means the value did not exist, and undoing the step deletes it.
  struct Step {
    std::u16string key;
    std::u16string value;
    bool createdKey;
    std::optional<Old> old;  // the value as it was, when it existed
  };
  std::vector<HKEY> open_;
  std::vector<Step> steps_;
};

// Reads at most max + 1 characters and answers max + 1 for anything longer, so the caller's limit
// test fails without scanning an overlong string to its end.
size_t length(LPCWSTR s, size_t max) {
  size_t n = 0;
  while (n <= max && s[n]) ++n;
  return n;
}

}  // namespace

// Checks the arguments, lays out all keys and values in plan, then applies them in order through
// one Undo. The first failure rolls everything back. For "Socket1" the path takes 15 + 7
// characters, so pathChars must be at least 23. The caller's buffer is written only after every
// step has succeeded.
extern "C" LPWSTR Install_Driver(LPCWSTR socketKey, LPWSTR path, DWORD pathChars) {
  if (!socketKey || !path) return nullptr;
  const size_t prefix = std::char_traits<char16_t>::length(kDevicePrefix);
  const size_t socketChars = length(socketKey, kMaxDeviceKeyChars);
  if (socketChars == 0 || prefix + socketChars > kMaxDeviceKeyChars || prefix + socketChars + 1 > pathChars)
    return nullptr;
  const std::u16string device = std::u16string(kDevicePrefix) + std::u16string(socketKey, socketChars);

  struct KeyValues {
    std::u16string key;
    std::vector<Value> values;
  };
  // Order matters for undoing: a key listed twice is created by its first entry, and the second
  // finds it present and records no creation.
  const std::vector<KeyValues> plan = {
      {device, {Text(u"Dll", u"NDIS.DLL"), Text(u"Prefix", u"NDS"), Text(u"Miniport", u"TALVEX")}},
      {u"Comm\\TALVEX",
       {Text(u"DisplayName", kDisplayName), Text(u"Group", u"NDIS"), Text(u"ImagePath", u"TALVEXICB.dll")}},
      {u"Comm\\TALVEX\\Linkage", {Multi(u"Route", u"TALVEX1")}},
      {u"Comm\\TALVEX1",
       {Text(u"DisplayName", kDisplayName), Text(u"Group", u"NDIS"), Text(u"ImagePath", u"TALVEXICB.dll")}},
      {u"Comm\\TALVEX1", {Text(u"TALVEXIOC", u"TVX1:")}},
      {u"Comm\\TALVEX1\\Parms", {Number(u"BusNumber", 0)}},
      {u"Comm\\TALVEX1\\Parms",
       {Number(u"BusType", 8), Number(u"InterruptNumber", 10), Number(u"IoBaseAddress", 0x300)}},
      {u"Comm\\Cxport", {Number(u"NoIdleTimerReset", 1)}},
  };
  Undo undo;
  for (const KeyValues& step : plan) {
    HKEY k = undo.key(step.key, step.key == u"Comm\\Cxport");
    bool ok = k != nullptr;
    for (size_t i = 0; ok && i < step.values.size(); ++i) ok = undo.set(k, step.key, step.values[i]);
    if (!ok) {
      undo.rollBack();
      return nullptr;
    }
  }
  std::memcpy(path, device.c_str(), (device.size() + 1) * sizeof(char16_t));
  return path;
}

namespace talvex {

void SetInstallWriteFault(std::function<bool(const std::u16string& key, const std::u16string& value)> fault) {
  std::lock_guard<std::mutex> g(g_faultLock);
  g_fault = std::move(fault);
}

}  // namespace talvex
