// The CCX layer inside the supplicant kit: the CCX port controls that turn the service's CCX
// settings into the radio's private OIDs, the rogue access-point watch on the port tick, and
// the fast-roaming key scheme (CCKM) on key-management types 3 and 6 of the kit's four-way
// handshake. WysCcxInstall() puts all of it into the kit (plat/ackit_system.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "plat/ackit.h"
#include "plat/ackit_system.h"

namespace wys::ccx {

// ---- Records the radio takes --------------------------------------------------------------

// Rogue status codes.
inline constexpr uint32_t kRogueTimeout = 1;
inline constexpr uint32_t kRogueChallengeFromAp = 2;
inline constexpr uint32_t kRogueChallengeToAp = 3;
inline constexpr uint32_t kRogueAuthSuccess = 4;
inline constexpr uint32_t kRogueClear = 5;

#pragma pack(push, 1)
// The data of OID_TALVEX_CCX_ROGUE_STATUS.
struct RogueStatusRecord {
  uint32_t length;   // 18
  uint32_t version;  // 1
  uint32_t code;     // 1 to 5
  uint8_t address[6];
};
// The data of OID_TALVEX_CCX_REMOVE_KRK.
struct KrkRemoveRecord {
  uint32_t length;  // 16
  uint32_t zero;
  uint8_t address[6];  // FF:FF:FF:FF:FF:FF
  uint8_t pad[2];
};
// The head of OID_TALVEX_CCX_ADD_KRK's data: the key follows at 32, then 8 zero bytes.
struct KrkAddHead {
  uint32_t length;  // key length + 40
  uint32_t zero;
  uint32_t keyLength;
  uint8_t address[6];  // FF:FF:FF:FF:FF:FF
  uint8_t reserved[14];
};
// Port control 0x60000195's data.
struct RogueReport {
  uint32_t code;
  uint8_t address[6];
  uint8_t pad[2];
};
#pragma pack(pop)
static_assert(sizeof(RogueStatusRecord) == 18 && offsetof(RogueStatusRecord, code) == 8 &&
              offsetof(RogueStatusRecord, address) == 12);
static_assert(sizeof(KrkRemoveRecord) == 16 && offsetof(KrkRemoveRecord, address) == 8);
static_assert(sizeof(KrkAddHead) == 32 && offsetof(KrkAddHead, keyLength) == 8 && offsetof(KrkAddHead, address) == 12);
static_assert(sizeof(RogueReport) == 12 && offsetof(RogueReport, address) == 4);

// The KRK lengths the radio's key field takes.
inline constexpr uint32_t kKrkMinLength = 16;
inline constexpr uint32_t kKrkMaxLength = 32;

// ---- The kit as this layer reaches it ------------------------------------------------------

// Every call this layer makes into the kit; Kit() defaults to the kit's own functions and a
// test may put a recorder in its place.
struct KitAccess {
  std::function<uint32_t(AC_PORT)> ccxVersion;
  std::function<void(AC_PORT, uint32_t version)> setCcxVersion;
  std::function<int(AC_PORT, uint32_t oid, const std::vector<uint8_t>& data)> setOid;
  std::function<int(AC_PORT, uint32_t oid, std::vector<uint8_t>* answer, uint32_t capacity)> queryOid;
  std::function<int(AC_PORT, bool pairwise, uint32_t keyIndex, const uint8_t* aa, const uint8_t* key, size_t length,
                    const uint8_t* rsc, size_t rscLength)>
      installKey;
  std::function<int(AC_PORT, uint32_t status)> reportStatus;
  std::function<int(AC_PORT, uint32_t type, uint32_t word2, uint32_t word4, uint32_t word5)> request;
  std::function<int(AC_PORT, uint8_t bssid[6])> bssid;
  std::function<int(AC_PORT, uint32_t* mode)> authMode;
  std::function<int(AC_PORT, uint32_t* status)> portStatus;
  std::function<int(AC_PORT, uint32_t* seconds)> rogueTimeout;
  std::function<void(uint32_t level, const char* text)> log;
  std::function<void(uint32_t category, AC_PORT, const char* text)> trace;
};
KitAccess KitDefaults();
// Replaces the kit access (tests) and forgets every port's CCX and CCKM state.
void SetKitAccess(const KitAccess& access);

// ---- CCX port controls and the rogue watch (the kit's hooks) --------------------------------

// The CCX version of a port's radio, as the radio tells it: 0 when it does not answer the CCX
// vendor identifier (no CCX); 2 when it also lists the fast-roaming OIDs (fast roaming, roam
// mode, KRK add and removal) among its supported OIDs; 1 otherwise. Read when the port opens
// and recorded in the kit (SetPortCcxVersion).
uint32_t ReadRadioCcxVersion(AC_PORT port);

// A CCX port control (plat::kit::kCcx*): 0 or a negative kit code.
int PortControl(AC_PORT port, uint32_t code, void* data, uint32_t size);
// The port tick (five a second) and the port events of plat::kit::SystemHooks.
void PortTick(AC_PORT port);
void PortEvent(AC_PORT port, uint32_t event);

// ---- CCKM ------------------------------------------------------------------------------------

// Derives the base key (KRK, BTK) into a new temporary key and the first PTK (rekey number
// 1) of ptkLength bytes; 0.
int cckmStaDerivateKeys(plat::kit::KeyAssociation& assoc, const uint8_t* pmk, size_t pmkLength, const uint8_t* aa,
                        const uint8_t* spa, size_t addressLength, const uint8_t* anonce, const uint8_t* snonce,
                        size_t nonceLength, std::vector<uint8_t>* ptk, size_t ptkLength);
// The temporary base key becomes the association's and its KRK goes to the radio; -1
// without a temporary key.
int cckmSetKeys(plat::kit::KeyAssociation& assoc);
// Takes the KRK back from the radio and forgets both base keys.
void cckmResetKeys(plat::kit::KeyAssociation& assoc);
void cckmInitState(plat::kit::KeyAssociation& assoc);
// The KRK of the temporary base key while there is one (the MIC key of a reply to a key
// message without a MIC); false when there is none.
bool cckmGetTempMicKey(const plat::kit::KeyAssociation& assoc, uint8_t krk[16]);
// Checks a CCKM reassociation and installs its pairwise and group keys: 0 roamed; -1 a check
// or installation failed; -5 an unknown group cipher.
int cckmProcessReassoc(plat::kit::KeyAssociation& assoc);

// The stored base key of the port's association (KRK then BTK), all zero without one.
std::vector<uint8_t> StoredBaseKey(AC_PORT port);

}  // namespace wys::ccx

// Installs the CCX layer's hooks into the supplicant kit; the service calls it before it
// opens its port. WysCcxUninstall takes them out again (the service's stop), so the kit
// never calls into a service module that is gone.
void WysCcxInstall();
void WysCcxUninstall();
