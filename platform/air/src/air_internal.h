// What the air's files share inside the library: the airs alive in this process, the
// command handler of the device host, and the check of an access point's fields.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "plat/sim_air.h"

namespace plat::air::detail {

// Every SimAir registers itself while it lives.
void RegisterAir(SimAir* air);
void UnregisterAir(SimAir* air);
// Runs fn on every live air of this process; returns how many there were.
int ForEachAir(const std::function<void(SimAir&)>& fn);
// Makes the IP model ask this process's airs for leases (once per process).
void InstallLeaseSource();
// A command of the air's channel: "reload", "status", or an event (SimAir::Event).
bool HandleCommand(const std::string& command, std::string* answer);

bool CheckAccessPoint(const AccessPoint& ap, std::string* error);

// The authentication servers of a description (plat_airauth's server, one per [server]
// section) behind the access points' AuthServer interface. Update() takes a new description:
// a server whose section is unchanged keeps its state (changed passwords, the key that seals
// its PACs); a server answers EAP only while none of its access points has the "stop
// answering" fault.
class DescribedServers : public AuthServer {
 public:
  virtual void Update(const AirState& state) = 0;
  static std::shared_ptr<DescribedServers> Make(const AirState& state);
};

}  // namespace plat::air::detail
