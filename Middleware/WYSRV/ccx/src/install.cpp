// The kit access in force, the log and trace lines, and the hooks put into the kit.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ccx_internal.h"

namespace wys::ccx {

namespace {
// Every access installed so far, the last one in force: one that is replaced stays valid
// for a hook still running on it.
std::mutex g_accessMu;
std::vector<std::unique_ptr<KitAccess>>& Accesses() {
  static auto* all = [] {
    auto* v = new std::vector<std::unique_ptr<KitAccess>>;
    v->push_back(std::make_unique<KitAccess>(KitDefaults()));
    return v;
  }();
  return *all;
}
}  // namespace

KitAccess KitDefaults() {
  KitAccess k;
  k.ccxVersion = plat::kit::PortCcxVersion;
  k.setOid = plat::kit::PortSetOid;
  k.installKey = plat::kit::PortInstallKey;
  k.reportStatus = plat::kit::PortReportStatus;
  k.request = plat::kit::PortRequest;
  k.bssid = plat::kit::PortBssid;
  k.authMode = acPortGetAuthMode;
  k.portStatus = acPortGetStatus;
  k.rogueTimeout = acCcxGetRogueApTimeout;
  k.log = plat::kit::SystemLog;
  k.trace = plat::kit::SystemTrace;
  return k;
}

void SetKitAccess(const KitAccess& access) {
  {
    std::lock_guard<std::mutex> lock(g_accessMu);
    Accesses().push_back(std::make_unique<KitAccess>(access));
  }
  ForgetPorts();
  ForgetKeys();
}

const KitAccess& Kit() {
  std::lock_guard<std::mutex> lock(g_accessMu);
  return *Accesses().back();
}

void Log(uint32_t level, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Kit().log(level, line);
}

void Trace(AC_PORT port, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Kit().trace(AC_DBG_CCX, port, line);
}

}  // namespace wys::ccx

void WysCcxInstall() {
  using namespace wys::ccx;
  plat::kit::SystemHooks hooks;
  hooks.portControl = PortControl;
  hooks.tick = PortTick;
  hooks.portEvent = PortEvent;
  hooks.cckm.derive = [](plat::kit::KeyAssociation& assoc, const uint8_t* pmk, size_t pmkLength, const uint8_t* anonce,
                         const uint8_t* snonce, std::vector<uint8_t>* ptk, size_t ptkLength) {
    return cckmStaDerivateKeys(assoc, pmk, pmkLength, assoc.aa, assoc.spa, 6, anonce, snonce, 32, ptk, ptkLength);
  };
  hooks.cckm.setKeys = cckmSetKeys;
  hooks.cckm.resetKeys = cckmResetKeys;
  hooks.cckm.processReassoc = cckmProcessReassoc;
  plat::kit::SetSystemHooks(hooks);
}

void WysCcxUninstall() {
  plat::kit::SetSystemHooks({});
  wys::ccx::ForgetPorts();
  wys::ccx::ForgetKeys();
}
