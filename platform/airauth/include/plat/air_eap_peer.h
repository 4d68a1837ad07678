// The station's side of the exchange of plat/air_eap.h: a reference peer that speaks every
// method with the credentials it is given. Each question a supplicant asks its user or its
// configuration (identity, password, certificate, server verification, PAC) is a field or
// a callback here, so a supplicant can answer them from its own requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/air_eap.h"
#include "plat/visibility.h"

namespace plat::airauth {

// TTLS inner methods, numbered as the supplicant's configuration numbers them.
enum class TtlsInner : uint8_t { Chap = 1, MsChap = 2, MsChapV2 = 3, Pap = 4, Eap = 5 };

// The server's certificate as the station sees it.
struct ServerCertInfo {
  std::vector<Bytes> chain;  // as sent, leaf first
  int status = 0;            // OpenSSL's verification result against the trusted roots (0 = valid)
  bool valid = false;        // status is 0
  std::string name;          // the leaf's common name
};

// A PAC as provisioned (or stored).
struct PacCredential {
  Bytes key;     // PAC-Key, 32 bytes
  Bytes opaque;  // PAC-Opaque
  Bytes aid;
  std::string aidInfo;
  std::string iid;
  uint64_t lifetime = 0;  // expiry, seconds of the server's clock
  uint16_t type = 1;
};

struct PeerConfig {
  uint8_t method = EAP_TYPE_PEAP;             // the outer EAP type the station offers
  uint8_t innerMethod = EAP_TYPE_MSCHAPV2;    // PEAP and FAST: MS-CHAPv2, GTC or TLS
  TtlsInner ttlsInner = TtlsInner::MsChapV2;  // TTLS (TtlsInner::Eap runs EAP-MD5 inside)
  std::string outerIdentity;                  // the identity of Response/Identity
  std::string innerIdentity;                  // inside tunnels; empty: the outer identity
  std::string password;
  // Password retries: each later MS-CHAPv2 failure that allows a retry takes the next one.
  std::vector<std::string> retryPasswords;
  // The new password when the server says the password has expired; empty: give up.
  std::string newPassword;
  std::vector<Bytes> clientChain;   // the user certificate (DER), leaf first
  Bytes clientKey;                  // its private key (PKCS#8 DER)
  std::vector<Bytes> trustedRoots;  // for ServerCertInfo::status
  // Decides whether to go on with the server; empty: go on only when the chain is valid.
  std::function<bool(const ServerCertInfo&)> verifyServer;
  std::optional<PacCredential> pac;  // EAP-FAST: use this PAC; none: provisioning
  uint8_t provisionMode = 2;         // 1 unauthenticated (chain not checked), 2 authenticated
  uint16_t requestPacType = 0;       // EAP-FAST: ask for a PAC of this type (0: only when provisioning)
  size_t fragmentSize = 1024;        // TLS-based methods: TLS bytes per EAP packet
};

enum class PeerState { Running, Success, Failure };

// Why the station thinks it failed, from what it saw.
enum class PeerFailure {
  None,
  IdentityRejected,    // EAP-Failure straight after the identity
  MethodRejected,      // the server refused the method the station asked for
  Credentials,         // EAP-Failure or an MS-CHAPv2 failure after the station's proof
  PasswordExpired,     // the server asked for a new password and the station had none
  ServerCertRejected,  // the station refused the server
  ClientCertRejected,  // the server refused the client certificate
  InvalidPac,          // the server refused the PAC
  Provisioned,         // EAP-FAST provisioned a PAC (authentication ends in EAP-Failure)
  ServerNotProven,     // the server's Finished or MS-CHAPv2 authenticator response was wrong
  Protocol,
};

class KV_EXPORT EapPeer {
 public:
  explicit EapPeer(PeerConfig config);
  ~EapPeer();
  EapPeer(const EapPeer&) = delete;
  EapPeer& operator=(const EapPeer&) = delete;

  // One packet from the access point; the answers to send back (none, one, or for LEAP's
  // challenge to the server a request).
  std::vector<Bytes> Feed(ByteView eapPacket);
  PeerState state() const { return state_; }
  PeerFailure failure() const { return failure_; }
  const Bytes& msk() const { return msk_; }
  // EAP-TLS, PEAP and TTLS: the EMSK (64 bytes) after success; empty otherwise.
  const Bytes& emsk() const { return emsk_; }
  Bytes pmk() const;
  // The PAC the server provisioned in this exchange, if any.
  const std::optional<PacCredential>& provisionedPac() const { return provisioned_; }
  // The server certificate seen in this exchange.
  const std::optional<ServerCertInfo>& serverCert() const { return serverCert_; }
  // How many MS-CHAPv2 retries the station made.
  int retries() const { return retries_; }
  // Whether the station changed its password in this exchange.
  bool passwordChanged() const { return passwordChanged_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  PeerState state_ = PeerState::Running;
  PeerFailure failure_ = PeerFailure::None;
  Bytes msk_, emsk_;
  std::optional<PacCredential> provisioned_;
  std::optional<ServerCertInfo> serverCert_;
  int retries_ = 0;
  bool passwordChanged_ = false;
};

// Checks a chain against trusted roots with OpenSSL; the leaf's common name as well.
KV_EXPORT ServerCertInfo InspectServerChain(const std::vector<Bytes>& chain, const std::vector<Bytes>& roots);

}  // namespace plat::airauth
