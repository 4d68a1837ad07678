// The RSA key provider: key containers kept device-wide, key handles, key blobs.
//
// A container is the file <device root>/crypto/keys/<hex of the UTF-8 name>.key, replaced
// whole under an exclusive flock of the same name with ".lock". Layout (little-endian):
// "KVKC", u32 version 1, u32 key count, then per key u32 key pair, u32 flags (bit 0:
// exportable), u32 length and the key's PRIVATEKEYBLOB.
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <unordered_map>

#include "internal.h"
#include "plat/byteorder.h"
#include "plat/device.h"

namespace fs = std::filesystem;

namespace plat::crypt {

namespace {

// Read as a little-endian word, the constant matches a file that begins with the bytes K, V, K, C,
// because "K" (0x4B) is the lowest byte.
constexpr uint32_t kContainerMagic = 0x434B564Bu;  // "KVKC"
constexpr uint32_t kContainerVersion = 1;
constexpr DWORD kMinBits = 512;
// The upper limit applies to keys made by CryptGenKey. BlobToKey has its own limit of 16384 bits,
// so an imported key may be larger than a generated one.
constexpr DWORD kMaxBits = 4096;

// Handles count up from 0x1000 in steps of 4 (0x1000, 0x1004, ...), and a number is not reused
// after its entry is erased, so a stale handle is not found rather than reaching a newer object.
// The table takes no lock itself; the Crypt functions below hold Lock() around their use of it.
template <class T>
struct HandleTable {
  std::unordered_map<ULONG_PTR, std::shared_ptr<T>> map;
  ULONG_PTR next = 0x1000;
  ULONG_PTR add(std::shared_ptr<T> v) {
    ULONG_PTR h = next;
    next += 4;
    map[h] = std::move(v);
    return h;
  }
  // Returns a shared owner, so an object found here outlives the erasure of its handle for as long
  // as the caller keeps the pointer.
  std::shared_ptr<T> find(ULONG_PTR h) {
    auto it = map.find(h);
    return it == map.end() ? nullptr : it->second;
  }
};

HandleTable<ProvImpl>& provs() {
  static HandleTable<ProvImpl> t;
  return t;
}
// Provider and key handles live in separate tables that both start at 0x1000, so the same number
// can be valid in each. The function called decides which table is meant.
HandleTable<KeyImpl>& keys() {
  static HandleTable<KeyImpl> t;
  return t;
}

fs::path keyDir() { return DeviceRoot() / "crypto" / "keys"; }

// Hexadecimal makes any container name usable as a file name: a slash or dot in it cannot change
// the folder. For example "My" with ".key" gives "4d79.key". Names differing in case give
// different files.
fs::path containerFile(const std::u16string& name, const char* ext) {
  std::string utf8 = ToUtf8(name);
  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (unsigned char c : utf8) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return keyDir() / (hex + ext);
}

struct StoredKey {
  DWORD pair = 0;
  DWORD flags = 0;
  ByteVec blob;
};

// The keys of a container; nothing when the container does not exist or is damaged, and
// nothing with *unreadable set (and the last error) when its file cannot be read at all (a
// folder or FIFO in its place, an I/O error): then the caller neither creates nor
// replaces it.
std::optional<std::vector<StoredKey>> readContainer(const std::u16string& name, bool* unreadable) {
  *unreadable = false;
  ByteVec data;
  StoredRead read = ReadStoredFile(containerFile(name, ".key"), &data);
  *unreadable = read == StoredRead::Failed;
  // A missing file leaves *unreadable false, and so does damaged content further down. Callers
  // therefore treat both as "no such container" and may write a new one in its place.
  if (read != StoredRead::Read) return std::nullopt;
  // The file's bytes hold private keys: wiped when this function is done with them.
  struct Wipe {
    // A reference, not a copy, so the file's own buffer is wiped. The guard is declared after data
    // and is thus destroyed first, on each return path, while the buffer still exists.
    ByteVec& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{data};
  size_t at = 0;
  auto word = [&](uint32_t& v) {
    // at stays within data.size(), so the subtraction cannot wrap; comparing what is left also
    // avoids an overflow of at + 4.
    if (data.size() - at < 4) return false;
    v = LoadLe32(data.data() + at);
    at += 4;
    return true;
  };
  uint32_t magic = 0, version = 0, count = 0;
  // Two is the limit because a container has at most one key for each pair, AT_SIGNATURE and
  // AT_KEYEXCHANGE. StoreContainerKey keeps to it by replacing a key of the same pair.
  if (!word(magic) || !word(version) || !word(count) || magic != kContainerMagic || version != kContainerVersion ||
      count > 2)
    return std::nullopt;
  std::vector<StoredKey> out;
  for (uint32_t i = 0; i < count; ++i) {
    StoredKey k;
    uint32_t len = 0;
    // The length comes from the file, so it is compared with the bytes left before anything is
    // copied.
    if (!word(k.pair) || !word(k.flags) || !word(len) || data.size() - at < len) return std::nullopt;
    k.blob.assign(data.begin() + at, data.begin() + at + len);
    at += len;
    out.push_back(std::move(k));
  }
  return out;
}

// The caller must hold the container's exclusive lock. An empty list is valid and gives a 12-byte
// file of magic, version and count 0: a container that exists but has no key yet. On failure the
// callers choose the last error.
bool writeContainer(const std::u16string& name, const std::vector<StoredKey>& keysIn) {
  ByteVec out;
  auto word = [&](uint32_t v) {
    BYTE w[4];
    StoreLe32(w, v);
    Append(out, w, 4);
  };
  word(kContainerMagic);
  word(kContainerVersion);
  word(static_cast<uint32_t>(keysIn.size()));
  for (const StoredKey& k : keysIn) {
    word(k.pair);
    word(k.flags);
    word(static_cast<uint32_t>(k.blob.size()));
    Append(out, k.blob);
  }
  bool ok = WriteFileAtomically(containerFile(name, ".key"), out);
  // Key material passed through this buffer.
  OPENSSL_cleanse(out.data(), out.size());
  return ok;
}

// The number returned belongs to the caller, who must free it. It stays null when the key lacks
// the parameter, as a public key lacks its primes.
BIGNUM* param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  return bn;
}

}  // namespace

// Writes a 20-byte header and then the numbers in little-endian order, each padded to a fixed
// width. For 2048 bits full is 256 and half 128, so a public blob ends at 20 + 256 = 276 and a
// private one at 20 + 2 * 256 + 5 * 128 = 1172. An empty result means the key does not fit this
// layout; the last error is left to the caller.
ByteVec KeyToBlob(EVP_PKEY* key, DWORD pair, bool withPrivate) {
  const DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(key));
  // The size must divide by 16 so that half is a whole number of bytes and two halves make exactly
  // one full width.
  if (bits < kMinBits || bits % 16) return {};
  const size_t full = bits / 8, half = bits / 16;
  ByteVec blob(withPrivate ? KV_PRIVATEKEYBLOB_SIZE(bits) : KV_PUBLICKEYBLOB_SIZE(bits));
  blob[0] = withPrivate ? PRIVATEKEYBLOB : PUBLICKEYBLOB;
  blob[1] = CUR_BLOB_VERSION;
  StoreLe16(blob.data() + 2, 0);
  StoreLe32(blob.data() + 4, pair == AT_KEYEXCHANGE ? CALG_RSA_KEYX : CALG_RSA_SIGN);
  StoreLe32(blob.data() + 8, withPrivate ? KV_RSA2_MAGIC : KV_RSA1_MAGIC);
  StoreLe32(blob.data() + 12, bits);
  BIGNUM* e = param(key, OSSL_PKEY_PARAM_RSA_E);
  StoreLe32(blob.data() + 16, e && BN_num_bytes(e) <= 4 ? static_cast<uint32_t>(BN_get_word(e)) : 0);
  BN_free(e);
  struct Part {
    const char* name;
    size_t width;
  };
  // The order is part of the format: BlobToKey takes the numbers back in the same sequence, so
  // both must change together.
  const Part parts[] = {{OSSL_PKEY_PARAM_RSA_N, full},         {OSSL_PKEY_PARAM_RSA_FACTOR1, half},
                        {OSSL_PKEY_PARAM_RSA_FACTOR2, half},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, half},
                        {OSSL_PKEY_PARAM_RSA_EXPONENT2, half}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, half},
                        {OSSL_PKEY_PARAM_RSA_D, full}};
  size_t at = 20;
  for (const Part& part : parts) {
    // The first pass starts at 20 and writes the modulus; at is then 20 + full, which ends a
    // public blob before any private number is asked for.
    if (!withPrivate && at >= 20 + full) break;
    BIGNUM* bn = param(key, part.name);
    // Fails when a number needs more bytes than its width, for instance when one prime is longer
    // than half the modulus. Shorter numbers get zeros at the high end.
    bool ok = bn && BN_bn2lebinpad(bn, blob.data() + at, static_cast<int>(part.width)) >= 0;
    BN_clear_free(bn);
    if (!ok) {
      // Earlier passes may already have put private numbers into the buffer, so it is wiped before
      // it is dropped.
      OPENSSL_cleanse(blob.data(), blob.size());
      return {};
    }
    at += part.width;
  }
  return blob;
}

