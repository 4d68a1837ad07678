// PAC files for the tests, built from the file format with OpenSSL's SHA-1, HMAC and AES
// (none of the store's own code), and records for the device requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cm/pss_records.h"

namespace pvtest {

using Bytes = std::vector<uint8_t>;

Bytes FromText(const std::string& text);
Bytes FromHex(const std::string& hex);

// One TLV: 16-bit type and length, big-endian, then the value.
Bytes Tlv(uint16_t type, const Bytes& value, bool mandatory = false);
Bytes Concat(const std::vector<Bytes>& parts);

// The fields of a PAC as a PAC file carries them.
struct PacFields {
  Bytes aid = FromText("kovane-aid-0001");
  Bytes iid = FromText("alice@example.net");
  Bytes aidInfo = FromText("Kovane EAP-FAST server");
  std::optional<uint16_t> pacType = 1;
  Bytes pacKey = Bytes(32, 0x5C);
  Bytes opaque = Bytes(100, 0xA7);  // the PAC-Opaque TLV's value
};

// PAC-Info with the fields' TLVs, and the PAC TLV (type 11) with PAC-Key, PAC-Opaque and
// PAC-Info inside.
Bytes PacInfo(const PacFields& f);
Bytes PacTlv(const PacFields& f);

// The default PAC-file password the store starts with.
Bytes DefaultPassword();

struct SealOptions {
  Bytes password;  // empty: the default password, password kind 1
  uint8_t version = 1;
  std::optional<uint8_t> passwordKind;  // overrides the kind the password implies
  Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
};

// Sealed under a user's password (password kind 0).
SealOptions UserPassword(const std::string& password);

// A whole PAC file around plaintext (a multiple of 16 bytes, padded already); the body
// digest covers its first digestLength bytes.
Bytes SealPlaintext(const Bytes& plaintext, size_t digestLength, const SealOptions& options);
// A whole PAC file around body, with the standard padding (p bytes of value p, 1 to 16).
Bytes SealPacFile(const Bytes& body, const SealOptions& options = {});
// Puts the SHA-1 header digest of file into it again (after a test changed its header).
void ResealHeader(Bytes* file);

// Writes bytes to a platform path of the current device (folders made as needed).
bool WriteDeviceFile(const std::u16string& path, const Bytes& bytes);
Bytes ReadDeviceFile(const std::u16string& path);

// A plain record for IOCTL_PSS_ADD_PAC.
PSS_PacRecord MakeRecord(const std::string& aid, const std::string& iid, uint8_t keyByte = 0x11,
                         const std::string& aidInfo = "Kovane server");
PSS_PacDescriptor DescriptorOf(const PSS_PacRecord& record);

// An import request for the PAC file at path.
PSS_ImportRequest MakeImportRequest(const std::u16string& path, const std::string& password = {},
                                    bool overwrite = false);

}  // namespace pvtest
