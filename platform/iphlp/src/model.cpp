// TCP/IP binding, DHCP leases and address-change notification of the IP model.
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "plat/device.h"
#include "plat/iphlp.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "store.h"

namespace plat::iphlp {
namespace detail {
namespace {

// Guards the callback that source() holds; SetLeaseSource and askSource both take it around their
// access.
std::mutex g_sourceMu;
// Call with g_sourceMu held. The object is never deleted, so it stays valid while static objects
// are destroyed at exit.
LeaseSource& source() {
  static auto* s = new LeaseSource;
  return *s;
}

std::u16string tcpipKey(const std::u16string& adapter) { return u"Comm\\" + adapter + u"\\Parms\\Tcpip"; }

// Asks for the size first, then reads the data. A missing value, a failed read or another type
// gives an empty list, just as a stored empty list does.
std::vector<std::string> readMultiString(HKEY key, const char16_t* name) {
  std::vector<std::string> out;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size < 2) return out;
  std::u16string data(size / 2, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
    return out;
  if (type != REG_MULTI_SZ && type != REG_SZ) return out;
  // A list of "a" and "b" is 10 bytes, so 5 units: the loop takes "a" at 0 and "b" at 2, then
  // stops at the empty item at 4.
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find(u'\0', start);
    if (end == std::u16string::npos) end = data.size();
    if (end == start) break;
    out.push_back(plat::ToUtf8(data.substr(start, end - start)));
    if (type == REG_SZ) break;
    start = end + 1;
  }
  return out;
}

bool usable(const std::string& ip) {
  in_addr a{};
  return !ip.empty() && ip != "0.0.0.0" && inet_pton(AF_INET, ip.c_str(), &a) == 1;
}

struct Settings {
  // Stays true when the key or EnableDHCP is missing or the value is not a DWORD, so an adapter
  // without settings is treated as a DHCP one.
  bool dhcp = true;
  std::vector<std::pair<std::string, std::string>> addresses;
  std::vector<std::string> gateways;
  std::vector<std::string> dns;
};

Settings readSettings(const std::u16string& adapter) {
  Settings s;
  plat::RegWriteGroup reads;  // one read snapshot for the key and its values
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, tcpipKey(adapter).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
  DWORD v = 1, size = sizeof(v), type = 0;
  if (RegQueryValueExW(key, u"EnableDHCP", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS &&
      type == REG_DWORD)
    s.dhcp = v != 0;
  if (!s.dhcp) {
    auto ips = readMultiString(key, u"IpAddress");
    auto masks = readMultiString(key, u"Subnetmask");
    for (size_t i = 0; i < ips.size(); ++i)
      if (usable(ips[i])) s.addresses.emplace_back(ips[i], i < masks.size() ? masks[i] : "0.0.0.0");
    for (auto& g : readMultiString(key, u"DefaultGateway"))
      if (usable(g)) s.gateways.push_back(g);
    for (auto& d : readMultiString(key, u"DNS"))
      if (usable(d)) s.dns.push_back(d);
  }
  RegCloseKey(key);
  return s;
}

// Sets a multi-string value unless it holds those items already (read in the caller's write
// group, so the comparison costs no transaction of its own).
// A multi-string's bytes: each item and its terminator, then the list's terminator (two for
// an empty list).
std::u16string multiText(const std::vector<std::string>& items) {
  // The items "ab" and "c" give 6 units: three for "ab" and its terminator, two for "c", one to
  // end the list.
  std::u16string data;
  for (const auto& i : items) {
    data += plat::ToUtf16(i);
    data.push_back(u'\0');
  }
  data.push_back(u'\0');
  if (items.empty()) data.push_back(u'\0');
  return data;
}

// Writes what a lease gave into the adapter's TCP/IP key, as the DHCP client does: one
// connection-state group (what a connect records about itself needs no sync of its own), and
// only the values that differ.
void writeLeaseValues(const Iface& i) {
  // Addresses and masks go into two values in the same order; the position is what ties a mask to
  // its address.
  std::vector<std::string> ips, masks;
  for (const auto& [ip, mask] : i.addresses) {
    ips.push_back(ip);
    masks.push_back(mask);
  }
  const std::pair<const char16_t*, std::u16string> values[] = {
      {u"DhcpIPAddress", multiText(ips)},
      {u"DhcpSubnetMask", multiText(masks)},
      {u"DhcpDefaultGateway", multiText(i.gateways)},
      {u"DhcpDNS", multiText(i.dns)},
      {u"DhcpWINS", multiText(i.wins)},
      {u"DhcpServer", multiText(i.server.empty() ? std::vector<std::string>{} : std::vector<std::string>{i.server})},
  };
  // The entries point into the strings of values, which must therefore live until
  // RegSetValuesIfChanged returns. Sizes are in bytes, terminators included.
  std::vector<plat::RegValueSet> sets;
  for (const auto& [name, data] : values)
    sets.push_back({name, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size() * 2)});
  plat::RegWriteGroup group(plat::RegRecord::ConnectionState);
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, tcpipKey(i.name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  plat::RegSetValuesIfChanged(key, sets.data(), sets.size());
  RegCloseKey(key);
  group.End();
}

// Returns no lease when no source is set, when the source has none, or when its address is not
// usable, so callers can fall back to a stored offer.
std::optional<Lease> askSource(const std::u16string& adapter, const std::vector<BYTE>& mac) {
  LeaseSource s;
  {
    // The callback is copied under the lock and called outside it, so a slow source does not block
    // SetLeaseSource, and one that calls it does not deadlock.
    std::lock_guard<std::mutex> lock(g_sourceMu);
    s = source();
  }
  if (!s) return std::nullopt;
  // The source gets a fixed 8-byte address: a 6-byte MAC is followed by two zero bytes, and a
  // longer one is cut.
  BYTE address[8] = {};
  std::copy(mac.begin(), mac.begin() + std::min<size_t>(mac.size(), 8), address);
  auto lease = s(adapter, address);
  if (lease && !usable(lease->ip)) return std::nullopt;
  return lease;
}

// Replaces all that an earlier lease set. It does not check lease.ip itself; askSource and
// OfferLease have done so before a lease gets here.
void applyLease(Iface& i, const Lease& lease) {
  i.addresses = {{lease.ip, lease.mask.empty() ? "255.255.255.0" : lease.mask}};
  i.gateways.clear();
  if (usable(lease.gateway)) i.gateways.push_back(lease.gateway);
  i.dns.clear();
  for (const auto& d : lease.dns)
    if (usable(d)) i.dns.push_back(d);
  i.wins.clear();
  // At most two WINS servers are kept, the first usable ones in the lease's order.
  for (const auto& w : lease.wins)
    if (usable(w) && i.wins.size() < 2) i.wins.push_back(w);
  // Without a usable server address the gateway is taken as the DHCP server; with neither, the
  // field stays empty.
  i.server = usable(lease.server) ? lease.server : (i.gateways.empty() ? std::string() : i.gateways[0]);
  i.obtained = DeviceSeconds();
  // Both times are in seconds of the device clock: a lease of 3600 obtained at 1000 expires at
  // 4600.
  i.expires = i.obtained + static_cast<LONG>(lease.seconds);
}

void clearLease(Iface& i) {
  i.addresses.clear();
  i.gateways.clear();
  i.dns.clear();
  i.wins.clear();
  i.server.clear();
  i.obtained = i.expires = 0;
}

InterfaceState stateOf(const Iface& i) {
  InterfaceState s;
  s.name = i.name;
  s.description = i.description;
  s.index = i.index;
  s.mac = i.mac;
  s.dhcp = i.dhcp;
  s.addresses = i.addresses;
  s.gateways = i.gateways;
  s.dns = i.dns;
  s.wins = i.wins;
  s.dhcpServer = i.server;
  s.leaseObtained = i.obtained;
  s.leaseExpires = i.expires;
  return s;
}

// Together with the process id it makes each registration's event name distinct: the first call in
// process 42 gets a name ending in ".42.1".
std::atomic<unsigned> g_notifyCounter{0};

}  // namespace
}  // namespace detail

using namespace detail;

void SetLeaseSource(LeaseSource s) {
  std::lock_guard<std::mutex> lock(g_sourceMu);
  source() = std::move(s);
}

bool OfferLease(const std::u16string& adapter, const std::string& ip, const std::string& mask,
                const std::string& gateway, const std::vector<std::string>& dns) {
  in_addr a{};
  // Mask and gateway may be empty, since applyLease copes with both, but text that is present must
  // parse. Nothing is stored when a check fails.
  if (adapter.empty() || !usable(ip) || (!mask.empty() && inet_pton(AF_INET, mask.c_str(), &a) != 1) ||
      (!gateway.empty() && inet_pton(AF_INET, gateway.c_str(), &a) != 1))
    return false;
  for (const auto& d : dns)
    if (inet_pton(AF_INET, d.c_str(), &a) != 1) return false;
  Lease lease;
  lease.ip = ip;
  lease.mask = mask;
  lease.gateway = gateway;
  lease.dns = dns;
  std::optional<Iface> taken;
  bool ok = UpdateModel([&](Model& m) {
    auto& offers = m.offers;
    // The old offer goes first, so an adapter has at most one. SameName ignores the case of ASCII
    // letters.
    offers.erase(
        std::remove_if(offers.begin(), offers.end(), [&](const Offer& o) { return SameName(o.adapter, adapter); }),
        offers.end());
    offers.push_back(Offer{adapter, lease});
    Iface* i = FindIface(m, adapter);
    // Only a DHCP interface still without an address takes the offer at once. One that has a lease
    // keeps it and can pick up the offer at a later bind or renewal.
    if (i && i->dhcp && i->addresses.empty()) {
      applyLease(*i, lease);
      taken = *i;
      SignalAddressChange(m);
    }
    return true;
  });
  // The registry is written from a copy after UpdateModel returns, so the store's lock is not held
  // meanwhile and a model that failed to store leaves no values behind.
  if (ok && taken) writeLeaseValues(*taken);
  return ok;
}

// Removes just the offer: an interface that already took the lease keeps its address. Having no
// offer to remove also counts as success.
bool WithdrawLease(const std::u16string& adapter) {
  return UpdateModel([&](Model& m) {
    auto& offers = m.offers;
    offers.erase(
        std::remove_if(offers.begin(), offers.end(), [&](const Offer& o) { return SameName(o.adapter, adapter); }),
        offers.end());
    return true;
  });
}

DWORD BindInterface(const std::u16string& adapter, const std::u16string& description, const BYTE* mac, UINT macLength) {
  if (adapter.empty() || adapter.size() > 127) return ERROR_INVALID_PARAMETER;
  // A null mac gives an empty address whatever macLength says; a longer one is cut to
  // MAX_ADAPTER_ADDRESS_LENGTH.
  std::vector<BYTE> address(mac, mac + (mac ? std::min<UINT>(macLength, MAX_ADAPTER_ADDRESS_LENGTH) : 0));
  Settings settings = readSettings(adapter);
  std::optional<Lease> lease;
  // The source is asked before UpdateModel, which holds the store's mutex and file lock during its
  // callback: a slow source would stall other processes, and one that reads the model would
  // deadlock.
  if (settings.dhcp) lease = askSource(adapter, address);
  std::optional<Iface> leased;
  bool ok = UpdateModel([&](Model& m) {
    Iface* i = FindIface(m, adapter);
    std::vector<std::pair<std::string, std::string>> before;
    if (i == nullptr) {
      Iface fresh;
      fresh.name = adapter;
      // An index is given once, at the first bind; binding again under the same name keeps it
      // while the interface is in the model.
      fresh.index = m.nextIndex++;
      m.ifaces.push_back(fresh);
      // Taken after push_back, which may move the vector's elements.
      i = &m.ifaces.back();
    } else {
      before = i->addresses;
    }
    i->description = description;
    i->mac = address;
    // The model drops interfaces whose owner process is gone, so the entry lasts no longer than
    // the process that bound it last.
    i->owner = static_cast<DWORD>(getpid());
    i->dhcp = settings.dhcp;
    clearLease(*i);
    if (!settings.dhcp) {
      i->addresses = settings.addresses;
      i->gateways = settings.gateways;
      i->dns = settings.dns;
    } else {
      // The source's answer wins; a stored offer is used only without one. With neither, the bind
      // still succeeds and the interface has no address until OfferLease or IpRenewAddress gives
      // one.
      if (!lease)
        if (const Offer* o = FindOffer(m, adapter)) lease = o->lease;
      if (lease) {
        applyLease(*i, *lease);
        leased = *i;
      }
    }
    // Compares address and mask pairs only: binding again with the same ones wakes nobody, even if
    // gateways or DNS servers differ.
    if (i->addresses != before) SignalAddressChange(m);
    return true;
  });
  if (!ok) return ERROR_WRITE_FAULT;
  if (leased) writeLeaseValues(*leased);
  return ERROR_SUCCESS;
}

DWORD UnbindInterface(const std::u16string& adapter) {
  bool found = false;
  bool ok = UpdateModel([&](Model& m) {
    Iface* i = FindIface(m, adapter);
    // Returning false makes UpdateModel store nothing yet still report success, so found tells a
    // missing adapter from a failed write.
    if (i == nullptr) return false;
    found = true;
    bool hadAddress = !i->addresses.empty();
    // Erasing invalidates i, which is why hadAddress is read before it.
    m.ifaces.erase(m.ifaces.begin() + (i - m.ifaces.data()));
    if (hadAddress) SignalAddressChange(m);
    return true;
  });
  if (!ok) return ERROR_WRITE_FAULT;
  return found ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}

std::optional<InterfaceState> GetInterface(const std::u16string& adapter) {
  Model m = ReadModel();
  Iface* i = FindIface(m, adapter);
  if (i == nullptr) return std::nullopt;
  return stateOf(*i);
}

std::vector<InterfaceState> GetInterfaces() {
  Model m = ReadModel();
  std::vector<InterfaceState> out;
  for (const auto& i : m.ifaces) out.push_back(stateOf(i));
  // Index order is the order of first binding, whatever the order in the store.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return out;
}

}  // namespace plat::iphlp

