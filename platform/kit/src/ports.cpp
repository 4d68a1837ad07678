// The port operations: open and close, state and status, authentication settings, the
// system code's network layer (hooks, OIDs, keys) and the CCX operations.
#include <cstring>

#include "plat/ndis_80211.h"
#include "plat/ndis_oids.h"
#include "port.h"

namespace plat::kit {
namespace {

// The tables installed so far, the last one in force: a table is replaced whole and the
// old ones stay valid for handlers in flight.
std::mutex g_hooksMu;
// Begins with one default-constructed table, so back() has an element before any SetSystemHooks
// call. Each table sits behind a unique_ptr, so its address stays put when the vector grows. Call
// this only with g_hooksMu held.
std::vector<std::unique_ptr<SystemHooks>>& hookTables() {
  static std::vector<std::unique_ptr<SystemHooks>> tables = [] {
    std::vector<std::unique_ptr<SystemHooks>> t;
    t.push_back(std::make_unique<SystemHooks>());
    return t;
  }();
  return tables;
}

// The shared_ptr keeps the port alive while f runs, even if acClosePort erases it from the map
// meanwhile. The kit's lock is already released by then, so f may block or look up ports itself.
int withPort(AC_PORT port, const std::function<int(Port&)>& f) {
  auto p = FindPort(port);
  return p ? f(*p) : AC_ERR_NO_ITEM;
}

// Takes the kit's lock, so it must not be called by code that already holds it.
bool ccxOn() {
  std::lock_guard<std::mutex> lock(Kit().mu);
  return Kit().ccx;
}

}  // namespace

// The reference stays usable after the lock is released because tables are only ever added, not
// removed or changed.
const SystemHooks& Hooks() {
  std::lock_guard<std::mutex> lock(g_hooksMu);
  return *hookTables().back();
}

void SetSystemHooks(const SystemHooks& hooks) {
  std::lock_guard<std::mutex> lock(g_hooksMu);
  hookTables().push_back(std::make_unique<SystemHooks>(hooks));
}

// Returns shared ownership, or null for an unknown handle. A port that is closing is still found
// until acClosePort erases it.
std::shared_ptr<Port> FindPort(AC_PORT port) {
  std::lock_guard<std::mutex> lock(Kit().mu);
  auto it = Kit().ports.find(port);
  return it == Kit().ports.end() ? nullptr : it->second;
}

void WakePortOf(uint32_t port) {
  if (auto p = FindPort(port)) p->wake();
}

// The handler is called with neither the kit's lock nor the hooks lock held, so it can call back
// into functions here that look up the port.
int PortControl(AC_PORT port, uint32_t code, void* data, uint32_t size) {
  if (!FindPort(port)) return AC_ERR_NO_ITEM;
  auto handler = Hooks().portControl;
  return handler ? handler(port, code, data, size) : AC_ERR_NOT_SUPPORTED;
}

// The answer 0 covers both an unknown port and one whose version was never set.
uint32_t PortCcxVersion(AC_PORT port) {
  auto p = FindPort(port);
  return p ? p->ccxVersion.load() : 0;
}
void SetPortCcxVersion(AC_PORT port, uint32_t version) {
  if (auto p = FindPort(port)) p->ccxVersion = version;
}

// Zero from the binding is success; any other result is folded into AC_ERR_FAILURE. A port without
// a binding looks the same to the caller as an unknown one.
int PortSetOid(AC_PORT port, uint32_t oid, const std::vector<uint8_t>& data) {
  auto p = FindPort(port);
  if (!p || !p->binding()) return AC_ERR_NO_ITEM;
  return p->binding()->set(oid, data) == 0 ? AC_OK : AC_ERR_FAILURE;
}

int PortQueryOid(AC_PORT port, uint32_t oid, std::vector<uint8_t>* answer, uint32_t capacity) {
  auto p = FindPort(port);
  if (!p || !p->binding()) return AC_ERR_NO_ITEM;
  if (!answer) return AC_ERR_BAD_ARGUMENT;
  answer->clear();
  return p->binding()->query(oid, answer, capacity) == 0 ? AC_OK : AC_ERR_FAILURE;
}

// Builds an NDIS_802_11_KEY record with the key bytes straight after the fixed fields and sends it
// through PortSetOid.
int PortInstallKey(AC_PORT port, bool pairwise, uint32_t keyIndex, const uint8_t* aa, const uint8_t* key, size_t length,
                   const uint8_t* rsc, size_t rscLength) {
  // The limit of 8 on rscLength keeps the shift in the loop below 64 bits; a ninth byte would
  // shift by 64, which is undefined.
  if (!key || length == 0 || length > 64 || !aa || rscLength > 8) return AC_ERR_BAD_ARGUMENT;
  // Sized by the offset of KeyMaterial, not by sizeof, so that the record ends exactly with the
  // last key byte.
  Bytes record(offsetof(NDIS_802_11_KEY, KeyMaterial) + length, 0);
  NDIS_802_11_KEY k{};
  k.Length = ULONG(record.size());
  // The flags share the word with the index: pairwise index 0 with an RSC gives 0xE0000000, group
  // index 1 with an RSC gives 0x20000001.
  k.KeyIndex = keyIndex | (pairwise ? 0xC0000000u : 0) | (rsc ? 0x20000000u : 0);
  k.KeyLength = ULONG(length);
  std::memcpy(k.BSSID, aa, 6);
  uint64_t r = 0;
  // The first byte is the least significant: 01 02 becomes 0x0201. Without an rsc the value stays
  // 0 and its flag above stays clear.
  for (size_t i = 0; rsc && i < rscLength; ++i) r |= uint64_t(rsc[i]) << (8 * i);
  k.KeyRSC = r;
  std::memcpy(record.data(), &k, offsetof(NDIS_802_11_KEY, KeyMaterial));
  std::memcpy(record.data() + offsetof(NDIS_802_11_KEY, KeyMaterial), key, length);
  int result = PortSetOid(port, OID_802_11_ADD_KEY, record);
  // The record holds the plain key, so it is wiped before the vector frees its memory, whether or
  // not the adapter took it.
  Wipe(record);
  return result;
}

int PortPmkidCandidates(AC_PORT port, std::vector<PmkidCandidate>* candidates) {
  auto p = FindPort(port);
  if (!p || !candidates) return p ? AC_ERR_BAD_ARGUMENT : AC_ERR_NO_ITEM;
  // The candidate list has no lock and belongs to the port's thread, so it is copied there while
  // the caller waits.
  return p->runOnPort([&] {
    *candidates = p->pmkidCandidates();
    return AC_OK;
  });
}

int PortReportStatus(AC_PORT port, uint32_t status) {
  auto p = FindPort(port);
  if (!p) return AC_ERR_NO_ITEM;
  return p->runOnPort([&] {
    p->reportStatus(status);
    return AC_OK;
  });
}

// Calls request() directly instead of through runOnPort, so the caller is expected to be on the
// port's thread already.
int PortRequest(AC_PORT port, uint32_t type, uint32_t word2, uint32_t word4, uint32_t word5) {
  auto p = FindPort(port);
  return p ? p->request(type, word2, word4, word5) : AC_ERR_NO_ITEM;
}

int PortBssid(AC_PORT port, uint8_t bssid[6]) {
  auto p = FindPort(port);
  if (!p || !bssid) return p ? AC_ERR_BAD_ARGUMENT : AC_ERR_NO_ITEM;
  p->bssid(bssid);
  return AC_OK;
}

// The text goes in as an argument to "%s", so percent signs in it are not read as formatting.
void SystemLog(uint32_t level, const char* text) { Log(level, "%s", text ? text : ""); }
void SystemTrace(uint32_t category, AC_PORT port, const char* text) {
  Trace(category, "ccx", 0, port, "%s", text ? text : "");
}

namespace test {
int Inject(AC_PORT port, Fault fault) {
  return withPort(port, [&](Port& p) {
    p.inject(fault);
    return AC_OK;
  });
}
}  // namespace test

}  // namespace plat::kit

