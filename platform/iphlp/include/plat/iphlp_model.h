// The device's IP model: which adapters TCP/IP is bound to, their addresses, gateways,
// DNS servers and DHCP leases, shared by every process of the device.
//
// State. The model lives in <device root>/run/iphlp.state, read and rewritten in place under an
// exclusive lock of <device root>/run/iphlp.lock, so every process sees the same model. An
// interface belongs to the process that bound it (the device host); when that process is
// gone its interfaces are gone too.
//
// Binding. When TCP/IP binds to an adapter (the NDIS user device "NDS0:", or the wrapper
// for a new adapter) its settings come from HKEY_LOCAL_MACHINE\Comm\<adapter>\Parms\Tcpip:
// EnableDHCP (REG_DWORD, 1 when missing); for a static setup IpAddress and Subnetmask
// (REG_MULTI_SZ, pairs), DefaultGateway and DNS (REG_MULTI_SZ; "0.0.0.0" and empty entries
// ignored). With DHCP the interface asks for a lease; a lease found writes DhcpIPAddress,
// DhcpSubnetMask, DhcpDefaultGateway, DhcpDNS, DhcpWINS and DhcpServer (REG_MULTI_SZ) into
// the same key, and no lease leaves the address 0.0.0.0. Binding an adapter that is bound already
// reads the settings again (a rebind).
//
// Leases. A process may set a lease source (the simulated air does, in the device host);
// otherwise, and in other processes, a standing offer made with OfferLease answers. An
// offer for a DHCP interface that holds no address is taken at once.
//
// Notification. Every change of an interface's addresses (bind with an address, unbind,
// release, renew, a lease taken from an offer) signals the events NotifyAddrChange handed
// out, in every process.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat::iphlp {

struct Lease {
  std::string ip;
  std::string mask;
  std::string gateway;           // empty: none
  std::vector<std::string> dns;  // in order of preference
  std::vector<std::string> wins;  // WINS servers, primary first (at most two are used)
  std::string server;            // the DHCP server's address (empty: the gateway)
  DWORD seconds = 86400;         // lease duration
};

// Asked for a lease for an adapter (its name and 6-byte address); nothing means no DHCP
// server answers.
using LeaseSource = std::function<std::optional<Lease>(const std::u16string& adapter, const BYTE* mac)>;

// Sets this process's lease source (an empty function removes it).
void SetLeaseSource(LeaseSource source);

// Leaves a standing offer for an adapter (replacing an earlier one); a DHCP interface of
// that adapter that holds no address takes it at once. False when the texts are not
// dotted-decimal addresses or the model cannot be written.
bool OfferLease(const std::u16string& adapter, const std::string& ip, const std::string& mask,
                const std::string& gateway, const std::vector<std::string>& dns);
// Withdraws the standing offer; what interfaces hold stays.
bool WithdrawLease(const std::u16string& adapter);

// Binds TCP/IP to an adapter (see the top of this file). Returns ERROR_SUCCESS, or
// ERROR_INVALID_PARAMETER for an empty name or a name longer than 127 characters, or
// ERROR_WRITE_FAULT when the model cannot be written.
DWORD BindInterface(const std::u16string& adapter, const std::u16string& description, const BYTE* mac, UINT macLength);
// Unbinds TCP/IP from an adapter. ERROR_NOT_FOUND when it is not bound.
DWORD UnbindInterface(const std::u16string& adapter);

// An interface as the model holds it.
struct InterfaceState {
  std::u16string name;
  std::u16string description;
  DWORD index = 0;
  std::vector<BYTE> mac;
  bool dhcp = false;
  std::vector<std::pair<std::string, std::string>> addresses;  // (ip, mask); empty: 0.0.0.0
  std::vector<std::string> gateways;
  std::vector<std::string> dns;
  std::vector<std::string> wins;
  std::string dhcpServer;
  LONG leaseObtained = 0;
  LONG leaseExpires = 0;
};
std::optional<InterfaceState> GetInterface(const std::u16string& adapter);
std::vector<InterfaceState> GetInterfaces();

}  // namespace plat::iphlp

KV_EXPORTS_END
