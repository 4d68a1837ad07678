// Internals of the certificate services shared by their source files.
//
// Locking: one process-wide recursive lock (Lock()) guards every store, context and key
// object of the process; the device-wide files are guarded by flock on their lock files,
// always taken after Lock().
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#define KV_WINCRYPT_NO_X509_NAME
#include "plat/wincrypt.h"

namespace plat::crypt {

using ByteVec = std::vector<BYTE>;

std::recursive_mutex& Lock();

// Fails the call: sets the last error and returns FALSE (or the value given).
template <class Code>
inline BOOL Fail(Code error) {
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

// The size protocol of the platform: with out NULL answers the size; with a buffer too
// small sets ERROR_MORE_DATA; else copies. *size becomes the size needed.
BOOL PutBytes(const void* data, DWORD length, void* out, DWORD* size);

// OpenSSL owners.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::shared_ptr<EVP_PKEY>;
inline PkeyPtr WrapKey(EVP_PKEY* key) { return PkeyPtr(key, PkeyFree{}); }

// Makes sure the providers the services need (the default and, for PKCS#12 files of older
// algorithms, the legacy one) are loaded; false when the default provider is missing.
bool LoadProviders();

std::array<BYTE, 20> Sha1(const BYTE* data, size_t length);

// The dotted text of an OpenSSL object.
std::string OidText(const ASN1_OBJECT* obj);

// An flock on a lock file (created owner-only, with its folder) for the life of the object.
class FileLock {
 public:
  FileLock(const std::filesystem::path& path, bool exclusive);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Replaces a file whole: writes a temporary owner-only file beside it, syncs it and
// renames it over the old one; the old file stays when anything fails.
bool WriteFileAtomically(const std::filesystem::path& path, const ByteVec& data);

// Reads a stored file (a store, a key container) whole, without following a link and
// without waiting: any process of the owner can put a FIFO or a folder in its place.
// Missing when there is no such entry; Failed with the last error set when the entry is
// not a regular file (ERROR_ACCESS_DENIED, as for a folder opened as a file), cannot be
// opened (ERROR_ACCESS_DENIED), is larger than kMaxStoredFile (ERROR_NOT_ENOUGH_MEMORY),
// or a read fails (ERROR_READ_FAULT).
enum class StoredRead { Read, Missing, Failed };
constexpr size_t kMaxStoredFile = 64u << 20;
StoredRead ReadStoredFile(const std::filesystem::path& path, ByteVec* out);

// ---- Key provider information, stored with a certificate ----------------------------------

struct KeyProvInfo {
  std::u16string container;
  std::optional<std::u16string> provider;
  DWORD provType = 0;
  DWORD flags = 0;
  DWORD keySpec = 0;
};
ByteVec EncodeKeyProvInfo(const KeyProvInfo& info);
std::optional<KeyProvInfo> DecodeKeyProvInfo(const ByteVec& bytes);

// ---- Certificates ---------------------------------------------------------------------------

struct StoreImpl;

// One certificate: its context (first, so a PCCERT_CONTEXT is its address), the decoded
// fields and the properties. Reference-counted: a store holds one reference for each of
// its certificates, every context handed out another.
struct CertObject {
  CERT_CONTEXT ctx{};
  std::atomic<int> refs{1};
  ByteVec der;
  X509Ptr x509;
  CERT_INFO info{};
  std::array<BYTE, 20> sha1{};
  std::map<DWORD, ByteVec> props;    // CERT_FRIENDLY_NAME_PROP_ID, CERT_KEY_PROV_INFO_PROP_ID
  std::shared_ptr<StoreImpl> store;  // the store it belongs to; none for a context of its own

  // Storage behind the blobs of info.
  ByteVec serialLe, issuer, subject, spkiParams, spkiKey;
  std::string sigOid, spkiOid;
  std::vector<std::string> extOids;
  std::vector<ByteVec> extValues;
  std::vector<CERT_EXTENSION> exts;
};

// Decodes a DER certificate; nothing with the last error set when it is not one.
CertObject* NewCert(const BYTE* der, DWORD length);
inline CertObject* Obj(PCCERT_CONTEXT ctx) { return reinterpret_cast<CertObject*>(const_cast<CERT_CONTEXT*>(ctx)); }
CertObject* AddRef(CertObject* cert);
void Release(CertObject* cert);

// ---- Stores ---------------------------------------------------------------------------------

struct StoreImpl {
  std::string systemName;          // "ROOT", "MY", "CA"; empty for a memory store
  std::vector<CertObject*> certs;  // one reference each
  bool readOnly = false;
  int handles = 1;
  // What the file was when last read (a replaced file is a new inode).
  struct Stamp {
    bool exists = false;
    uint64_t inode = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp loaded;
};

// ---- Names ----------------------------------------------------------------------------------

// The text of an encoded name in the form and flags of CertNameToStrW; nothing when the
// bytes are not a name.
std::optional<std::u16string> NameToText(const BYTE* der, DWORD length, DWORD strType);

// ---- Key containers -------------------------------------------------------------------------

// A key held by a key handle.
struct KeyImpl {
  PkeyPtr pkey;
  DWORD pair = 0;  // AT_SIGNATURE, AT_KEYEXCHANGE, or 0 for a public key alone
  bool exportable = false;
  bool publicOnly = false;
};

// The container of a context, or nothing (a verify-only context or a bad handle: the last
// error is set).
struct ProvImpl {
  std::u16string container;
  bool verifyOnly = false;
};
std::shared_ptr<ProvImpl> FindProv(HCRYPTPROV handle);

// The stored key of a container; nothing with NTE_NO_KEY when the container has none.
std::optional<KeyImpl> LoadContainerKey(const std::u16string& container, DWORD pair);
// Stores (replaces) a key of a container, creating the container when create is set.
bool StoreContainerKey(const std::u16string& container, DWORD pair, const KeyImpl& key, bool create);

// PRIVATEKEYBLOB and PUBLICKEYBLOB of a key, and back.
ByteVec KeyToBlob(EVP_PKEY* key, DWORD pair, bool withPrivate);
// Decodes a key blob; nothing with NTE_BAD_TYPE/NTE_BAD_VER/NTE_BAD_ALGID/NTE_BAD_DATA set.
std::optional<KeyImpl> BlobToKey(const BYTE* blob, DWORD length);

// A fresh random container name ("{8-4-4-4-12}" hexadecimal).
std::u16string NewContainerName();

// ---- Small DER writer and reader -------------------------------------------------------------

ByteVec DerTlv(BYTE tag, const ByteVec& content);
ByteVec DerOid(const char* dotted);  // empty when the text is not an OID
void Append(ByteVec& out, const ByteVec& more);
void Append(ByteVec& out, const BYTE* data, size_t length);

struct DerItem {
  BYTE tag = 0;
  const BYTE* start = nullptr;  // the whole element
  size_t total = 0;
  const BYTE* content = nullptr;
  size_t length = 0;
};
// Reads one element at p (at most avail bytes); nothing when malformed.
std::optional<DerItem> DerRead(const BYTE* p, size_t avail);

}  // namespace plat::crypt
