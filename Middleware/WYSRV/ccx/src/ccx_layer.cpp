// The CCX port controls and the rogue access-point watch.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "ccx_internal.h"
#include "kvcrypto/wipe.h"
#include "plat/ndis_oids.h"
#include "wys/radio_oids.h"

namespace wys::ccx {

namespace {

// Both KRK records, add and remove, carry this address.
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Ticks before the rogue watch is armed by an authentication start.
constexpr int32_t kInitialTimeoutTicks = 25;

// The rogue watch of one port. countdown: 0 stopped, -1 handled.
struct RogueApWatch {
  bool enabled = false;
  bool retryAuth = true;
  // Counted in ticks, not seconds; an authentication start replaces it with the port's configured
  // value.
  int32_t timeout = kInitialTimeoutTicks;
  // Address read from the kit when an exchange starts; a failure or a timeout copies it into
  // candidate, and a success reports it directly.
  uint8_t current[6] = {};
  // Set together with candidate and cleared by the report that uses it, so one failure yields at
  // most one report with codes 1 to 3.
  bool candidatePending = false;
  uint8_t candidate[6] = {};
  // Set while AuthenticationFailed waits on its user request; whoever reads it under the lock also
  // clears it.
  bool waitForNewCredentials = false;
  int32_t countdown = 0;
  bool paused = false;
};

// State of one port, guarded by two locks: io covers the option states and enabled, g_mu covers
// the watch. Holders keep a shared_ptr, so a control that is still running keeps its record after
// ForgetPorts has emptied the map.
struct CcxPort {
  std::mutex io;  // one port control at a time (held while its OIDs go out)
  uint32_t enabled = 0;
  // Option states, each 1 only while its last switch to on succeeded.
  uint32_t networkEap = 0, mixedCell = 0, rogueAp = 0, fastRoam = 0;
  RogueApWatch watch;  // under g_mu
};

// Guards the port map and every watch. It is not recursive, and PortOf takes it, so it must be
// released before PortControl or Report is called.
std::mutex g_mu;
// Callers hold g_mu. The map is allocated once and never freed, so a late call during process exit
// still finds it.
std::map<AC_PORT, std::shared_ptr<CcxPort>>& Ports() {
  static auto* ports = new std::map<AC_PORT, std::shared_ptr<CcxPort>>;
  return *ports;
}

// Creates the record on first use, with all options off. The lock is dropped on return, so the
// caller can then take the record's io without holding g_mu.
std::shared_ptr<CcxPort> PortOf(AC_PORT port) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto& p = Ports()[port];
  if (!p) {
    p = std::make_shared<CcxPort>();
    Trace(port, "RogueApWatch: created");
    Trace(port, "RogueApWatch: {enabled<%s>, retryAuth<%s>, timeout<%ld>}", "false", "true",
          long(kInitialTimeoutTicks));
  }
  return p;
}

const char* YesNo(bool b) { return b ? "true" : "false"; }

// The four bytes are in host order, as the radio OIDs and the supported list are read and written
// here.
std::vector<uint8_t> U32(uint32_t v) {
  std::vector<uint8_t> d(4);
  std::memcpy(d.data(), &v, 4);
  return d;
}

int SetFlagOid(AC_PORT port, uint32_t oid, uint32_t on) { return Kit().setOid(port, oid, U32(on ? 1 : 0)); }

// The rogue status record to the radio; the kit's log tells what became of it.
int SendRogueStatus(AC_PORT port, uint32_t code, const uint8_t address[6]) {
  RogueStatusRecord r{};
  r.length = sizeof r;
  r.version = 1;
  r.code = code;
  std::memcpy(r.address, address, 6);
  std::vector<uint8_t> data(sizeof r);
  std::memcpy(data.data(), &r, sizeof r);
  int result = Kit().setOid(port, OID_TALVEX_CCX_ROGUE_STATUS, data);
  // Success uses the same words at info level with err=0, so the level and err have to be read,
  // not the text.
  Log(result ? AC_LOG_ERR : AC_LOG_INF, "Error setting rogue status, code=%d, err=%d", int(code), result);
  return result;
}

// Sends one option's OID when its requested value differs from its state; the state takes
// the new value when that worked, 0 when not.
int SwitchOption(uint32_t& state, uint32_t want, const std::function<int()>& send) {
  // No OID goes out for an unchanged option. If switching on fails, the state stays 0 and the next
  // request for 1 sends again; if switching off fails, the state is 0 as well, so a repeated
  // request for 0 sends nothing.
  if (want == state) return AC_OK;
  int result = send();
  state = result == AC_OK ? want : 0;
  return result;
}

// Tries every option even after one has failed and returns the first error. If network EAP is
// refused and mixed cell works, the caller gets the EAP error while mixedCell still holds its new
// state. Called with the port's io held.
int SetOptions(AC_PORT port, CcxPort& p, uint32_t bits, uint32_t version) {
  int first = AC_OK;
  auto keep = [&](int r) {
    if (first == AC_OK && r != AC_OK) first = r;
  };
  auto on = [&](uint32_t bit) { return (bits & bit) ? 1u : 0u; };
  keep(SwitchOption(p.networkEap, on(AC_CCX_OPTION_NETWORK_EAP),
                    [&] { return SetFlagOid(port, OID_TALVEX_CCX_NETWORK_EAP, on(AC_CCX_OPTION_NETWORK_EAP)); }));
  keep(SwitchOption(p.mixedCell, on(AC_CCX_OPTION_MIXED_CELL),
                    [&] { return SetFlagOid(port, OID_TALVEX_CCX_MIXED_CELL, on(AC_CCX_OPTION_MIXED_CELL)); }));
  // This option has no flag OID of its own: turning it on and turning it off both send a clear
  // record with a zero address, and only the stored state differs.
  keep(SwitchOption(p.rogueAp, on(AC_CCX_OPTION_ROGUE_AP),
                    [&] { return SendRogueStatus(port, kRogueClear, std::array<uint8_t, 6>{}.data()); }));
  // Logged only: the request does not fail because of this bit, and OptionBits will not return it.
  if (bits & AC_CCX_OPTION_RADIO_MEAS) Log(AC_LOG_INF, "Not setting ccx radio meas., not supported");
  // Fast roaming needs a radio of CCX version 2 or later.
  keep(SwitchOption(p.fastRoam, on(AC_CCX_OPTION_FAST_ROAM), [&] {
    // Reached only when the bit differs from the state, so a version 1 radio gets this error when
    // fast roaming is asked for, not when the bit is simply absent.
    if (version < 2) return AC_ERR_NOT_SUPPORTED;
    return SetFlagOid(port, OID_TALVEX_CCX_FAST_ROAM, on(AC_CCX_OPTION_FAST_ROAM));
  }));
  return first;
}

// Built from what the radio accepted, so the answer can hold fewer bits than the last request.
uint32_t OptionBits(const CcxPort& p) {
  return (p.networkEap ? AC_CCX_OPTION_NETWORK_EAP : 0) | (p.mixedCell ? AC_CCX_OPTION_MIXED_CELL : 0) |
         (p.rogueAp ? AC_CCX_OPTION_ROGUE_AP : 0) | (p.fastRoam ? AC_CCX_OPTION_FAST_ROAM : 0);
}

int AddKrk(AC_PORT port, const uint8_t* key, uint32_t length) {
  if (length > kKrkMaxLength) {  // more than the radio's key field holds: nothing is sent
    Log(AC_LOG_ERR, "Add KRK: len=%d %s", int(length), "FAILED");
    return AC_ERR_FAILURE;
  }
  KrkAddHead head{};
  // The record is a 32-byte head, the key, and 8 zero bytes at the end. A 16-byte key gives 56
  // bytes in all, with the key at offset 32.
  head.length = length + 40;
  head.keyLength = length;
  std::memcpy(head.address, kBroadcast, 6);
  std::vector<uint8_t> data(length + 40, 0);
  std::memcpy(data.data(), &head, sizeof head);
  std::memcpy(data.data() + sizeof head, key, length);
  int result = Kit().setOid(port, OID_TALVEX_CCX_ADD_KRK, data);
  // The buffer holds a copy of the key, so it is wiped before its memory is released, whether or
  // not the radio took the record.
  kvcrypto::SecureWipe(data.data(), data.size());
  Log(result ? AC_LOG_ERR : AC_LOG_INF, "Add KRK: len=%d %s", int(length), result ? "FAILED" : "");
  return result;
}

int RemoveKrk(AC_PORT port) {
  KrkRemoveRecord r{};
  r.length = sizeof r;
  std::memcpy(r.address, kBroadcast, 6);
  std::vector<uint8_t> data(sizeof r);
  std::memcpy(data.data(), &r, sizeof r);
  int result = Kit().setOid(port, OID_TALVEX_CCX_REMOVE_KRK, data);
  Log(result ? AC_LOG_ERR : AC_LOG_INF, "Remove KRK: %s", result ? "FAILED" : "");
  return result;
}

// Smallest buffer a control accepts. The default of 4 covers both the value passed in by a set and
// the room a get needs for its answer.
uint32_t MinimumSize(uint32_t code) {
  switch (code) {
    case plat::kit::kCcxSetRogueStatus:
      return sizeof(RogueReport);
    case plat::kit::kCcxAddKrk:
      return kKrkMinLength;
    case plat::kit::kCcxRemoveKrk:
      return 0;
    default:
      return 4;
  }
}

// Room for the radio's list of supported OIDs.
constexpr uint32_t kSupportedListCapacity = 4096;

}  // namespace

