// Adapter configuration backed by the registry: HKEY_LOCAL_MACHINE\Comm\<instance>\Parms.
//
// A configuration handle owns every parameter it hands out (and their string and binary
// storage) until NdisCloseConfiguration.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "plat/byteorder.h"
#include "plat/registry.h"

namespace plat::ndis::detail {
namespace {

// One parameter handed to a driver. The pointers inside value lead into text or bytes, so those
// must not change once value is filled, and the object must stay at its address.
struct Param {
  NDIS_CONFIGURATION_PARAMETER value{};
  std::u16string text;
  std::vector<BYTE> bytes;
};

// An open configuration; its own address serves as the handle. The parameters are held by pointer,
// so adding one leaves those handed out earlier where they are.
struct Config {
  std::u16string adapter;
  HKEY key = nullptr;
  std::deque<std::unique_ptr<Param>> params;
};

// Guards the handle map and the params list of each configuration. Registry calls are made outside
// it.
std::mutex g_configMu;
std::unordered_map<void*, std::unique_ptr<Config>>& configs() {
  // Allocated once and not destroyed, so a call made during process exit still finds a valid map.
  static auto* m = new std::unordered_map<void*, std::unique_ptr<Config>>;
  return *m;
}

// The pointer is used after the lock is released, so a handle must not be closed while another
// call is working with it.
Config* findConfig(NDIS_HANDLE handle, const char* caller) {
  std::lock_guard<std::mutex> lock(g_configMu);
  auto it = configs().find(handle);
  if (it == configs().end()) {
    Diag(std::string(caller) + ": unknown configuration handle");
    return nullptr;
  }
  return it->second.get();
}

Param* keep(Config* config, std::unique_ptr<Param> p) {
  std::lock_guard<std::mutex> lock(g_configMu);
  config->params.push_back(std::move(p));
  return config->params.back().get();
}

// Accepts blanks around the number and stops at the first NUL. Text that is empty, not ASCII,
// followed by other characters or larger than 32 bits gives no value: "12 " is 12, "12x" is
// refused.
std::optional<ULONG> parseInteger(const std::u16string& text, int base) {
  std::string narrow;
  for (char16_t c : text) {
    if (c == 0) break;
    if (c > 127) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  size_t start = narrow.find_first_not_of(" \t");
  if (start == std::string::npos) return std::nullopt;
  narrow = narrow.substr(start);
  // In base 16 "0x1F" becomes "1F", which is 31. In base 10 the prefix stays, and parsing stops at
  // the x and fails.
  if (base == 16 && narrow.size() > 2 && narrow[0] == '0' && (narrow[1] == 'x' || narrow[1] == 'X'))
    narrow = narrow.substr(2);
  if (narrow.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for this one.
  errno = 0;
  unsigned long long v = std::strtoull(narrow.c_str(), &end, base);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  // 4294967295 is the largest value accepted; 4294967296 still fits the 64-bit result but not a
  // ULONG.
  if (errno != 0 || end == nullptr || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<ULONG>(v);
}

// Asks for the size first, then for the data. An empty value counts as read: the type is set and
// data is empty.
bool readValue(HKEY key, const std::u16string& name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
  data->assign(size, 0);
  if (size == 0) return true;
  return RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &size) == ERROR_SUCCESS;
}

// Turns raw registry bytes into text whether or not the stored value was terminated. A single
// string ends before its first NUL; a multi-string always ends with two, so "a" without any NUL
// becomes a, NUL, NUL.
std::u16string textOf(const std::vector<BYTE>& data, bool multi) {
  // A trailing odd byte is dropped: 7 bytes give 3 characters.
  std::u16string s(data.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), data.data(), s.size() * 2);
  if (!multi) {
    auto nul = s.find(u'\0');
    if (nul != std::u16string::npos) s.resize(nul);
  } else {
    // Keep every string with its NUL and one final NUL.
    while (s.size() >= 2 && s[s.size() - 1] == 0 && s[s.size() - 2] == 0) s.pop_back();
    if (s.empty() || s.back() != 0) s.push_back(u'\0');
    s.push_back(u'\0');
  }
  return s;
}

}  // namespace
}  // namespace plat::ndis::detail

using namespace plat::ndis::detail;

VOID NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext) {
  if (Status == nullptr || ConfigurationHandle == nullptr) return;
  *ConfigurationHandle = nullptr;
  *Status = NDIS_STATUS_FAILURE;
  // The context handle is the one AddAdapter passed to MiniportInitialize. Its weak reference is
  // locked so that the adapter's name can be read.
  auto context = Handles().find<ConfigContext>(WrapperConfigurationContext, Kind::ConfigContext);
  auto adapter = context ? context->adapter.lock() : nullptr;
  if (!adapter) {
    Diag("NdisOpenConfiguration: unknown configuration context");
    return;
  }
  auto config = std::make_unique<Config>();
  config->adapter = adapter->name;
  std::u16string path = u"Comm\\" + adapter->name + u"\\Parms";
  // Creates the key when it is absent, so an adapter without stored parameters still opens; its
  // reads then fail one by one.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &config->key,
                      nullptr) != ERROR_SUCCESS)
    return;
  // Taken before the move below. Moving the unique_ptr leaves the object at this address, so it
  // remains valid as the handle.
  void* handle = config.get();
  {
    std::lock_guard<std::mutex> lock(g_configMu);
    configs()[handle] = std::move(config);
  }
  *ConfigurationHandle = handle;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle) {
  // Takes ownership out of the map, so the key is closed and the parameters are freed after the
  // lock is gone. Every pointer read through this handle ends with this call.
  std::unique_ptr<Config> config;
  {
    std::lock_guard<std::mutex> lock(g_configMu);
    auto it = configs().find(ConfigurationHandle);
    if (it == configs().end()) {
      Diag("NdisCloseConfiguration: unknown configuration handle");
      return;
    }
    config = std::move(it->second);
    configs().erase(it);
  }
  RegCloseKey(config->key);
}

