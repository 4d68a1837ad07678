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
// Callers hold g_accessMu. The list starts with the defaults, so there is always a last entry, and
// each access has its own allocation, so references to it survive growth of the vector.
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
  // Lambdas rather than function pointers: a std::function of a function pointer type
  // would give the module that type's typeinfo as an export.
  KitAccess k;
  k.ccxVersion = [](AC_PORT port) { return plat::kit::PortCcxVersion(port); };
  k.setCcxVersion = [](AC_PORT port, uint32_t version) { plat::kit::SetPortCcxVersion(port, version); };
  k.setOid = [](AC_PORT port, uint32_t oid, const std::vector<uint8_t>& data) {
    return plat::kit::PortSetOid(port, oid, data);
  };
  k.queryOid = [](AC_PORT port, uint32_t oid, std::vector<uint8_t>* answer, uint32_t capacity) {
    return plat::kit::PortQueryOid(port, oid, answer, capacity);
  };
  k.installKey = [](AC_PORT port, bool pairwise, uint32_t keyIndex, const uint8_t* aa, const uint8_t* key,
                    size_t length, const uint8_t* rsc, size_t rscLength) {
    return plat::kit::PortInstallKey(port, pairwise, keyIndex, aa, key, length, rsc, rscLength);
  };
  k.reportStatus = [](AC_PORT port, uint32_t status) { return plat::kit::PortReportStatus(port, status); };
  k.request = [](AC_PORT port, uint32_t type, uint32_t word2, uint32_t word4, uint32_t word5) {
    return plat::kit::PortRequest(port, type, word2, word4, word5);
  };
  k.bssid = [](AC_PORT port, uint8_t bssid[6]) { return plat::kit::PortBssid(port, bssid); };
  k.authMode = [](AC_PORT port, uint32_t* mode) { return acPortGetAuthMode(port, mode); };
  k.portStatus = [](AC_PORT port, uint32_t* status) { return acPortGetStatus(port, status); };
  k.rogueTimeout = [](AC_PORT port, uint32_t* seconds) { return acCcxGetRogueApTimeout(port, seconds); };
  k.log = [](uint32_t level, const char* text) { plat::kit::SystemLog(level, text); };
  k.trace = [](uint32_t category, AC_PORT port, const char* text) { plat::kit::SystemTrace(category, port, text); };
  return k;
}

// Adds the new access and then drops port and key state, which was built up through the previous
// one.
void SetKitAccess(const KitAccess& access) {
  {
    std::lock_guard<std::mutex> lock(g_accessMu);
    Accesses().push_back(std::make_unique<KitAccess>(access));
  }
  // Called after g_accessMu is released: Trace runs under g_mu and takes g_accessMu through Kit,
  // so taking the two in the opposite order here could deadlock.
  ForgetPorts();
  ForgetKeys();
}

// The lock covers only the lookup. The reference stays valid afterwards because entries are never
// removed.
const KitAccess& Kit() {
  std::lock_guard<std::mutex> lock(g_accessMu);
  return *Accesses().back();
}

void Log(uint32_t level, const char* format, ...) {
  // Longer lines are cut to 255 characters plus the terminator.
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Kit().log(level, line);
}

// Some callers hold g_mu here, so an installed trace function must not call back into the port
// controls, events or ticks.
void Trace(AC_PORT port, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  Kit().trace(AC_DBG_CCX, port, line);
}

}  // namespace wys::ccx

// Fills one hook table and hands it over in a single call, once every entry is set.
void WysCcxInstall() {
  using namespace wys::ccx;
  plat::kit::SystemHooks hooks;
  hooks.portControl = [](AC_PORT port, uint32_t code, void* data, uint32_t size) {
    return PortControl(port, code, data, size);
  };
  hooks.tick = [](AC_PORT port) { PortTick(port); };
  hooks.portEvent = [](AC_PORT port, uint32_t event) { PortEvent(port, event); };
  // Adapts the kit's shorter signature: both addresses come from the association, with lengths
  // fixed at 6 bytes for an address and 32 for a nonce.
  hooks.cckm.derive = [](plat::kit::KeyAssociation& assoc, const uint8_t* pmk, size_t pmkLength, const uint8_t* anonce,
                         const uint8_t* snonce, std::vector<uint8_t>* ptk, size_t ptkLength) {
    return cckmStaDerivateKeys(assoc, pmk, pmkLength, assoc.aa, assoc.spa, 6, anonce, snonce, 32, ptk, ptkLength);
  };
  hooks.cckm.setKeys = [](plat::kit::KeyAssociation& assoc) { return cckmSetKeys(assoc); };
  hooks.cckm.resetKeys = [](plat::kit::KeyAssociation& assoc) { cckmResetKeys(assoc); };
  hooks.cckm.processReassoc = [](plat::kit::KeyAssociation& assoc) { return cckmProcessReassoc(assoc); };
  plat::kit::SetSystemHooks(hooks);
}

// The hooks are replaced by an empty set first, so that new kit calls don't recreate the state
// being dropped. Installed accesses stay in the list, and the last one remains in force.
void WysCcxUninstall() {
  plat::kit::SetSystemHooks({});
  wys::ccx::ForgetPorts();
  wys::ccx::ForgetKeys();
}