// Returns 0 when the vendor query fails or gives under 4 bytes, 1 when the supported list can't be
// read or lacks one of the four OIDs, and 2 otherwise. PortEvent stores the result in the kit,
// where PortControl reads it back.
uint32_t ReadRadioCcxVersion(AC_PORT port) {
  std::vector<uint8_t> answer;
  if (Kit().queryOid(port, OID_TALVEX_CCX_VENDOR_ID, &answer, 4) != AC_OK || answer.size() < 4) return 0;
  // The fast-roaming controls need version 2: a radio that lists all of them has it.
  if (Kit().queryOid(port, OID_GEN_SUPPORTED_LIST, &answer, kSupportedListCapacity) != AC_OK) return 1;
  auto listed = [&](uint32_t oid) {
    // Steps through whole 4-byte entries; a shorter remainder at the end is ignored.
    for (size_t at = 0; at + 4 <= answer.size(); at += 4) {
      uint32_t v;
      std::memcpy(&v, answer.data() + at, 4);
      if (v == oid) return true;
    }
    return false;
  };
  for (uint32_t oid :
       {OID_TALVEX_CCX_FAST_ROAM, OID_TALVEX_CCX_ROAM_MODE, OID_TALVEX_CCX_ADD_KRK, OID_TALVEX_CCX_REMOVE_KRK})
    if (!listed(oid)) return 1;
  return 2;
}