using namespace plat::kit;

int acOpenPort(AC_PORT* port, const char* adapterName, const AC_PORT_PARAMS* params) {
  if (!port || !adapterName || !*adapterName || !params) return AC_ERR_BAD_ARGUMENT;
  *port = 0;
  std::shared_ptr<Port> p;
  NetworkLayer* network;
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    if (!Kit().initialized) return AC_ERR_NOT_INITIALIZED;
    network = Kit().network;
    AC_PORT handle = Kit().nextPort++;
    // Handle 0 is what callers hold for no port, so a counter that wraps skips it and goes on from
    // 0x100.
    if (Kit().nextPort == 0) Kit().nextPort = 0x100;
    p = std::make_shared<Port>(handle, *params, network);
    // Listed before open() starts the thread, so work on that thread can already find the port by
    // its handle.
    Kit().ports[handle] = p;
  }
  // Runs outside the kit's lock, because FindPort on another thread needs that lock.
  if (!p->open(adapterName)) {
    std::lock_guard<std::mutex> lock(Kit().mu);
    Kit().ports.erase(p->handle());
    bool known = false;
    // open() gives no reason for failing, so the adapter list decides: a listed name, compared
    // without case, means busy, and an unlisted one means no such item.
    for (auto& a : network->adapters()) known = known || EqualsNoCase(a, adapterName);
    return known ? AC_ERR_BUSY : AC_ERR_NO_ITEM;
  }
  *port = p->handle();
  KIT_TRACE(AC_DBG_PORT, p->handle(), "port opened on %s", adapterName);
  return AC_OK;
}

