// The IP model's state and its store in the device root, shared by the device's processes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "plat/iphlp_model.h"

namespace plat::iphlp::detail {

struct Iface {
  std::u16string name;
  std::u16string description;
  DWORD index = 0;
  std::vector<BYTE> mac;
  DWORD owner = 0;  // process id of the binder
  bool dhcp = false;
  std::vector<std::pair<std::string, std::string>> addresses;
  std::vector<std::string> gateways;
  std::vector<std::string> dns;
  std::vector<std::string> wins;
  std::string server;
  LONG obtained = 0;
  LONG expires = 0;
};

struct Offer {
  std::u16string adapter;
  Lease lease;
};

struct Model {
  DWORD nextIndex = 2;  // index 1 stands for the loopback interface
  std::vector<Iface> ifaces;
  std::vector<Offer> offers;
  std::vector<std::string> notify;  // event names of NotifyAddrChange registrations
};

// Reads the model (interfaces of processes that are gone are left out). Without a file read or
// lock while nothing was stored since this process last read or wrote it.
Model ReadModel();
// Runs fn on the model under the exclusive lock and writes the model back when fn returns
// true and changed it; then sets the events fn signalled. False when the store cannot be
// locked, read or written.
bool UpdateModel(const std::function<bool(Model&)>& fn);

// Model helpers. Adapter names compare without regard to the case of ASCII letters.
bool SameName(const std::u16string& a, const std::u16string& b);
Iface* FindIface(Model& m, const std::u16string& name);
Iface* FindIfaceByIndex(Model& m, DWORD index);
const Offer* FindOffer(const Model& m, const std::u16string& adapter);
// Signals every registered notification event once the change fn makes is stored (call inside
// UpdateModel's fn); drops the registrations whose event is gone.
void SignalAddressChange(Model& m);
// Seconds since 1970 on the device clock.
LONG DeviceSeconds();

}  // namespace plat::iphlp::detail
