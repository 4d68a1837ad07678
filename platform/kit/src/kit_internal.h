// The kit's inside: the global state, ports, token records and credentials.
//
// Lock order: Kit::mu, then Port::mu, then TokenTable's lock. No lock is held while a
// caller's callback runs.
#pragma once

#include <atomic>
#include <cstdarg>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/ackit.h"
#include "plat/ackit_net.h"
#include "plat/ackit_system.h"
#include "plat/air_eap_peer.h"
#include "plat/types.h"

namespace plat::kit {

std::string ToUtf8(const std::u16string& text);
bool EqualsNoCase(const std::string& a, const std::string& b);
NetworkLayer* NdisNetworkLayer();
void Wipe(Bytes& b);
void Wipe(std::string& s);

// ---- Log and trace ----
// A log line at a level (written when the level is on and a sink is installed); never give
// it a secret.
void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(uint32_t category, const char* file, uint32_t line, uint32_t instance, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
#define KIT_TRACE(category, instance, ...) ::plat::kit::Trace(category, __FILE__, __LINE__, instance, __VA_ARGS__)

// ---- Credentials ----
enum class CredKind : uint32_t { Psk = 1, Identity, Password, Certificate, Pac };
}  // namespace plat::kit

struct AC_CREDENTIAL_TAG {
  uint32_t magic;
  plat::kit::CredKind kind;
  plat::kit::Bytes a;  // PSK, certificate chain leaf (DER), PAC-Key
  plat::kit::Bytes b;  // PAC-Opaque, the certificate's private key (PKCS#8 DER)
  std::vector<plat::kit::Bytes> chain;
  std::string text;  // identity, password
};

namespace plat::kit {

// A live credential of that kind, or null (a freed or foreign pointer is never read).
AC_CREDENTIAL_TAG* FindCredential(AC_CREDENTIAL credential, CredKind kind);
// A copy of a live credential's key bytes; false for a freed, foreign or other credential.
bool CredentialBytes(AC_CREDENTIAL credential, CredKind kind, Bytes* out);

// ---- Token requests ----
enum class TokenState { Open, Deferred, Completed, CancelNotice };

struct TokenRecord {
  AC_TOKEN_REQUEST request{};
  TokenState state = TokenState::Open;
  bool deferred = false;
  uint32_t port = 0;
  // What the kit offers the caller.
  std::string hint;  // identity hint or notification text
  uint32_t offered[2] = {0, 0};
  std::optional<plat::airauth::ServerCertInfo> serverCert;
  Bytes pacAid;
  std::optional<plat::airauth::PacCredential> pacToSave;
  // The caller's answers.
  std::optional<std::string> identity, password;
  std::vector<AC_EAP_METHOD> methods;
  std::optional<uint32_t> verdict, ttlsMethod, sessionStart;
  std::vector<uint32_t> provisionModes, pacTypes;
  bool provisionModesSet = false, pacTypesSet = false;
  std::optional<AC_CREDENTIAL_TAG> certificate, pac;
  ~TokenRecord();
};

// Opens a record in the table; its handle is generation-checked.
std::shared_ptr<TokenRecord> OpenToken(uint32_t port, uint32_t type);
// The record behind a live handle (open or deferred), or null.
std::shared_ptr<TokenRecord> FindToken(uint32_t handle);
// Forgets the record: its handle is stale from now on.
void CloseToken(const std::shared_ptr<TokenRecord>& record);
// Runs f on the record under the table's lock when the handle is live; AC_ERR_NO_ITEM
// otherwise.
int WithToken(uint32_t handle, const std::function<int(TokenRecord&)>& f);
// The port waiting for a handle's record is woken (its completion).
void WakePortOf(uint32_t port);

// ---- Ports ----
class Port;
std::shared_ptr<Port> FindPort(AC_PORT port);
// Forgets the CCX settings of a closed port (rogue timeout, IP address and its element).
void ForgetCcxPort(AC_PORT port);

// ---- Global state ----
struct KitState {
  std::mutex mu;
  bool initialized = false;
  void* context = nullptr;
  AC_EVENT_CALLBACK eventCallback = nullptr;
  NetworkLayer* network = nullptr;
  uint32_t modules = 0;
  bool ccx = false;
  std::map<AC_PORT, std::shared_ptr<Port>> ports;
  AC_PORT nextPort = 0x100;
};
KitState& Kit();

// Test and system hooks (plat/ackit_test.h, plat/ackit_system.h).
struct Faults {
  std::atomic<int> initFailures{0};
  std::atomic<ULONGLONG> adaptersHiddenUntil{0};
};
Faults& KitFaults();
const SystemHooks& Hooks();

// Certificates: the DER of the certificate a reference names, with its private key when
// asked for (PKCS#8 DER). False when the reference names none.
bool LoadCertificate(const std::string& reference, bool withKey, Bytes* der, Bytes* key);
// Whether the certificate `issuer` signed `subject` (both DER).
bool IssuedBy(const Bytes& subject, const Bytes& issuer);
// The DER of every certificate of the device's "ROOT" store as it is now (the store stays
// open until CloseTrustedRoots, which acShutdown calls).
std::vector<Bytes> TrustedRoots();
void CloseTrustedRoots();

}  // namespace plat::kit