int acClosePort(AC_PORT* port) {
  if (!port) return AC_ERR_BAD_ARGUMENT;
  std::shared_ptr<Port> p;
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    auto it = Kit().ports.find(*port);
    // The check and the claim happen under one lock, so of two threads closing the same port the
    // second gets AC_ERR_NO_ITEM.
    if (it == Kit().ports.end() || it->second->closeClaimed) return AC_ERR_NO_ITEM;
    p = it->second;
    p->closeClaimed = true;
  }
  // The port stays listed while it closes: its association's key state ends on its thread,
  // and the system code's last words to the adapter (the KRK taken back from the radio)
  // still find the port.
  p->close();
  {
    std::lock_guard<std::mutex> lock(Kit().mu);
    Kit().ports.erase(p->handle());
  }
  // The CCX settings live in maps keyed by handle, outside the Port, so destroying the port would
  // not remove them.
  ForgetCcxPort(p->handle());
  *port = 0;
  return AC_OK;
}

// Reads an atomic without waiting for the port's thread, so the state may have moved on when the
// caller looks at it. The three getters below work the same way.
int acPortGetState(AC_PORT port, uint32_t* state) {
  if (!state) return AC_ERR_BAD_ARGUMENT;
  return withPort(port, [&](Port& p) {
    *state = p.state();
    return AC_OK;
  });
}
int acPortGetStatus(AC_PORT port, uint32_t* status) {
  if (!status) return AC_ERR_BAD_ARGUMENT;
  return withPort(port, [&](Port& p) {
    *status = p.status();
    return AC_OK;
  });
}
int acPortGetLinkState(AC_PORT port, uint32_t* linkState) {
  if (!linkState) return AC_ERR_BAD_ARGUMENT;
  return withPort(port, [&](Port& p) {
    *linkState = p.link();
    return AC_OK;
  });
}
int acPortGetAuthMode(AC_PORT port, uint32_t* authMode) {
  if (!authMode) return AC_ERR_BAD_ARGUMENT;
  return withPort(port, [&](Port& p) {
    *authMode = p.authMode();
    return AC_OK;
  });
}