// Checks run in a fixed order: known code, buffer size, radio version, then the version 2
// controls. A 12-byte KRK is therefore a bad argument on a radio of any version, while a 16-byte
// one on version 1 is not supported.
int PortControl(AC_PORT port, uint32_t code, void* data, uint32_t size) {
  using namespace plat::kit;
  switch (code) {
    case kCcxSetPortEnable:
    case kCcxGetPortEnable:
    case kCcxSetOptions:
    case kCcxGetOptions:
    case kCcxSetRoamMode:
    case kCcxSetRogueStatus:
    case kCcxAddKrk:
    case kCcxRemoveKrk:
      break;
    default:
      return AC_ERR_NOT_SUPPORTED;
  }
  if (size < MinimumSize(code) || (MinimumSize(code) && !data)) return AC_ERR_BAD_ARGUMENT;
  const uint32_t version = Kit().ccxVersion(port);
  if (version == 0) return AC_ERR_NOT_SUPPORTED;
  auto p = PortOf(port);
  // Held until the OIDs have gone out, so the stored states and the radio change in the same
  // order. Controls of other ports are not held up.
  std::lock_guard<std::mutex> lock(p->io);
  uint32_t value = 0;
  if (size >= 4) std::memcpy(&value, data, 4);
  switch (code) {
    case kCcxSetPortEnable: {
      // Sent for enable and disable alike, and its result is the one returned; the flag OIDs below
      // do not affect it.
      int result = SendRogueStatus(port, kRogueClear, std::array<uint8_t, 6>{}.data());
      if (!value) {
        SetFlagOid(port, OID_TALVEX_CCX_MIXED_CELL, 0);
        SetFlagOid(port, OID_TALVEX_CCX_NETWORK_EAP, 0);
        if (version >= 2) SetFlagOid(port, OID_TALVEX_CCX_FAST_ROAM, 0);
        // With the states back at 0, a later SetOptions sends each wanted option again instead of
        // taking it as already on.
        p->networkEap = p->mixedCell = p->rogueAp = p->fastRoam = 0;
      }
      p->enabled = value ? 1 : 0;
      return result;
    }
    case kCcxGetPortEnable:
      std::memcpy(data, &p->enabled, 4);
      return AC_OK;
    case kCcxSetOptions:
      return SetOptions(port, *p, value & 0x1Fu, version);
    case kCcxGetOptions: {
      uint32_t bits = OptionBits(*p);
      std::memcpy(data, &bits, 4);
      return AC_OK;
    }
    case kCcxSetRoamMode:
      // Without fast roaming in force the mode is accepted but not sent, and it is not remembered
      // for later.
      if (version < 2 || !p->fastRoam) return AC_OK;
      return SetFlagOid(port, OID_TALVEX_CCX_ROAM_MODE, value == 1 ? 1 : 0);
    case kCcxSetRogueStatus: {
      RogueReport r;
      // Copied out because the caller's buffer need not be aligned for the struct.
      std::memcpy(&r, data, sizeof r);
      if (r.code < kRogueTimeout || r.code > kRogueClear) return AC_ERR_FAILURE;
      return SendRogueStatus(port, r.code, r.address);
    }
    case kCcxAddKrk:
      if (version < 2) return AC_ERR_NOT_SUPPORTED;
      return AddKrk(port, static_cast<const uint8_t*>(data), size);
    case kCcxRemoveKrk:
      if (version < 2) return AC_ERR_NOT_SUPPORTED;
      return RemoveKrk(port);
  }
  return AC_ERR_NOT_SUPPORTED;
}

