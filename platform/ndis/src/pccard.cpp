// PC Card sockets: the card's driver from the registry, the adapter instance "PCCARD\<route>".
#include <strings.h>

#include <map>

#include "internal.h"
#include "plat/ndis_pccard.h"
#include "plat/registry.h"

namespace plat::ndis {
namespace {

// Brings a network card up when it is put in a socket and takes it down when it leaves.
// PcCardInserted finds the miniport and its route in the registry, copies the route's settings to
// an instance key, loads the driver if needed and adds the adapter. A failed insertion keeps its
// slot with the reason in info.problem, and the socket stays taken until PcCardRemoved. An empty
// info.adapter marks a slot with no running adapter, and g_mu guards the map of slots.
struct Slot {
  PcCardSocket info;
  std::shared_ptr<CardModel> card;
  std::u16string driver;
};

std::mutex g_mu;
std::map<ULONG, Slot>& slots() {
  static auto* m = new std::map<ULONG, Slot>;
  return *m;
}

bool sameText(const std::u16string& a, const std::u16string& b) {
  // strcasecmp stops at the first NUL, so comparing the sizes tells apart texts that differ only
  // behind one.
  return plat::ToUtf8(a).size() == plat::ToUtf8(b).size() &&
         strcasecmp(plat::ToUtf8(a).c_str(), plat::ToUtf8(b).c_str()) == 0;
}

// A REG_SZ value (or the first string of a REG_MULTI_SZ), empty when absent.
std::u16string readText(const std::u16string& key, const char16_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  std::u16string out;
  if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_MULTI_SZ) && size >= 2) {
    std::u16string buffer(size / 2, u'\0');
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) == ERROR_SUCCESS)
      out.assign(buffer.c_str());
  }
  RegCloseKey(k);
  return out;
}

// Copies every value of `from` into `to` (created when missing).
bool copyValues(const std::u16string& from, const std::u16string& to) {
  HKEY src = nullptr, dst = nullptr;
  // A missing source key counts as success with nothing to copy, so a route without a Parms key
  // does not fail the insertion.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, from.c_str(), 0, KEY_READ, &src) != ERROR_SUCCESS) return true;
  bool ok = RegCreateKeyExW(HKEY_LOCAL_MACHINE, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &dst, nullptr) ==
            ERROR_SUCCESS;
  for (DWORD i = 0; ok; ++i) {
    char16_t name[256];
    // Set again on each pass, because RegEnumValueW overwrites nameLength with the length of the
    // name it found.
    DWORD nameLength = 256, type = 0, size = 0;
    LONG rc = RegEnumValueW(src, i, name, &nameLength, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      ok = false;
      break;
    }
    // At least one byte, so that a value without data still has a real buffer to pass.
    std::vector<BYTE> data(size ? size : 1);
    if (RegQueryValueExW(src, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS ||
        RegSetValueExW(dst, name, 0, type, data.data(), size) != ERROR_SUCCESS)
      ok = false;
  }
  RegCloseKey(src);
  if (dst) RegCloseKey(dst);
  return ok;
}

}  // namespace

NDIS_STATUS PcCardInserted(ULONG socket, const std::u16string& socketKey, std::shared_ptr<CardModel> card) {
  std::lock_guard<std::mutex> lock(g_mu);
  // g_mu stays held through loading the module and adding the adapter, so nothing called from
  // there on this thread may call back into the functions that lock it.
  if (slots().count(socket)) return NDIS_STATUS_RESOURCE_CONFLICT;
  Slot& slot = slots()[socket];
  slot.info.socket = socket;
  slot.info.socketKey = socketKey;
  slot.card = std::move(card);
  auto fail = [&](NDIS_STATUS status, const std::string& why) {
    slot.info.problem = why;
    return status;
  };
  const std::u16string deviceKey = u"Drivers\\PCMCIA\\" + socketKey;
  std::u16string miniport = readText(deviceKey, u"Miniport");
  if (!sameText(readText(deviceKey, u"Dll"), u"NDIS.DLL") || miniport.empty())
    return fail(NDIS_STATUS_ADAPTER_NOT_FOUND, "no NDIS miniport named under HKLM\\" + plat::ToUtf8(deviceKey));
  std::u16string image = readText(u"Comm\\" + miniport, u"ImagePath");
  std::u16string route = readText(u"Comm\\" + miniport + u"\\Linkage", u"Route");
  if (image.empty() || route.empty())
    return fail(NDIS_STATUS_ADAPTER_NOT_FOUND,
                "HKLM\\Comm\\" + plat::ToUtf8(miniport) + " names no ImagePath or Route");
  // The instance gets its own copy of the settings: route "CARD1" is read from Comm\CARD1 and its
  // Parms key, and written under Comm\PCCARD\CARD1.
  const std::u16string instance = u"PCCARD\\" + route;
  if (!copyValues(u"Comm\\" + route, u"Comm\\" + instance) ||
      !copyValues(u"Comm\\" + route + u"\\Parms", u"Comm\\" + instance + u"\\Parms"))
    return fail(NDIS_STATUS_RESOURCES, "cannot write HKLM\\Comm\\" + plat::ToUtf8(instance));
  // Cards with the same miniport share one loaded driver.
  if (!detail::FindDriver(miniport)) {
    NDIS_STATUS status = LoadMiniportModule(miniport, image);
    if (status != NDIS_STATUS_SUCCESS)
      return fail(status, "the miniport module " + plat::ToUtf8(image) + " did not load");
  }
  slot.driver = miniport;
  NDIS_STATUS status = AddAdapter(instance, miniport, slot.card);
  if (status != NDIS_STATUS_SUCCESS) {
    bool others = false;
    // A slot counts only if its adapter is running; if no other slot uses this miniport, the
    // driver is unloaded again.
    for (auto& [n, s] : slots()) others |= n != socket && sameText(s.driver, miniport) && !s.info.adapter.empty();
    if (!others) UnloadMiniportDriver(miniport);
    return fail(status, "the adapter " + plat::ToUtf8(instance) + " did not initialise");
  }
  slot.info.adapter = instance;
  return NDIS_STATUS_SUCCESS;
}

bool PcCardRemoved(ULONG socket, bool surprise) {
  Slot slot;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = slots().find(socket);
    if (it == slots().end()) return false;
    // The slot leaves the map first, so RemoveAdapter runs without the lock and the check below
    // does not count this card.
    slot = std::move(it->second);
    slots().erase(it);
  }
  if (!slot.info.adapter.empty()) {
    RemoveAdapter(slot.info.adapter, surprise);
    // Held across the check and the unload, so an insertion cannot find the driver loaded just
    // before it goes.
    std::lock_guard<std::mutex> lock(g_mu);
    bool others = false;
    for (auto& [n, s] : slots()) others |= sameText(s.driver, slot.driver) && !s.info.adapter.empty();
    if (!others) UnloadMiniportDriver(slot.driver);
  }
  return true;
}

namespace detail {
void ForgetPcCards() {
  // Drops the records only; no adapter is removed and no driver unloaded here.
  std::lock_guard<std::mutex> lock(g_mu);
  slots().clear();
}
}  // namespace detail

std::vector<PcCardSocket> PcCardSockets() {
  std::lock_guard<std::mutex> lock(g_mu);
  std::vector<PcCardSocket> out;
  // Copies in order of socket number, including sockets whose insertion failed.
  for (auto& [n, s] : slots()) out.push_back(s.info);
  return out;
}

}  // namespace plat::ndis