// Checks the header field by field, then the exact length, and only then reads numbers. The blob
// does not say whether the key is exportable; that stays false here and the caller sets it.
std::optional<KeyImpl> BlobToKey(const BYTE* blob, DWORD length) {
  auto fail = [](HRESULT e) -> std::optional<KeyImpl> {
    SetLastError(static_cast<DWORD>(e));
    return std::nullopt;
  };
  if (!blob || length < 20) return fail(NTE_BAD_DATA);
  const BYTE type = blob[0];
  if (type != PRIVATEKEYBLOB && type != PUBLICKEYBLOB) return fail(NTE_BAD_TYPE);
  if (blob[1] != CUR_BLOB_VERSION) return fail(NTE_BAD_VER);
  const uint32_t alg = LoadLe32(blob + 4);
  if (alg != CALG_RSA_SIGN && alg != CALG_RSA_KEYX) return fail(NTE_BAD_ALGID);
  const bool priv = type == PRIVATEKEYBLOB;
  const uint32_t magic = LoadLe32(blob + 8), bits = LoadLe32(blob + 12), pubexp = LoadLe32(blob + 16);
  // The range of bits is checked before the expected length is computed from it. The public
  // exponent must be odd and at least 3, such as 65537.
  if (magic != (priv ? KV_RSA2_MAGIC : KV_RSA1_MAGIC) || bits < kMinBits || bits > 16384 || bits % 16 || pubexp < 3 ||
      !(pubexp & 1))
    return fail(NTE_BAD_DATA);
  if (length != (priv ? KV_PRIVATEKEYBLOB_SIZE(bits) : KV_PUBLICKEYBLOB_SIZE(bits))) return fail(NTE_BAD_DATA);
  const size_t full = bits / 8, half = bits / 16;
  const BYTE* p = blob + 20;
  // Consumes the next little-endian number and moves p past it. It has no bounds check of its own
  // and relies on the exact length test above.
  auto take = [&](size_t width) {
    BIGNUM* bn = BN_lebin2bn(p, static_cast<int>(width), nullptr);
    p += width;
    return bn;
  };
  BIGNUM* n = take(full);
  BIGNUM* e = BN_new();
  BN_set_word(e, pubexp);
  BIGNUM *p1 = nullptr, *p2 = nullptr, *e1 = nullptr, *e2 = nullptr, *c = nullptr, *d = nullptr;
  if (priv) {
    // The comma operator runs these strictly from left to right, which the shared position p
    // depends on.
    p1 = take(half), p2 = take(half), e1 = take(half), e2 = take(half), c = take(half), d = take(full);
  }
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  // The modulus must have its top bit set: a blob declaring 2048 bits around a 2047-bit number is
  // refused.
  bool consistent = BN_num_bits(n) == static_cast<int>(bits);
  if (priv) {
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p1);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, p2);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, e1);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, e2);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, c);
    // The primes must make up the modulus.
    BN_CTX* bctx = BN_CTX_new();
    BIGNUM* prod = BN_new();
    consistent = consistent && BN_mul(prod, p1, p2, bctx) && BN_cmp(prod, n) == 0;
    BN_free(prod);
    BN_CTX_free(bctx);
  }
  // The builder refers to the pushed numbers until this call, so they may be freed only
  // afterwards.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY* key = nullptr;
  if (consistent && params) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
      EVP_PKEY_fromdata(ctx, &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
  }
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  // For a public blob the six private numbers are still null, which BN_clear_free accepts.
  for (BIGNUM* bn : {n, e, p1, p2, e1, e2, c, d}) BN_clear_free(bn);
  // Failed consistency checks, a failed parameter build and a refusal by OpenSSL all leave key
  // null and end here.
  if (!key) return fail(NTE_BAD_DATA);
  KeyImpl k;
  k.pkey = WrapKey(key);
  k.pair = alg == CALG_RSA_KEYX ? AT_KEYEXCHANGE : AT_SIGNATURE;
  k.publicOnly = !priv;
  return k;
}