// ---- The rogue watch ----

namespace {

const char* CodeName(uint32_t code) {
  static const char* names[] = {"?",           "TimeoutFailure", "ChallengeFromApFailure", "ChallengetoApFailure",
                                "AuthSuccess", "ClearRogues"};
  return code <= kRogueClear ? names[code] : "?";
}

// Reports a rogue status through the port control; codes 1 to 3 need a pending candidate.
// Called without g_mu.
int Report(AC_PORT port, uint32_t code) {
  RogueReport r{};
  r.code = code;
  {
    // The address is taken under the lock and the record sent after it, since PortControl needs
    // g_mu itself.
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = Ports().find(port);
    if (it == Ports().end()) return AC_ERR_FAILURE;
    RogueApWatch& w = it->second->watch;
    if (code >= kRogueTimeout && code <= kRogueChallengeToAp) {
      if (!w.candidatePending) return AC_ERR_FAILURE;
      std::memcpy(r.address, w.candidate, 6);
      // Cleared before sending, so a refused report is not repeated. A clear report leaves this
      // flag alone and carries a zero address.
      w.candidatePending = false;
    } else if (code == kRogueAuthSuccess) {
      std::memcpy(r.address, w.current, 6);
    } else if (code != kRogueClear) {
      return AC_ERR_FAILURE;
    }
  }
  Trace(port, "RogueApWatch: state<%s>", CodeName(code));
  int result = PortControl(port, plat::kit::kCcxSetRogueStatus, &r, sizeof r);
  if (result != AC_OK) Trace(port, "CCX: error setting Rogue AP status");
  return result;
}

bool PskMode(uint32_t mode) { return mode == AC_PORT_AUTH_MODE_WPA_PSK || mode == AC_PORT_AUTH_MODE_11i_PSK; }

// Arms the watch. The kit and the port control are asked first, without g_mu, and the answers are
// stored afterwards. PSK modes and radios of version 0 leave the watch disabled; if the mode can't
// be read, the port is treated as not PSK.
void ExchangeStarted(AC_PORT port) {
  bool enabled = false, supported = true;
  uint32_t mode = 0;
  if (Kit().ccxVersion(port) > 0 && !(Kit().authMode(port, &mode) == AC_OK && PskMode(mode))) {
    uint32_t bits = 0;
    if (PortControl(port, plat::kit::kCcxGetOptions, &bits, 4) == AC_OK)
      enabled = bits & AC_CCX_OPTION_ROGUE_AP;
    else
      supported = false;
  }
  uint8_t ap[6] = {};
  if (enabled) Kit().bssid(port, ap);
  std::lock_guard<std::mutex> lock(g_mu);
  RogueApWatch& w = Ports()[port]->watch;
  w.enabled = enabled;
  if (!supported) {
    Trace(port, "RogueApWatch: rogue AP is not supported");
    return;
  }
  if (!enabled) {
    Trace(port, "RogueApWatch: rogue AP is not enabled");
    return;
  }
  Trace(port, "RogueApWatch: rogue AP is enabled");
  std::memcpy(w.current, ap, 6);
  // Starts from the timeout stored by the authentication start event, or from the initial value
  // when none came before.
  w.countdown = w.timeout;
  w.paused = false;
}

// A challenge-to-AP failure is reported at once. Other failures, with retryAuth set, raise a user
// request between a start and a stop status and then send a clear. The lock is released around
// each kit call and report, so the watch is looked up again each time.
void AuthenticationFailed(AC_PORT port) {
  uint32_t status = 0;
  Kit().portStatus(port, &status);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    RogueApWatch& w = Ports()[port]->watch;
    if (!w.enabled || status == AC_PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS) return;
    std::memcpy(w.candidate, w.current, 6);
    w.candidatePending = true;
    if (status != AC_PORT_STATUS_ERR_CHALLENGE_TO_AP_FAILED) {
      Trace(port, "RogueApWatch: CCX: entering");
      if (w.retryAuth) w.waitForNewCredentials = true;
    }
  }
  if (status == AC_PORT_STATUS_ERR_CHALLENGE_TO_AP_FAILED) {
    Report(port, kRogueChallengeToAp);
    return;
  }
  bool retry, wait;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    retry = Ports()[port]->watch.retryAuth;
  }
  if (!retry) {
    Report(port, kRogueChallengeFromAp);  // dropped when no candidate is pending
    return;
  }
  Kit().reportStatus(port, AC_PORT_STATUS_POSSIBLE_ROGUE_AP_START);
  // Whether the user's next credentials are the failed ones: the service completes the
  // question without an answer, so they count as new ones.
  Kit().request(port, AC_TOKEN_CCX_ROGUE_AP, 0, 0, 0);
  const bool same = false;
  Kit().reportStatus(port, AC_PORT_STATUS_POSSIBLE_ROGUE_AP_STOP);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    RogueApWatch& w = Ports()[port]->watch;
    Trace(port, "RogueApWatch: same<%s>, retryAuth<%s>, waitForNewCredentials<%s>", YesNo(same), YesNo(w.retryAuth),
          YesNo(w.waitForNewCredentials));
    // Read and cleared in one locked step, so when two failures overlap only one of them reports.
    wait = w.waitForNewCredentials;
    w.waitForNewCredentials = false;
  }
  if (wait) Report(port, same ? kRogueChallengeFromAp : kRogueClear);
}

}  // namespace