// These are also the initial values of params8021x_ in port.h; change both together.
int acGet8021xDefaults(AC_8021X_PARAMS* params) {
  if (!params) return AC_ERR_BAD_ARGUMENT;
  *params = AC_8021X_PARAMS{30, 60, 3, 0};
  return AC_OK;
}

int acPortSet8021xParams(AC_PORT port, const AC_8021X_PARAMS* params) {
  if (!params || params->authPeriod == 0 || params->sendStart > 1) return AC_ERR_BAD_ARGUMENT;
  return withPort(port, [&](Port& p) {
    p.set8021x(*params);
    return AC_OK;
  });
}

int acPortSetCredential(AC_PORT port, AC_CREDENTIAL credential) {
  Bytes psk;
  if (!CredentialBytes(credential, CredKind::Psk, &psk) || psk.size() != AC_PSK_LENGTH) return AC_ERR_BAD_ARGUMENT;
  int r = withPort(port, [&](Port& p) {
    p.setPsk(psk);
    return AC_OK;
  });
  // Wipes the local copy of the key even when the port was not found.
  Wipe(psk);
  return r;
}

// AC_OK means only that the port was found, since start() returns nothing. acPortSettle can be
// used to wait for the queued work.
int acPortStartAuth(AC_PORT port) {
  return withPort(port, [&](Port& p) {
    p.start();
    return AC_OK;
  });
}

int acPortSettle(AC_PORT port, uint32_t timeoutMs) {
  return withPort(port, [&](Port& p) { return p.settle(timeoutMs); });
}

int acPortStopAuth(AC_PORT port) {
  return withPort(port, [&](Port& p) {
    p.stop();
    return AC_OK;
  });
}

// ---- CCX ----

namespace {
// The CCX switch is tested first, so with CCX off even an unknown port yields AC_ERR_NOT_ENABLED.
int ccxControl(AC_PORT port, uint32_t code, void* data, uint32_t size) {
  if (!ccxOn()) return AC_ERR_NOT_ENABLED;
  return PortControl(port, code, data, size);
}
}  // namespace

int acCcxSetPortEnable(AC_PORT port, uint32_t on) {
  // Any nonzero value is passed on as 1. The handler gets the address of this local, so it must
  // not keep the pointer after returning.
  uint32_t value = on ? 1 : 0;
  return ccxControl(port, kCcxSetPortEnable, &value, 4);
}
int acCcxGetPortEnable(AC_PORT port, uint32_t* on) {
  if (!on) return AC_ERR_BAD_ARGUMENT;
  return ccxControl(port, kCcxGetPortEnable, on, 4);
}
int acCcxSetOptions(AC_PORT port, const uint32_t* options) {
  if (!options) return AC_ERR_BAD_ARGUMENT;
  // Only the low five bits go through: 0xFF becomes 0x1F. The caller's own variable is left alone.
  uint32_t value = *options & 0x1Fu;
  return ccxControl(port, kCcxSetOptions, &value, 4);
}
int acCcxGetOptions(AC_PORT port, uint32_t* options) {
  if (!options) return AC_ERR_BAD_ARGUMENT;
  return ccxControl(port, kCcxGetOptions, options, 4);
}

namespace {
// Guards both maps below. The kit's lock is always released before this one is taken, so the two
// are never nested; keep it so to rule out a deadlock.
std::mutex g_ccxMu;
std::map<AC_PORT, uint32_t> g_rogueTimeout;
// The address acCcxSetIpAddress gave a port and the element built from it.
struct CcxAddress {
  uint8_t address[4] = {};
  Bytes element;
};
std::map<AC_PORT, CcxAddress> g_ipAddress;
// Not stored per port: it is the answer on reading when a port has no entry in g_rogueTimeout.
constexpr uint32_t kDefaultRogueTimeout = 30;
}  // namespace

