// The IP Helper queries over the model: adapter and interface lists, the address table,
// network parameters and interface rows.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "plat/device.h"
#include "plat/iphlp.h"
#include "plat/registry.h"
#include "store.h"

namespace plat::iphlp::detail {
namespace {

// Answers the IP Helper queries from a fresh read of the model, taken on each call and sorted by
// interface index. The calls that fill a variable-length buffer work out the size first: a null or
// short buffer gets the size written back with an error and is otherwise left alone, so a caller
// asks once for the size and again for the data. Nothing is kept between the two calls, so the
// second one computes its size anew. Linked lists are laid out inside the caller's own buffer,
// behind the fixed structures, and their pointers hold only while that buffer stays in place.
std::vector<Iface> sortedIfaces() {
  Model m = ReadModel();
  std::vector<Iface> v = std::move(m.ifaces);
  std::sort(v.begin(), v.end(), [](const Iface& a, const Iface& b) { return a.index < b.index; });
  return v;
}

// Cuts the text to fit and always terminates it. The room must be at least 1, since room - 1 is
// unsigned and would wrap at 0. With a room of 16, 15 characters fit whole and a 16th is dropped.
void copyText(char* dest, size_t room, const std::string& text) {
  size_t n = std::min(text.size(), room - 1);
  if (n) std::memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

void setAddr(IP_ADDR_STRING* entry, const std::string& ip, const std::string& mask) {
  copyText(entry->IpAddress.String, sizeof(entry->IpAddress.String), ip);
  copyText(entry->IpMask.String, sizeof(entry->IpMask.String), mask);
}

DWORD toNetwork(const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return 0;
  return a.s_addr;
}

std::string hostName() {
  HKEY key = nullptr;
  std::string name = "KovaneDevice";
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Ident", 0, KEY_READ, &key) != ERROR_SUCCESS) return name;
  WCHAR buffer[MAX_HOSTNAME_LEN + 1] = {};
  // The size passed in holds back the last WCHAR, so the zeroed buffer stays terminated even when
  // the stored value brings no terminator.
  DWORD size = sizeof(buffer) - sizeof(WCHAR), type = 0;
  if (RegQueryValueExW(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS &&
      type == REG_SZ && buffer[0] != 0)
    name = plat::ToUtf8(buffer);
  RegCloseKey(key);
  return name;
}

}  // namespace
}  // namespace plat::iphlp::detail

using namespace plat::iphlp::detail;

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen) {
  if (pOutBufLen == nullptr) return ERROR_INVALID_PARAMETER;
  auto ifaces = sortedIfaces();
  if (ifaces.empty()) return ERROR_NO_DATA;
  // The first address and the first gateway live inside IP_ADAPTER_INFO itself; only further ones
  // need a node of their own. An adapter with 3 addresses and 2 gateways adds 2 + 1 = 3.
  size_t extras = 0;
  for (const auto& i : ifaces) {
    if (i.addresses.size() > 1) extras += i.addresses.size() - 1;
    if (i.gateways.size() > 1) extras += i.gateways.size() - 1;
  }
  size_t need = ifaces.size() * sizeof(IP_ADAPTER_INFO) + extras * sizeof(IP_ADDR_STRING);
  if (pAdapterInfo == nullptr || *pOutBufLen < need) {
    *pOutBufLen = static_cast<ULONG>(need);
    return ERROR_BUFFER_OVERFLOW;
  }
  // The clearing also ends the lists: the last node's Next is never written below and has to be
  // null already.
  std::memset(pAdapterInfo, 0, need);
  // One cursor serves the address and gateway nodes of all adapters, so the loops below must take
  // exactly as many nodes as were counted into extras, or they would run past the size checked.
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(pAdapterInfo + ifaces.size());
  for (size_t n = 0; n < ifaces.size(); ++n) {
    const Iface& i = ifaces[n];
    IP_ADAPTER_INFO& a = pAdapterInfo[n];
    a.Next = n + 1 < ifaces.size() ? &pAdapterInfo[n + 1] : nullptr;
    a.ComboIndex = i.index;
    copyText(a.AdapterName, sizeof(a.AdapterName), plat::ToUtf8(i.name));
    copyText(a.Description, sizeof(a.Description), plat::ToUtf8(i.description));
    a.AddressLength = static_cast<UINT>(std::min<size_t>(i.mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    if (a.AddressLength) std::memcpy(a.Address, i.mac.data(), a.AddressLength);
    a.Index = i.index;
    a.Type = MIB_IF_TYPE_ETHERNET;
    a.DhcpEnabled = i.dhcp ? 1 : 0;
    if (i.addresses.empty()) {
      setAddr(&a.IpAddressList, "0.0.0.0", "0.0.0.0");
      a.CurrentIpAddress = nullptr;
    } else {
      setAddr(&a.IpAddressList, i.addresses[0].first, i.addresses[0].second);
      IP_ADDR_STRING* tail = &a.IpAddressList;
      for (size_t k = 1; k < i.addresses.size(); ++k) {
        setAddr(extra, i.addresses[k].first, i.addresses[k].second);
        tail->Next = extra;
        tail = extra++;
      }
      a.CurrentIpAddress = &a.IpAddressList;
    }
    if (!i.gateways.empty()) {
      setAddr(&a.GatewayList, i.gateways[0], "255.255.255.255");
      IP_ADDR_STRING* tail = &a.GatewayList;
      for (size_t k = 1; k < i.gateways.size(); ++k) {
        setAddr(extra, i.gateways[k], "255.255.255.255");
        tail->Next = extra;
        tail = extra++;
      }
    }
    if (!i.server.empty()) setAddr(&a.DhcpServer, i.server, "255.255.255.255");
    a.HaveWins = i.wins.empty() ? FALSE : TRUE;
    if (!i.wins.empty()) setAddr(&a.PrimaryWinsServer, i.wins[0], "255.255.255.255");
    // The structure has places for two WINS servers; further ones in the model are not reported.
    if (i.wins.size() > 1) setAddr(&a.SecondaryWinsServer, i.wins[1], "255.255.255.255");
    a.LeaseObtained = i.obtained;
    a.LeaseExpires = i.expires;
  }
  return NO_ERROR;
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO pIfTable, PULONG dwOutBufLen) {
  if (dwOutBufLen == nullptr) return ERROR_INVALID_PARAMETER;
  auto ifaces = sortedIfaces();
  if (ifaces.empty()) return ERROR_NO_DATA;
  // Counted from the offset of Adapter, because sizeof the structure would include its declared
  // array element a second time.
  size_t need = offsetof(IP_INTERFACE_INFO, Adapter) + ifaces.size() * sizeof(IP_ADAPTER_INDEX_MAP);
  if (pIfTable == nullptr || *dwOutBufLen < need) {
    *dwOutBufLen = static_cast<ULONG>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  std::memset(pIfTable, 0, need);
  pIfTable->NumAdapters = static_cast<LONG>(ifaces.size());
  for (size_t n = 0; n < ifaces.size(); ++n) {
    pIfTable->Adapter[n].Index = ifaces[n].index;
    // Counted in WCHARs; the one held back stays zero from the memset and terminates the name.
    size_t len = std::min<size_t>(ifaces[n].name.size(), MAX_ADAPTER_NAME - 1);
    if (len) std::memcpy(pIfTable->Adapter[n].Name, ifaces[n].name.data(), len * sizeof(WCHAR));
  }
  return NO_ERROR;
}

DWORD GetIpAddrTable(PMIB_IPADDRTABLE pIpAddrTable, PULONG pdwSize, BOOL bOrder) {
  if (pdwSize == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IPADDRROW> rows;
  for (const auto& i : sortedIfaces()) {
    for (const auto& [ip, mask] : i.addresses) {
      MIB_IPADDRROW r{};
      r.dwAddr = toNetwork(ip);
      r.dwIndex = i.index;
      r.dwMask = toNetwork(mask);
      r.dwBCastAddr = 1;
      r.dwReasmSize = 65535;
      r.wType = MIB_IPADDR_PRIMARY;
      rows.push_back(r);
    }
  }
  if (bOrder)
    std::sort(rows.begin(), rows.end(),
              [](const MIB_IPADDRROW& a, const MIB_IPADDRROW& b) { return ntohl(a.dwAddr) < ntohl(b.dwAddr); });
  // Room for one row is asked even when there are none, so the buffer holds a whole
  // MIB_IPADDRTABLE. An empty table is a success with zero entries, not ERROR_NO_DATA.
  size_t need = offsetof(MIB_IPADDRTABLE, table) + std::max<size_t>(rows.size(), 1) * sizeof(MIB_IPADDRROW);
  if (pIpAddrTable == nullptr || *pdwSize < need) {
    *pdwSize = static_cast<ULONG>(need);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  pIpAddrTable->dwNumEntries = static_cast<DWORD>(rows.size());
  for (size_t n = 0; n < rows.size(); ++n) pIpAddrTable->table[n] = rows[n];
  return NO_ERROR;
}

DWORD GetNetworkParams(PFIXED_INFO pFixedInfo, PULONG pOutBufLen) {
  if (pOutBufLen == nullptr) return ERROR_INVALID_PARAMETER;
  // Servers shared by several interfaces are listed once, compared as text, at their first
  // appearance. LookupHostAddress asks them in this order.
  std::vector<std::string> dns;
  for (const auto& i : sortedIfaces())
    for (const auto& d : i.dns)
      if (std::find(dns.begin(), dns.end(), d) == dns.end()) dns.push_back(d);
  size_t extras = dns.size() > 1 ? dns.size() - 1 : 0;
  size_t need = sizeof(FIXED_INFO) + extras * sizeof(IP_ADDR_STRING);
  if (pFixedInfo == nullptr || *pOutBufLen < need) {
    *pOutBufLen = static_cast<ULONG>(need);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memset(pFixedInfo, 0, need);
  copyText(pFixedInfo->HostName, sizeof(pFixedInfo->HostName), hostName());
  pFixedInfo->NodeType = 1;
  pFixedInfo->EnableDns = 1;
  // With no servers the call still succeeds, leaving an empty first entry and a null
  // CurrentDnsServer.
  if (!dns.empty()) {
    setAddr(&pFixedInfo->DnsServerList, dns[0], "");
    pFixedInfo->CurrentDnsServer = &pFixedInfo->DnsServerList;
    auto* extra = reinterpret_cast<IP_ADDR_STRING*>(pFixedInfo + 1);
    IP_ADDR_STRING* tail = &pFixedInfo->DnsServerList;
    for (size_t k = 1; k < dns.size(); ++k) {
      setAddr(extra, dns[k], "");
      tail->Next = extra;
      tail = extra++;
    }
  }
  return NO_ERROR;
}

DWORD GetIfEntry(PMIB_IFROW pIfRow) {
  if (pIfRow == nullptr) return ERROR_INVALID_PARAMETER;
  for (const auto& i : sortedIfaces()) {
    if (i.index != pIfRow->dwIndex) continue;
    // The index is the caller's input and lies in the row about to be cleared, so it is saved and
    // put back.
    DWORD index = pIfRow->dwIndex;
    std::memset(pIfRow, 0, sizeof(*pIfRow));
    pIfRow->dwIndex = index;
    size_t len = std::min<size_t>(i.name.size(), MAX_INTERFACE_NAME_LEN - 1);
    if (len) std::memcpy(pIfRow->wszName, i.name.data(), len * sizeof(WCHAR));
    pIfRow->dwType = MIB_IF_TYPE_ETHERNET;
    pIfRow->dwMtu = 1500;
    pIfRow->dwPhysAddrLen = static_cast<DWORD>(std::min<size_t>(i.mac.size(), MAXLEN_PHYSADDR));
    if (pIfRow->dwPhysAddrLen) std::memcpy(pIfRow->bPhysAddr, i.mac.data(), pIfRow->dwPhysAddrLen);
    pIfRow->dwAdminStatus = MIB_IF_ADMIN_STATUS_UP;
    pIfRow->dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
    std::string descr = plat::ToUtf8(i.description);
    // The description may fill bDescr completely, leaving no terminator; dwDescrLen is what bounds
    // it.
    pIfRow->dwDescrLen = static_cast<DWORD>(std::min<size_t>(descr.size(), MAXLEN_IFDESCR));
    if (pIfRow->dwDescrLen) std::memcpy(pIfRow->bDescr, descr.data(), pIfRow->dwDescrLen);
    return NO_ERROR;
  }
  // No interface has the index asked for; the caller's row is unchanged.
  return ERROR_INVALID_DATA;
}

DWORD GetNumberOfInterfaces(PDWORD pdwNumIf) {
  if (pdwNumIf == nullptr) return ERROR_INVALID_PARAMETER;
  *pdwNumIf = static_cast<DWORD>(sortedIfaces().size());
  return NO_ERROR;
}