// The caller should hold Lock(). The context returned stays usable even if its handle is released
// meanwhile.
std::shared_ptr<ProvImpl> FindProv(HCRYPTPROV handle) {
  auto p = provs().find(handle);
  if (!p) SetLastError(ERROR_INVALID_HANDLE);
  return p;
}

std::optional<KeyImpl> LoadContainerKey(const std::u16string& container, DWORD pair) {
  // A shared lock lets several readers in at once while keeping out a writer that holds the
  // exclusive one.
  FileLock lock(containerFile(container, ".lock"), false);
  bool unreadable = false;
  auto stored = readContainer(container, &unreadable);
  if (!stored) {
    // When the file was unreadable, ReadStoredFile has already set a more exact error, which is
    // kept.
    if (!unreadable) SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
    return std::nullopt;
  }
  for (StoredKey& k : *stored) {
    if (k.pair != pair) continue;
    auto key = BlobToKey(k.blob.data(), static_cast<DWORD>(k.blob.size()));
    OPENSSL_cleanse(k.blob.data(), k.blob.size());
    if (!key) return std::nullopt;
    // The container's record decides the pair and the exportable flag, replacing what BlobToKey
    // derived from the blob.
    key->pair = pair;
    key->exportable = k.flags & 1;
    return key;
  }
  for (StoredKey& k : *stored) OPENSSL_cleanse(k.blob.data(), k.blob.size());
  SetLastError(static_cast<DWORD>(NTE_NO_KEY));
  return std::nullopt;
}