// The stored registry type decides the result more than the requested one: a REG_DWORD is returned
// as an integer even if a string was asked for, while text is converted only when an integer was
// asked for. Each read adds a new parameter, so repeated reads do not disturb earlier results.
VOID NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword, NDIS_PARAMETER_TYPE ParameterType) {
  if (Status == nullptr || ParameterValue == nullptr) return;
  *Status = NDIS_STATUS_FAILURE;
  *ParameterValue = nullptr;
  Config* config = findConfig(ConfigurationHandle, "NdisReadConfiguration");
  std::u16string name = FromNdisString(Keyword);
  if (config == nullptr || name.empty()) return;

  auto p = std::make_unique<Param>();
  // Answered here without looking at the registry, so a stored value of that name has no effect.
  if (NamesEqual(name, u"NdisVersion")) {
    p->value.ParameterType = NdisParameterInteger;
    p->value.ParameterData.IntegerData = 0x00050001;
  } else {
    DWORD type = 0;
    std::vector<BYTE> data;
    if (!readValue(config->key, name, &type, &data)) return;
    bool wantInteger = ParameterType == NdisParameterInteger || ParameterType == NdisParameterHexInteger;
    if (type == REG_DWORD) {
      if (data.size() < 4) return;
      p->value.ParameterType = NdisParameterInteger;
      // Read as little-endian whatever the host's byte order: bytes 10 00 00 00 (hex) give 16.
      p->value.ParameterData.IntegerData = plat::LoadLe32(data.data());
    } else if ((type == REG_SZ || type == REG_EXPAND_SZ) && wantInteger) {
      // The requested type picks the base: the text "10" is 10 as an integer and 16 as a hex
      // integer.
      auto v = parseInteger(textOf(data, false), ParameterType == NdisParameterHexInteger ? 16 : 10);
      if (!v) return;
      p->value.ParameterType = NdisParameterInteger;
      p->value.ParameterData.IntegerData = *v;
    } else if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
      // Only a multi-string can get here with an integer wanted, since the branch above took the
      // single strings.
      if (wantInteger) return;
      bool multi = type == REG_MULTI_SZ;
      p->text = textOf(data, multi);
      p->value.ParameterType = multi ? NdisParameterMultiString : NdisParameterString;
      size_t bytes = p->text.size() * 2;  // a multi-string's NULs included
      // Both lengths are USHORT byte counts, and MaximumLength adds one NUL. 32766 characters
      // (65532 bytes) fit; one more would make 65536.
      if (bytes + 2 > 0xFFFF) return;
      p->value.ParameterData.StringData.Length = static_cast<USHORT>(bytes);
      p->value.ParameterData.StringData.MaximumLength = static_cast<USHORT>(bytes + 2);
      // Taken from the text in its final place. Short strings live inside the u16string object
      // itself, so the Param is moved only by pointer after this.
      p->value.ParameterData.StringData.Buffer = p->text.data();
    } else if (type == REG_BINARY) {
      if (wantInteger || data.size() > 0xFFFF) return;
      p->bytes = std::move(data);
      p->value.ParameterType = NdisParameterBinary;
      p->value.ParameterData.BinaryData.Length = static_cast<USHORT>(p->bytes.size());
      p->value.ParameterData.BinaryData.Buffer = p->bytes.data();
    } else {
      return;
    }
  }
  *ParameterValue = &keep(config, std::move(p))->value;
  *Status = NDIS_STATUS_SUCCESS;
}

