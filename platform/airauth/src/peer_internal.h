// What the station's methods share, for the methods kept in files of their own (EAP-FAST).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/air_eap_peer.h"

namespace plat::airauth {

// The configuration and what the peer reports.
struct PeerShared {
  PeerConfig cfg;
  std::optional<PacCredential> provisioned;
  std::optional<ServerCertInfo> serverCert;
  int retries = 0;
  bool passwordChanged = false;
  size_t nextRetryPassword = 0;
  std::string password;  // the one in use (changes with retries)
  Bytes emsk;            // the EMSK of a TLS-based method
  bool serverAccepted = false;  // the server's chain in serverCert was accepted
  // EAP-FAST anonymous provisioning: MS-CHAPv2's server and peer challenges (16 bytes each)
  // from the tunnel's key block.
  Bytes msChapV2Challenges;

  // Judges the server's chain (leaf first): the verdict against the trusted roots, then the
  // configured judge's; keeps the chain with the verdict in serverCert and serverAccepted.
  bool JudgeServer(const std::vector<Bytes>& chain);
};

class PeerMethod {
 public:
  virtual ~PeerMethod() = default;
  // The answers to one request (LEAP: also its own request after EAP-Success).
  virtual std::vector<EapPacket> Feed(const EapPacket& in) = 0;
  // Called for EAP-Success: whether the method accepts it, and its MSK.
  virtual bool Finish(Bytes& msk) = 0;
  virtual PeerFailure FailureKind() const { return PeerFailure::Credentials; }
};

// A tunnel's inner EAP conversation: identity, then the method (a Nak for any other).
class InnerPeer {
 public:
  virtual ~InnerPeer() = default;
  virtual std::vector<EapPacket> Feed(const EapPacket& in) = 0;
  // What a failure now would mean.
  virtual PeerFailure Classify() const = 0;
  // Whether the method has done its part, and its MSK.
  virtual bool MethodDone(Bytes& msk) = 0;
};

std::unique_ptr<InnerPeer> MakeInnerPeer(PeerShared& s, uint8_t method, std::string identity);
std::unique_ptr<PeerMethod> MakeFastPeer(PeerShared& s);

}  // namespace plat::airauth