bool StoreContainerKey(const std::u16string& container, DWORD pair, const KeyImpl& key, bool create) {
  // The exclusive lock covers reading, changing and writing. Without it two processes storing
  // different pairs could each write back the old list and lose the other's key.
  FileLock lock(containerFile(container, ".lock"), true);
  if (!lock.ok()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  bool unreadable = false;
  auto stored = readContainer(container, &unreadable);
  if (!stored) {
    if (unreadable) return false;
    if (!create) {
      SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
      return false;
    }
    stored.emplace();
  }
  // The blob is made before the list changes. A key without private numbers gives an empty blob,
  // so the call fails with NTE_BAD_KEY and the stored file stays as it was.
  StoredKey k{pair, key.exportable ? 1u : 0u, KeyToBlob(key.pkey.get(), pair, true)};
  if (k.blob.empty()) {
    SetLastError(static_cast<DWORD>(NTE_BAD_KEY));
    return false;
  }
  // Drops the key being replaced and keeps the other pair: storing an exchange key beside a
  // signature key leaves two entries, storing it again still two.
  std::erase_if(*stored, [&](const StoredKey& s) { return s.pair == pair; });
  stored->push_back(std::move(k));
  bool ok = writeContainer(container, *stored);
  for (StoredKey& s : *stored) OPENSSL_cleanse(s.blob.data(), s.blob.size());
  if (!ok) SetLastError(ERROR_WRITE_FAULT);
  return ok;
}

}  // namespace plat::crypt