void PortEvent(AC_PORT port, uint32_t event) {
  // Handled before PortOf, so opening a port records its version without creating a watch.
  if (event == plat::kit::kPortEventOpened) {
    const uint32_t version = ReadRadioCcxVersion(port);
    Kit().setCcxVersion(port, version);
    Trace(port, "CCX: radio CCX version %u", version);
    return;
  }
  // The cases below dereference the map entry directly, so it has to exist first.
  PortOf(port);
  switch (event) {
    case 1: {  // authentication started
      // The default that stands if the kit supplies no value.
      uint32_t seconds = 30;
      Kit().rogueTimeout(port, &seconds);
      std::lock_guard<std::mutex> lock(g_mu);
      RogueApWatch& w = Ports()[port]->watch;
      // Capped before multiplying so the tick count fits an int32_t. This sets only the length;
      // the countdown starts with event 2.
      w.timeout = int32_t(std::min<uint32_t>(seconds, 0x7FFFFFFF / plat::kit::kPortTicksPerSecond) *
                          plat::kit::kPortTicksPerSecond);
      Trace(port, "RogueApWatch: timeout<%ld>", long(w.timeout));
      return;
    }
    case 2:
      ExchangeStarted(port);
      return;
    case 3: {  // network down
      std::lock_guard<std::mutex> lock(g_mu);
      Ports()[port]->watch.countdown = 0;
      return;
    }
    case 4: {  // authenticated
      bool enabled;
      {
        std::lock_guard<std::mutex> lock(g_mu);
        RogueApWatch& w = Ports()[port]->watch;
        w.countdown = 0;
        // Copied out because Report takes g_mu.
        enabled = w.enabled;
      }
      if (enabled) Report(port, kRogueAuthSuccess);
      return;
    }
    case 5:
      AuthenticationFailed(port);
      return;
    case 6:
    case 7: {  // waiting for the user, and the user answered
      std::lock_guard<std::mutex> lock(g_mu);
      RogueApWatch& w = Ports()[port]->watch;
      w.paused = event == 6;
      Trace(port, event == 6 ? "RogueApWatch: rogue AP timer paused" : "RogueApWatch: Rogue AP timer resumed");
      return;
    }
    default:
      return;
  }
}

// Runs the countdown. With a timeout of 3 ticks the count goes 2, 1, 0 and the third tick reports.
// Stopped, handled and paused watches are left as they are, and a disabled one runs down to 0
// silently.
void PortTick(AC_PORT port) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = Ports().find(port);
    if (it == Ports().end()) return;
    RogueApWatch& w = it->second->watch;
    if (w.countdown < 1 || w.paused) return;
    if (--w.countdown != 0 || !w.enabled) return;
    Trace(port, "RogueApWatch: handled as rogue AP timeout");
    std::memcpy(w.candidate, w.current, 6);
    w.candidatePending = true;
    // Marks the timeout as handled: later ticks return early until a new exchange sets the
    // countdown again.
    w.countdown = -1;
  }
  Report(port, kRogueTimeout);
  Kit().reportStatus(port, AC_PORT_STATUS_ERR_ROGUE_AUTH_TIMEOUT);
}

// Sends nothing to the radio. The next PortOf makes a fresh record with every option at 0.
void ForgetPorts() {
  std::lock_guard<std::mutex> lock(g_mu);
  Ports().clear();
}

}  // namespace wys::ccx
