// The kit's network layer as the system code inside the kit sees it: the CCX layer (rogue
// access-point reports, CCX port controls) and the fast-roaming key scheme install their
// handlers here. Handlers run on the port's thread; none is installed by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "plat/ackit.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::kit {

// CCX port controls (data sizes are checked by the handler).
inline constexpr uint32_t kCcxSetPortEnable = 0x60000190u;
inline constexpr uint32_t kCcxGetPortEnable = 0x10000191u;
inline constexpr uint32_t kCcxSetOptions = 0x60000192u;
inline constexpr uint32_t kCcxGetOptions = 0x10000193u;
inline constexpr uint32_t kCcxSetRoamMode = 0x60000194u;
inline constexpr uint32_t kCcxSetRogueStatus = 0x60000195u;
inline constexpr uint32_t kCcxAddKrk = 0x60000196u;
inline constexpr uint32_t kCcxRemoveKrk = 0x40000197u;

// The ticks a port gives its system code each second.
inline constexpr uint32_t kPortTicksPerSecond = 5;

// Port events (SystemHooks::portEvent).
inline constexpr uint32_t kPortEventAuthStarted = 1;
inline constexpr uint32_t kPortEvent8021xStarted = 2;
inline constexpr uint32_t kPortEventNetworkDown = 3;
inline constexpr uint32_t kPortEventAuthenticated = 4;
inline constexpr uint32_t kPortEventAuthFailed = 5;
inline constexpr uint32_t kPortEventWaitingForUser = 6;
inline constexpr uint32_t kPortEventUserAnswered = 7;
// The port is attached to its adapter: the port's first work, before it looks at the link,
// and acOpenPort returns only after it (the system code reads the radio here, for example
// its CCX version).
inline constexpr uint32_t kPortEventOpened = 8;

// The CCX IP-address element (ID 149, length 10: OUI 00 40 96, type 0, the IPv4 address, two
// zero bytes) that association requests carry on a CCX port with an address.
inline constexpr uint8_t kCcxIpAddressElementId = 149;
inline constexpr size_t kCcxIpAddressElementSize = 12;

// The key state of one association, as the four-way handshake keeps it.
struct KeyAssociation {
  AC_PORT port = 0;
  uint8_t aa[6] = {};           // the access point (BSSID)
  uint8_t spa[6] = {};          // the station
  uint32_t keyManagement = 0;   // 1 802.1X, 2 PSK (WPA/RSN suites), 3 WPA-CCKM, 6 802.11i-CCKM
  uint32_t pairwiseCipher = 0;  // 2 TKIP, 4 CCMP (suite numbers)
  uint32_t groupCipher = 0;
  bool rsn = false;
  std::vector<uint8_t> kck, kek;                 // of the PTK in use
  std::vector<uint8_t> requestIes, responseIes;  // of the association request and response
  std::vector<uint8_t> stationElement;           // the WPA or RSN element the station sent
  std::vector<uint8_t> apElement;                // the access point's WPA or RSN element (its probe response or beacon)
};

// What the fast-roaming key scheme takes over on key-management types 3 and 6. Each result
// is 0 or a negative kit code.
struct CckmHooks {
  // Instead of the pairwise key expansion when message 1 is answered: the PTK (ptkLength
  // bytes) from the PMK and both nonces.
  std::function<int(KeyAssociation&, const uint8_t* pmk, size_t pmkLength, const uint8_t* anonce, const uint8_t* snonce,
                    std::vector<uint8_t>* ptk, size_t ptkLength)>
      derive;
  // When the handshake's keys are installed.
  std::function<int(KeyAssociation&)> setKeys;
  // When the association's key state ends.
  std::function<void(KeyAssociation&)> resetKeys;
  // When the port reassociates on a CCKM association: 0 when roamed (no 802.1X follows).
  std::function<int(KeyAssociation&)> processReassoc;
};

