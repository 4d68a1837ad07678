// Certificates and keys on OpenSSL for both ends of the exchange.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plat/air_eap.h"

namespace plat::airauth {

// True when the chain (leaf first) verifies against the roots (and, when there are any, the
// CRLs: the leaf's issuer must have published one, and it must not list the leaf); status:
// OpenSSL's result.
bool VerifyChain(const std::vector<Bytes>& chain, const std::vector<Bytes>& roots, int* status,
                 const std::vector<Bytes>& crls = {});
std::string CommonName(ByteView certDer);
std::string SubjectText(ByteView certDer);  // RFC 2253
Bytes Thumbprint(ByteView certDer);         // SHA-1
// A private key parsed once (OpenSSL's EVP_PKEY); empty when the bytes are no key.
using ParsedKey = std::shared_ptr<void>;
ParsedKey ParsePrivateKey(ByteView pkcs8);

}  // namespace plat::airauth
