// A test authority for a device's 802.1X server: a self-signed root, a server certificate the
// root signs, and the root's certificate revocation list, made with OpenSSL's library when a
// device is created (no outside program). Every device gets an authority of its own; the keys
// never leave the device root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::airauth {

struct TestAuthorityRequest {
  std::string organisation;  // O of both certificates
  std::string rootName;      // CN of the root
  std::string serverName;    // CN (and DNS name) of the server certificate
  int days = 3650;           // validity of both certificates and of the CRL
  int keyBits = 2048;        // RSA
};

// PEM texts (the keys unencrypted PKCS#8) and the root's DER.
struct TestAuthority {
  std::string rootPem;         // the root's certificate
  std::string crlPem;          // the root's CRL: signed by the root, revoking nothing
  std::string serverPem;       // the server's certificate, then the root's (leaf first)
  std::string serverKeyPem;    // the server certificate's private key
  std::vector<uint8_t> rootDer;
};

// Makes a new authority: fresh RSA keys, the root (CA, basic constraints critical, key usage
// for signing certificates and CRLs), the server certificate (TLS server use, the server name
// as subject alternative name), serial numbers at random, and an empty CRL. The root's key is
// used for signing only and then forgotten. False with *error naming what OpenSSL refused.
bool MakeTestAuthority(const TestAuthorityRequest& request, TestAuthority* out, std::string* error);

}  // namespace plat::airauth

KV_EXPORTS_END
