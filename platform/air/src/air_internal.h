// What the air's files share inside the library: the airs alive in this process, the
// command handler of the device host, and the check of an access point's fields.
#pragma once

#include <functional>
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

}  // namespace plat::air::detail