struct SystemHooks {
  // CCX port controls: (port, code, data, size). Without a handler every control answers
  // AC_ERR_NOT_SUPPORTED.
  std::function<int(AC_PORT, uint32_t, void*, uint32_t)> portControl;
  // The port tick, kPortTicksPerSecond times a second while the port is open.
  std::function<void(AC_PORT)> tick;
  // Port events the CCX layer watches: authentication started (1), 802.1X exchange started
  // (2), network down (3), authenticated (4), authentication failed (5), waiting for the
  // user (6), the user answered (7), the port opened (8; kPortEvent*).
  std::function<void(AC_PORT, uint32_t)> portEvent;
  CckmHooks cckm;
};

// A PMKID candidate the port's adapter reported: an access point of the network and whether
// it takes pre-authentication.
struct PmkidCandidate {
  uint8_t bssid[6] = {};
  bool preauthentication = false;
};

// Installs the hooks (replacing the previous ones); call before ports open.
void SetSystemHooks(const SystemHooks& hooks);

// Runs a CCX port control through the installed handler.
int PortControl(AC_PORT port, uint32_t code, void* data, uint32_t size);
// The CCX version the port's radio reports (0: none); the CCX layer records it.
uint32_t PortCcxVersion(AC_PORT port);
void SetPortCcxVersion(AC_PORT port, uint32_t version);
// Sets an OID at the port's adapter (private OIDs of the radio): 0, or AC_ERR_FAILURE
// when the adapter refused it, AC_ERR_NO_ITEM for no such port.
int PortSetOid(AC_PORT port, uint32_t oid, const std::vector<uint8_t>& data);
// Queries an OID of the port's adapter into *answer (at most capacity bytes): 0, or
// AC_ERR_FAILURE when the adapter did not answer, AC_ERR_NO_ITEM for no such port.
int PortQueryOid(AC_PORT port, uint32_t oid, std::vector<uint8_t>* answer, uint32_t capacity);
// The CCX IP-address element the port's association requests carry (acCcxSetIpAddress):
// empty without an address or on a port whose radio has no CCX. 0, or AC_ERR_NO_ITEM for no
// such port.
int PortCcxIpAddressElement(AC_PORT port, std::vector<uint8_t>* element);
// Installs a key through the adapter's key OID: pairwise (to aa) or group (key index).
int PortInstallKey(AC_PORT port, bool pairwise, uint32_t keyIndex, const uint8_t* aa, const uint8_t* key, size_t length,
                   const uint8_t* rsc, size_t rscLength);
// The PMKID candidates the port's adapter reported last (none before its first list), for
// PMK caching and pre-authentication: 0, or AC_ERR_NO_ITEM for no such port.
int PortPmkidCandidates(AC_PORT port, std::vector<PmkidCandidate>* candidates);
// A port status change the system code reports (delivered like the kit's own).
int PortReportStatus(AC_PORT port, uint32_t status);
// Asks the service through a token request (CCX_ROGUE_AP, MACHINE_IDENTITY, ...) with the
// request's words 2, 4 and 5, from the port's own thread (a hook): 0 when the service
// completed it, AC_ERR_NO_ITEM when it was canceled or the port stopped, AC_ERR_BUSY from
// any other thread.
int PortRequest(AC_PORT port, uint32_t type, uint32_t word2, uint32_t word4, uint32_t word5);
// The access point of the port's association (zero before the first link): 0, or
// AC_ERR_NO_ITEM for no such port.
int PortBssid(AC_PORT port, uint8_t bssid[6]);
// A line of the system code in the kit's log (level AC_LOG_*) or a trace record of a port
// (category AC_DBG_*), written under the same switches and sinks as the kit's own. Never
// give them a secret.
void SystemLog(uint32_t level, const char* text);
void SystemTrace(uint32_t category, AC_PORT port, const char* text);

}  // namespace plat::kit

KV_EXPORTS_END
