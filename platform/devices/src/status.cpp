// What a host has loaded: the host writes it as lines of tab-separated fields, clients
// read it back.
//
//   host    <role> <pid>
//   entry   <key> <dll> <name> <loaded 0|1> <order> <opens> <problem>
//   power   <state> <flags> <unattended requests>   (device host)
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "host.h"
#include "link.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "power_manager.h"

namespace plat::devices {
namespace {

// Works on its own copy and turns tabs and line ends into spaces, because those characters
// separate fields and lines in the report. A name holding "a\tb" goes out as "a b"; left alone, it
// would shift every later field of its entry by one.
std::string field(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

// Keeps empty fields, so positions stay fixed: "a\t\tb" gives "a", "", "b". An empty line gives
// one empty string, which is why the caller may read f[0] without checking the size.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return out;
    start = tab + 1;
  }
}

// Text that does not start with a number gives 0 rather than an error.
DWORD number(const std::string& s, int base = 10) { return DWORD(std::strtoul(s.c_str(), nullptr, base)); }

}  // namespace

std::string Host::StatusText() {
  std::ostringstream out;
  out << "host\t" << RoleName(role_) << "\t" << ::getpid() << "\n";
  {
    std::lock_guard<std::mutex> g(devicesLock_);
    for (auto& d : devices_) {
      out << "entry\t" << field(ToUtf8(d->key)) << "\t" << field(ToUtf8(d->dll)) << "\t" << field(ToUtf8(d->name))
          << "\t" << (d->context ? 1 : 0) << "\t" << d->order << "\t" << d->opens.load() << "\t"
          << field(d->problem) << "\n";
    }
  }
  // Not under devicesLock_: the power manager's lock comes first in the lock order.
  if (power_) out << power_->StatusLine() << "\n";
  return out.str();
}

// Clears the result first, so a failed call leaves defaults and no stale entries. Succeeds only if
// a "host" line was read; unknown or short lines are skipped, and extra fields are ignored.
bool QueryHostStatus(HostRole role, HostStatus* status) {
  *status = HostStatus{};
  wire::Request req;
  req.op = uint32_t(wire::Op::Status);
  std::string text;
  CallBuffers b;
  b.answer = &text;
  wire::Response resp;
  if (LinkFor(role).Call(req, b, &resp) != ERROR_SUCCESS || !resp.result) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto f = split(line);
    if (f[0] == "host" && f.size() >= 3) {
      status->running = true;
      status->pid = number(f[2]);
    } else if (f[0] == "entry" && f.size() >= 8) {
      // The eight fields include the tag. An entry without a problem ends in a tab, which split
      // turns into an empty eighth field.
      EntryStatus e;
      e.key = f[1];
      e.dll = f[2];
      e.name = f[3];
      e.loaded = f[4] == "1";
      e.order = number(f[5]);
      e.opens = number(f[6]);
      e.problem = f[7];
      status->entries.push_back(std::move(e));
    } else if (f[0] == "power" && f.size() >= 4) {
      status->powerState = f[1];
      // The flags are read as hexadecimal: "10" means 16.
      status->powerFlags = number(f[2], 16);
      status->unattendedRequests = number(f[3]);
    }
  }
  return status->running;
}

// Tells two failures apart: a call that did not go through gives ERROR_DEV_NOT_EXIST whatever its
// own code, while a command the host refused gives the host's error.
DWORD SendHardwareCommand(const std::string& command, std::string* answer) {
  wire::Request req;
  req.op = uint32_t(wire::Op::Hardware);
  CallBuffers b;
  b.in = command.data();
  b.inLen = uint32_t(command.size());
  b.inPresent = true;
  b.answer = answer;
  wire::Response resp;
  DWORD err = LinkFor(HostRole::Devices).Call(req, b, &resp);
  if (err != ERROR_SUCCESS) return ERROR_DEV_NOT_EXIST;
  if (resp.result) return ERROR_SUCCESS;
  // A refusal that carries error 0 must not come back as ERROR_SUCCESS.
  return resp.lastError ? resp.lastError : ERROR_INVALID_PARAMETER;
}

}  // namespace plat::devices