VOID NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                            PNDIS_CONFIGURATION_PARAMETER ParameterValue) {
  if (Status == nullptr) return;
  *Status = NDIS_STATUS_FAILURE;
  Config* config = findConfig(ConfigurationHandle, "NdisWriteConfiguration");
  std::u16string name = FromNdisString(Keyword);
  if (config == nullptr || name.empty() || ParameterValue == nullptr) return;
  // Stays in force for a parameter type without a case below and for binary data without a buffer,
  // so both report failure.
  LONG r = ERROR_INVALID_PARAMETER;
  switch (ParameterValue->ParameterType) {
    case NdisParameterInteger:
    case NdisParameterHexInteger: {
      DWORD v = ParameterValue->ParameterData.IntegerData;
      r = RegSetValueExW(config->key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
      break;
    }
    case NdisParameterString:
    case NdisParameterMultiString: {
      bool multi = ParameterValue->ParameterType == NdisParameterMultiString;
      const NDIS_STRING& s = ParameterValue->ParameterData.StringData;
      std::u16string text;
      // Length counts bytes, hence the division, and the buffer need not be terminated.
      if (s.Buffer) text.assign(s.Buffer, s.Length / 2);
      if (!multi) {
        auto nul = text.find(u'\0');
        if (nul != std::u16string::npos) text.resize(nul);
        text.push_back(u'\0');
      } else {
        while (text.size() < 2 || text[text.size() - 1] != 0 || text[text.size() - 2] != 0) text.push_back(u'\0');
      }
      // The byte count includes the terminators: "abc" is written as 4 characters, 8 bytes. An
      // empty multi-string is written as two NULs.
      r = RegSetValueExW(config->key, name.c_str(), 0, multi ? REG_MULTI_SZ : REG_SZ,
                         reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size() * 2));
      break;
    }
    case NdisParameterBinary: {
      const BINARY_DATA& b = ParameterValue->ParameterData.BinaryData;
      // A null buffer is accepted only with length 0, which stores an empty value.
      if (b.Buffer == nullptr && b.Length != 0) break;
      r = RegSetValueExW(config->key, name.c_str(), 0, REG_BINARY, static_cast<const BYTE*>(b.Buffer), b.Length);
      break;
    }
  }
  if (r == ERROR_SUCCESS) *Status = NDIS_STATUS_SUCCESS;
}

// Parses the "NetworkAddress" text into six bytes that the configuration handle keeps until it is
// closed. Both outputs are cleared first, so a failure leaves a null address and length 0.
VOID NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID* NetworkAddress, PUINT NetworkAddressLength,
                            NDIS_HANDLE ConfigurationHandle) {
  if (Status == nullptr) return;
  *Status = NDIS_STATUS_FAILURE;
  if (NetworkAddress) *NetworkAddress = nullptr;
  if (NetworkAddressLength) *NetworkAddressLength = 0;
  Config* config = findConfig(ConfigurationHandle, "NdisReadNetworkAddress");
  if (config == nullptr || NetworkAddress == nullptr || NetworkAddressLength == nullptr) return;
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!readValue(config->key, u"NetworkAddress", &type, &data) || type != REG_SZ) return;
  std::u16string text = textOf(data, false);
  std::vector<BYTE> address;
  int nibbles = 0, current = 0;
  for (char16_t c : text) {
    int v;
    if (c >= u'0' && c <= u'9')
      v = c - u'0';
    else if (c >= u'a' && c <= u'f')
      v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      v = c - u'A' + 10;
    else if (c == u'-' || c == u':' || c == u' ')
      continue;
    else
      return;
    // Two digits make a byte: '1' then 'A' gives 1 * 16 + 10 = 26. Separators are skipped without
    // being counted, so "00-11-22-AA-BB-CC" and "001122AABBCC" read alike.
    current = current * 16 + v;
    if (++nibbles % 2 == 0) {
      address.push_back(static_cast<BYTE>(current));
      current = 0;
    }
  }
  // Exactly twelve digits make the six bytes reported below; any other number of digits is
  // refused.
  if (nibbles != 12) return;
  auto p = std::make_unique<Param>();
  p->bytes = std::move(address);
  Param* kept = keep(config, std::move(p));
  *NetworkAddress = kept->bytes.data();
  *NetworkAddressLength = 6;
  *Status = NDIS_STATUS_SUCCESS;
}

namespace plat::ndis::detail {

// Closes what a driver left open and returns how many handles there were, for tearDown to report.
// Parameters read through them are freed on return, so this must run after the miniport's halt.
int CloseAdapterConfigs(const std::u16string& adapter) {
  std::vector<std::unique_ptr<Config>> left;
  {
    std::lock_guard<std::mutex> lock(g_configMu);
    for (auto it = configs().begin(); it != configs().end();) {
      if (it->second->adapter == adapter) {
        // Moved out of the map first, so that the registry keys are closed without holding the
        // lock.
        left.push_back(std::move(it->second));
        it = configs().erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : left) RegCloseKey(c->key);
  return static_cast<int>(left.size());
}

}  // namespace plat::ndis::detail