using namespace plat::crypt;

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
  if (!phProv) return Fail(ERROR_INVALID_PARAMETER);
  *phProv = 0;
  if (dwProvType != PROV_RSA_FULL) return Fail(NTE_BAD_PROV_TYPE);
  if (szProvider && std::u16string_view(szProvider) != MS_DEF_PROV_W &&
      std::u16string_view(szProvider) != MS_ENHANCED_PROV_W)
    return Fail(NTE_KEYSET_NOT_DEF);
  // CRYPT_MACHINE_KEYSET and CRYPT_SILENT are accepted but change nothing below, since containers
  // are device-wide and no step shows a prompt.
  if (dwFlags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT))
    return Fail(NTE_BAD_FLAGS);
  if (!LoadProviders()) return Fail(NTE_FAIL);
  std::lock_guard guard(Lock());
  auto prov = std::make_shared<ProvImpl>();
  // CRYPT_VERIFYCONTEXT is a mask of several bits, so all of them must be set. Such a context
  // ignores the container name and touches no file.
  if ((dwFlags & CRYPT_VERIFYCONTEXT) == CRYPT_VERIFYCONTEXT) {
    prov->verifyOnly = true;
    *phProv = provs().add(prov);
    return TRUE;
  }
  prov->container = szContainer && *szContainer ? std::u16string(szContainer) : std::u16string(u"default");
  if (prov->container.size() > 260) return Fail(NTE_BAD_KEYSET_PARAM);
  const fs::path lockPath = containerFile(prov->container, ".lock");
  // Held until return, so the existence test and the creation or removal form one step for other
  // processes. The file is written directly here because StoreContainerKey would open the same
  // lock again and conflict with this one.
  FileLock lock(lockPath, true);
  if (!lock.ok()) return Fail(ERROR_ACCESS_DENIED);
  bool unreadable = false;
  auto stored = readContainer(prov->container, &unreadable);
  if (unreadable) return FALSE;
  // Deleting yields no handle: *phProv stays 0 on success. Key handles already open hold their own
  // key and keep working.
  if (dwFlags & CRYPT_DELETEKEYSET) {
    if (!stored) return Fail(NTE_BAD_KEYSET);
    std::error_code ec;
    fs::remove(containerFile(prov->container, ".key"), ec);
    if (ec) return Fail(ERROR_ACCESS_DENIED);
    return TRUE;
  }
  if (dwFlags & CRYPT_NEWKEYSET) {
    if (stored) return Fail(NTE_EXISTS);
    // Creates the container without keys; CryptGenKey or CryptImportKey fills it later, and until
    // then CryptGetUserKey fails with NTE_NO_KEY.
    if (!writeContainer(prov->container, {})) return Fail(ERROR_WRITE_FAULT);
  } else if (!stored) {
    return Fail(NTE_BAD_KEYSET);
  }
  *phProv = provs().add(prov);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
  std::lock_guard guard(Lock());
  // The context is released before the flags are checked, so a call with nonzero flags returns
  // FALSE although the handle is already gone. Key handles obtained through the context remain
  // valid.
  if (!provs().map.erase(hProv)) return Fail(ERROR_INVALID_HANDLE);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
  if (!phUserKey) return Fail(ERROR_INVALID_PARAMETER);
  *phUserKey = 0;
  std::lock_guard guard(Lock());
  auto prov = FindProv(hProv);
  if (!prov) return FALSE;
  if (prov->verifyOnly) return Fail(NTE_NO_KEY);
  if (dwKeySpec != AT_SIGNATURE && dwKeySpec != AT_KEYEXCHANGE) return Fail(NTE_NO_KEY);
  // Reads the container file again on each call, so a key replaced by another process is seen.
  // Each success gives a new handle with a KeyImpl of its own.
  auto key = LoadContainerKey(prov->container, dwKeySpec);
  if (!key) return FALSE;
  *phUserKey = keys().add(std::make_shared<KeyImpl>(std::move(*key)));
  return TRUE;
}

BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
  if (!phKey) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  DWORD pair = 0;
  // Accepts either the pair constant or the algorithm identifier for the same choice.
  if (Algid == AT_SIGNATURE || Algid == CALG_RSA_SIGN)
    pair = AT_SIGNATURE;
  else if (Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX)
    pair = AT_KEYEXCHANGE;
  else
    return Fail(NTE_BAD_ALGID);
  // The upper 16 bits carry the key size: 0x08000001 asks for 0x0800 = 2048 bits and sets
  // CRYPT_EXPORTABLE. Zero there selects the default size.
  DWORD bits = dwFlags >> 16;
  if (bits == 0) bits = KV_RSA_DEFAULT_KEY_BITS;
  if (bits < kMinBits || bits > kMaxBits || bits % 16) return Fail(NTE_BAD_FLAGS);
  // Of the lower 16 bits just bit 0, CRYPT_EXPORTABLE, is allowed.
  if (dwFlags & 0xFFFE) return Fail(NTE_BAD_FLAGS);
  std::lock_guard guard(Lock());
  auto prov = FindProv(hProv);
  if (!prov) return FALSE;
  if (prov->verifyOnly) return Fail(NTE_BAD_KEYSET);
  KeyImpl key;
  key.pkey = WrapKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key.pkey) return Fail(NTE_FAIL);
  key.pair = pair;
  key.exportable = dwFlags & CRYPT_EXPORTABLE;
  // The key is stored before a handle is given out, replacing any key of the same pair. With
  // create false, a container deleted since the context was acquired is not brought back and the
  // call fails with NTE_BAD_KEYSET.
  if (!StoreContainerKey(prov->container, pair, key, false)) return FALSE;
  *phKey = keys().add(std::make_shared<KeyImpl>(std::move(key)));
  return TRUE;
}

BOOL CryptExportKey(HCRYPTKEY hKey, HCRYPTKEY hExpKey, DWORD dwBlobType, DWORD dwFlags, BYTE* pbData,
                    DWORD* pdwDataLen) {
  if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(Lock());
  auto key = keys().find(hKey);
  if (!key) return Fail(ERROR_INVALID_HANDLE);
  if (hExpKey) return Fail(NTE_BAD_KEY);
  if (dwFlags) return Fail(NTE_BAD_FLAGS);
  if (dwBlobType != PRIVATEKEYBLOB && dwBlobType != PUBLICKEYBLOB) return Fail(NTE_BAD_TYPE);
  const bool priv = dwBlobType == PRIVATEKEYBLOB;
  // The public half can be exported from any key handle; the private half needs a key pair marked
  // exportable when it was generated, imported or stored.
  if (priv && (key->publicOnly || !key->exportable)) return Fail(NTE_BAD_KEY_STATE);
  ByteVec blob = KeyToBlob(key->pkey.get(), key->pair, priv);
  if (blob.empty()) return Fail(NTE_BAD_KEY);
  // The blob is built even for a size query, and it is wiped whichever way PutBytes ends.
  BOOL ok = PutBytes(blob.data(), static_cast<DWORD>(blob.size()), pbData, pdwDataLen);
  OPENSSL_cleanse(blob.data(), blob.size());
  return ok;
}

BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey, DWORD dwFlags,
                    HCRYPTKEY* phKey) {
  if (!phKey) return Fail(ERROR_INVALID_PARAMETER);
  *phKey = 0;
  if (hPubKey) return Fail(NTE_BAD_KEY);
  if (dwFlags & ~CRYPT_EXPORTABLE) return Fail(NTE_BAD_FLAGS);
  std::lock_guard guard(Lock());
  auto prov = FindProv(hProv);
  if (!prov) return FALSE;
  auto key = BlobToKey(pbData, dwDataLen);
  if (!key) return FALSE;
  // The caller's flag alone decides this, so a private key imported without CRYPT_EXPORTABLE
  // cannot be exported again through this handle or after reloading.
  key->exportable = dwFlags & CRYPT_EXPORTABLE;
  // A public key just gets a handle, which also works with a verify-only context. A private key is
  // written to the container first and replaces the key of its pair there.
  if (!key->publicOnly) {
    if (prov->verifyOnly) return Fail(NTE_BAD_KEYSET);
    if (!StoreContainerKey(prov->container, key->pair, *key, false)) return FALSE;
  }
  *phKey = keys().add(std::make_shared<KeyImpl>(std::move(*key)));
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey) {
  std::lock_guard guard(Lock());
  // Ends the handle only; the key stored in the container stays and can be opened again with
  // CryptGetUserKey.
  if (!keys().map.erase(hKey)) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}
