// The server's shared state and its conversation (identity, method choice, method).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/air_auth_server.h"

namespace plat::airauth {

struct ServerState {
  std::mutex mu;  // guards config (replaced whole, copy on write)
  std::shared_ptr<const AuthServerConfig> config;
  std::atomic<bool> answering{true};
  Bytes pacSealKey;                 // fixed for the server's life
  std::shared_ptr<void> serverKey;  // the leaf's key, parsed once (certs.h ParsedKey)
  std::shared_ptr<void> tlsContext;  // the TLS context of the chain and key, made once (tls_engine.h)

  std::shared_ptr<const AuthServerConfig> snapshot() {
    std::lock_guard lock(mu);
    return config;
  }
  // A password changed by a station: the account of that user and domain takes it.
  void ChangePassword(const Account& account, const std::string& password);
};

// What the judge of one method decides after a packet.
struct Verdict {
  enum Kind { Continue, Success, Failure } kind = Continue;
  AuthFailure failure = AuthFailure::None;
  Bytes msk;
  bool endSent = false;  // the method sent its own closing packet (LEAP)
  Bytes emsk;            // TLS-based methods
};

// The identifiers of one conversation's requests.
struct IdCounter {
  uint8_t current = 0;
  uint8_t next() { return ++current; }
};

class ServerMethod {
 public:
  virtual ~ServerMethod() = default;
  virtual EapPacket First(IdCounter& ids) = 0;
  virtual Verdict Feed(const EapPacket& in, IdCounter& ids, std::vector<EapPacket>& out) = 0;
  // Whether the station may send requests of its own now (LEAP's challenge to the server).
  virtual bool takesRequests() const { return false; }
  // The identity a tunnel's inner phase judged; empty for other methods.
  virtual std::string innerIdentity() const { return {}; }
};

// Rules an inner conversation runs under.
struct InnerRules {
  uint8_t outerType = EAP_TYPE_NONE;  // the tunnel method the account must allow
  bool onlyMsChapV2 = false;          // EAP-FAST unauthenticated provisioning
  std::string pacIdentity;            // with a PAC: the only identity accepted
  // EAP-FAST anonymous provisioning: MS-CHAPv2's server and peer challenges (16 bytes each)
  // from the tunnel's key block, after session_key_seed.
  Bytes msChapV2Challenges;
};

// Identity, then the method the server proposes (or the station's Nak chooses), then the
// method itself. Outer conversations carry every method; inner ones the EAP methods that
// run inside tunnels.
class AuthConversation {
 public:
  AuthConversation(std::shared_ptr<const AuthServerConfig> config, ServerState& server, bool inner,
                   InnerRules rules = {});
  ~AuthConversation();
  EapPacket Start();
  // in: a packet of the station. Appends the server's packets to out. A Response whose
  // identifier is not the last request's is dropped (Continue, nothing out) when `dropStale`.
  Verdict Feed(const EapPacket& in, std::vector<EapPacket>& out, bool* dropped);
  // The identity judged: the inner one when a tunnel ran an inner phase.
  std::string identity() const;

 private:
  Verdict Choose(uint8_t type, std::vector<EapPacket>& out);
  bool Eligible(uint8_t type) const;

  std::shared_ptr<const AuthServerConfig> config_;
  ServerState& server_;
  bool inner_;
  InnerRules rules_;
  IdCounter ids_;
  enum class Phase { Identity, Method, Done } phase_ = Phase::Identity;
  const Account* account_ = nullptr;
  std::unique_ptr<Account> placeholder_;  // for an identity no account has
  std::string identity_;
  uint8_t proposed_ = EAP_TYPE_NONE;
  bool nakDone_ = false;
  std::unique_ptr<ServerMethod> method_;
};

// Helpers shared by the server's files.
const Account* FindAccount(const AuthServerConfig& config, const std::string& identity);
std::string UserPart(const std::string& identity);
bool Allows(const Account& account, uint8_t eapType);
bool IEquals(std::string_view a, std::string_view b);
bool CertMatches(const Account& account, const Bytes& leaf);

// EAP-TLS, PEAPv0 and TTLS on TLS 1.2.
std::unique_ptr<ServerMethod> MakeTlsMethod(uint8_t type, std::shared_ptr<const AuthServerConfig> config,
                                            ServerState& server, const Account* outerAccount);
// EAP-FAST on TLS 1.2.
std::unique_ptr<ServerMethod> MakeFastMethod(std::shared_ptr<const AuthServerConfig> config, ServerState& server);

}  // namespace plat::airauth