using namespace plat::iphlp;
using namespace plat::iphlp::detail;

DWORD IpReleaseAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) {
  if (AdapterInfo == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD result = ERROR_SUCCESS;
  bool ok = UpdateModel([&](Model& m) {
    Iface* i = FindIfaceByIndex(m, AdapterInfo->Index);
    if (i == nullptr) {
      result = ERROR_INVALID_PARAMETER;
      return false;
    }
    if (!i->dhcp) {
      result = ERROR_NOT_SUPPORTED;
      return false;
    }
    bool had = !i->addresses.empty();
    // Offers are left alone, so a later IpRenewAddress can take the same one again.
    clearLease(*i);
    if (had) SignalAddressChange(m);
    return true;
  });
  if (!ok) return ERROR_WRITE_FAULT;
  return result;
}

DWORD IpRenewAddress(PIP_ADAPTER_INDEX_MAP AdapterInfo) {
  if (AdapterInfo == nullptr) return ERROR_INVALID_PARAMETER;
  Model snapshot = ReadModel();
  Iface* known = FindIfaceByIndex(snapshot, AdapterInfo->Index);
  if (known == nullptr) return ERROR_INVALID_PARAMETER;
  if (!known->dhcp) return ERROR_NOT_SUPPORTED;
  // Asked on a snapshot, outside the store's lock. The interface may be unbound meanwhile, so the
  // update below looks it up again by index.
  std::optional<Lease> lease = askSource(known->name, known->mac);
  DWORD result = ERROR_SUCCESS;
  std::optional<Iface> leased;
  bool ok = UpdateModel([&](Model& m) {
    Iface* i = FindIfaceByIndex(m, AdapterInfo->Index);
    if (i == nullptr) {
      result = ERROR_INVALID_PARAMETER;
      return false;
    }
    if (!lease)
      if (const Offer* o = FindOffer(m, i->name)) lease = o->lease;
    if (!lease) {
      // No lease from either place is reported as a time-out, and the interface keeps what it had.
      result = ERROR_SEM_TIMEOUT;
      return false;
    }
    applyLease(*i, *lease);
    leased = *i;
    SignalAddressChange(m);  // the address is given again, changed or not
    return true;
  });
  if (!ok) return ERROR_WRITE_FAULT;
  if (leased) writeLeaseValues(*leased);
  return result;
}

DWORD NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped) {
  if (overlapped != nullptr) return ERROR_NOT_SUPPORTED;
  std::string name = "KvIpAddrChange." + std::to_string(getpid()) + "." + std::to_string(++g_notifyCounter);
  std::u16string wide = plat::ToUtf16(name);
  // Auto-reset and initially unset. It must exist before its name is registered, because
  // SignalAddressChange drops names it cannot open.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, wide.c_str());
  if (event == nullptr) return GetLastError();
  if (!UpdateModel([&](Model& m) {
        m.notify.push_back(name);
        return true;
      })) {
    CloseHandle(event);
    return ERROR_WRITE_FAULT;
  }
  // The caller now owns the event, which later changes set again while it stays open. Once it is
  // closed, the next change drops the registration.
  if (Handle) {
    *Handle = event;
    return NO_ERROR;
  }
  WaitForSingleObject(event, INFINITE);
  CloseHandle(event);
  return NO_ERROR;
}