int acCcxSetRogueApTimeout(AC_PORT port, uint32_t seconds) {
  if (!ccxOn()) return AC_ERR_NOT_ENABLED;
  if (!FindPort(port)) return AC_ERR_NO_ITEM;
  std::lock_guard<std::mutex> lock(g_ccxMu);
  g_rogueTimeout[port] = seconds;
  return AC_OK;
}
int acCcxGetRogueApTimeout(AC_PORT port, uint32_t* seconds) {
  if (!seconds) return AC_ERR_BAD_ARGUMENT;
  if (!ccxOn()) return AC_ERR_NOT_ENABLED;
  if (!FindPort(port)) return AC_ERR_NO_ITEM;
  std::lock_guard<std::mutex> lock(g_ccxMu);
  auto it = g_rogueTimeout.find(port);
  *seconds = it == g_rogueTimeout.end() ? kDefaultRogueTimeout : it->second;
  return AC_OK;
}
int acCcxGetDefaultRogueApTimeout(uint32_t* seconds) {
  if (!seconds) return AC_ERR_BAD_ARGUMENT;
  if (!ccxOn()) return AC_ERR_NOT_ENABLED;
  *seconds = kDefaultRogueTimeout;
  return AC_OK;
}
int acCcxSetIpAddress(AC_PORT port, const uint8_t* address) {
  if (!address) return AC_ERR_BAD_ARGUMENT;
  if (!ccxOn()) return AC_ERR_NOT_ENABLED;
  if (!FindPort(port)) return AC_ERR_NO_ITEM;
  CcxAddress a;
  std::memcpy(a.address, address, 4);
  const bool any = a.address[0] | a.address[1] | a.address[2] | a.address[3];
  // With an address on a CCX port the element for association requests; otherwise an empty
  // one.
  if (any && PortCcxVersion(port) > 0) {
    // The bytes laid down come to 1 + 1 + 4 + 4 + 2 = 12. The length byte leaves out the id and
    // itself, so kCcxIpAddressElementSize has to match that total.
    a.element = {kCcxIpAddressElementId, uint8_t(kCcxIpAddressElementSize - 2), 0x00, 0x40, 0x96, 0x00};
    a.element.insert(a.element.end(), address, address + 4);
    a.element.insert(a.element.end(), 2, 0);
  }
  std::lock_guard<std::mutex> lock(g_ccxMu);
  g_ipAddress[port] = a;
  return AC_OK;
}
int acCcxGetIpAddress(AC_PORT port, uint8_t* address) {
  if (!address) return AC_ERR_BAD_ARGUMENT;
  if (!ccxOn()) return AC_ERR_NOT_ENABLED;
  if (!FindPort(port)) return AC_ERR_NO_ITEM;
  std::lock_guard<std::mutex> lock(g_ccxMu);
  auto it = g_ipAddress.find(port);
  static const uint8_t kNone[4] = {};
  if (it == g_ipAddress.end() || std::memcmp(it->second.address, kNone, 4) == 0) return AC_ERR_NO_ITEM;
  std::memcpy(address, it->second.address, 4);
  return AC_OK;
}

namespace plat::kit {

// Hands out a copy made under the lock. AC_OK with no bytes means there is no element to add, as
// when the address was set while the port's CCX version was 0.
int PortCcxIpAddressElement(AC_PORT port, std::vector<uint8_t>* element) {
  if (!element) return AC_ERR_BAD_ARGUMENT;
  if (!FindPort(port)) return AC_ERR_NO_ITEM;
  std::lock_guard<std::mutex> lock(g_ccxMu);
  auto it = g_ipAddress.find(port);
  *element = it == g_ipAddress.end() ? Bytes{} : it->second.element;
  return AC_OK;
}

// Erasing a missing key does nothing, so ports that never had CCX settings need no special case.
void ForgetCcxPort(AC_PORT port) {
  std::lock_guard<std::mutex> lock(g_ccxMu);
  g_rogueTimeout.erase(port);
  g_ipAddress.erase(port);
}

}  // namespace plat::kit
