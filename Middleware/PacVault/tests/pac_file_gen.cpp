// PAC files built with OpenSSL, from the file format alone.
#include "pac_file_gen.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cm/protect.h"
#include "plat/device.h"
#include "plat/gcc_false_positive.h"

namespace pvtest {

// Builds PAC files and store requests in memory, so tests can hand the store bytes whose fields
// they chose. A PacFields value becomes nested TLVs in PacTlv, SealPacFile pads them, and
// SealPlaintext encrypts them and puts a 56-byte header in front. ResealHeader has to run after
// any other change, since its digest covers the whole file. Two helpers write and read files below
// the current device's root, and the rest fill records, descriptors and import requests.
Bytes FromText(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes Tlv(uint16_t type, const Bytes& value, bool mandatory) {
  // The top bit marks a mandatory TLV, so type 11 goes out as 0x800B, the bytes 80 0B.
  const uint16_t t = uint16_t(type | (mandatory ? 0x8000 : 0));
  Bytes out = {uint8_t(t >> 8), uint8_t(t), uint8_t(value.size() >> 8), uint8_t(value.size())};
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  out.insert(out.end(), value.begin(), value.end());
  return out;
  KV_GCC_FALSE_POSITIVE_END
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes PacInfo(const PacFields& f) {
  std::vector<Bytes> parts = {Tlv(4, f.aid, true), Tlv(5, f.iid), Tlv(7, f.aidInfo)};
  if (f.pacType) parts.push_back(Tlv(10, {uint8_t(*f.pacType >> 8), uint8_t(*f.pacType)}));
  return Concat(parts);
}

Bytes PacTlv(const PacFields& f) {
  // With the default fields the parts take 36, 104 and 76 bytes, so the whole TLV has 220 with its
  // own header.
  return Tlv(11, Concat({Tlv(1, f.pacKey, true), Tlv(2, f.opaque, true), Tlv(9, PacInfo(f), true)}), true);
}

Bytes DefaultPassword() { return FromHex("7af454f316079f747d74d268a4b6e768"); }

namespace {

Bytes Sha1(const Bytes& data, size_t length) {
  Bytes out(SHA_DIGEST_LENGTH);
  SHA1(data.data(), length, out.data());
  return out;
}

}  // namespace

void ResealHeader(Bytes* file) {
  // The digest is taken with its own field zeroed, and only the first 16 of SHA-1's 20 bytes are
  // kept.
  std::memset(file->data() + 24, 0, 16);
  const Bytes digest = Sha1(*file, file->size());
  std::memcpy(file->data() + 24, digest.data(), 16);
}

Bytes SealPlaintext(const Bytes& plaintext, size_t digestLength, const SealOptions& options) {
  const Bytes password = options.password.empty() ? DefaultPassword() : options.password;
  uint8_t mac[20];
  unsigned int macLength = 0;
  // AES-128 takes the first 16 bytes of this 20-byte HMAC as its key.
  HMAC(EVP_sha1(), password.data(), int(password.size()), reinterpret_cast<const uint8_t*>("ENC"), 3, mac, &macLength);

  Bytes body(plaintext.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int out1 = 0, out2 = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, mac, options.iv.data());
  // The caller has padded already, and some tests pass wrong padding on purpose, so OpenSSL must
  // add none; the length has to be a multiple of 16.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, body.data(), &out1, plaintext.data(), int(plaintext.size()));
  EVP_EncryptFinal_ex(ctx, body.data() + out1, &out2);
  EVP_CIPHER_CTX_free(ctx);
  body.resize(size_t(out1 + out2));

  Bytes file(56, 0);
  file[0] = options.version;
  // An explicit kind wins, which lets a test seal under its own password yet mark the file as kind
  // 1.
  file[1] = options.passwordKind ? *options.passwordKind : (options.password.empty() ? 1 : 0);
  file[2] = 0x29, file[3] = 0x04, file[4] = 0x05, file[5] = 0x00, file[6] = 0x00, file[7] = 0x01;
  std::memcpy(file.data() + 8, options.iv.data(), 16);
  const Bytes bodyDigest = Sha1(plaintext, digestLength);
  std::memcpy(file.data() + 40, bodyDigest.data(), 16);
  file.insert(file.end(), body.begin(), body.end());
  ResealHeader(&file);
  return file;
}

SealOptions UserPassword(const std::string& password) {
  SealOptions options;
  options.password = FromText(password);
  return options;
}

Bytes SealPacFile(const Bytes& body, const SealOptions& options) {
  Bytes plaintext = body;
  // A body of 220 bytes gets 4 bytes of value 4; one that is already a multiple of 16 gets a whole
  // block of 16.
  const uint8_t p = uint8_t(16 - body.size() % 16);
  plaintext.insert(plaintext.end(), p, p);
  return SealPlaintext(plaintext, body.size(), options);
}

bool WriteDeviceFile(const std::u16string& path, const Bytes& bytes) {
  std::string host = plat::ToUtf8(path);
  for (char& c : host)
    if (c == '\\') c = '/';
  // The leading slash must go: joining an absolute path would replace the device root instead of
  // extending it.
  const std::filesystem::path full = plat::DeviceRoot() / "fs" / host.substr(host[0] == '/' ? 1 : 0);
  std::error_code ec;
  std::filesystem::create_directories(full.parent_path(), ec);
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

Bytes ReadDeviceFile(const std::u16string& path) {
  std::string host = plat::ToUtf8(path);
  for (char& c : host)
    if (c == '\\') c = '/';
  std::ifstream in(plat::DeviceRoot() / "fs" / host.substr(host[0] == '/' ? 1 : 0), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PSS_PacRecord MakeRecord(const std::string& aid, const std::string& iid, uint8_t keyByte, const std::string& aidInfo) {
  PSS_PacRecord r{};
  r.dwVersion = 1;
  r.PacType = PSS_PAC_TYPE_TUNNEL;
  r.dwMarker = UCS_PLAIN_MARKER;
  std::memcpy(r.AID, aid.data(), aid.size());
  r.dwAIDlen = uint32_t(aid.size());
  std::memcpy(r.IID, iid.data(), iid.size());
  r.dwIIDlen = uint32_t(iid.size());
  std::memcpy(r.AIDInfo, aidInfo.data(), aidInfo.size());
  r.dwFriendLen = uint32_t(aidInfo.size());
  // The opaque bytes follow keyByte too, 0x11 giving 0xB1, so records with different keys also
  // differ here.
  std::memset(r.PacOpaque, 0xA0 ^ keyByte, 200);
  r.dwPACOpaqueLen = 200;
  std::memset(r.PacKey, keyByte, 32);
  r.dwPACKeyLen = 32;
  return r;
}

PSS_PacDescriptor DescriptorOf(const PSS_PacRecord& record) {
  PSS_PacDescriptor d;
  std::memcpy(&d, reinterpret_cast<const uint8_t*>(&record) + PSS_RECORD_DESCRIPTOR_OFFSET, sizeof d);
  return d;
}

PSS_ImportRequest MakeImportRequest(const std::u16string& path, const std::string& password, bool overwrite) {
  PSS_ImportRequest r{};
  // At most 1023 characters are copied, two bytes each, and the zeros from r{} end the string.
  std::memcpy(r.szPath, path.data(), std::min(path.size(), size_t(1023)) * 2);
  std::memcpy(r.szPassword, password.data(), std::min(password.size(), size_t(127)));
  r.dwOverwrite = overwrite ? 1 : 0;
  return r;
}

}  // namespace pvtest
