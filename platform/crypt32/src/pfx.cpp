// PKCS#12 (PFX) on OpenSSL: recognising, password checks, import into a memory store with
// the private keys in new key containers, and export of a store.
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <cstring>

#include "internal.h"
#include "plat/device.h"

namespace plat::crypt {
namespace {

// Each early return that rejects a PFX frees it through this deleter, so PKCS12_free is called by
// hand only in the export.
struct P12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
using P12Ptr = std::unique_ptr<PKCS12, P12Free>;

// Null comes back for a missing or empty blob as well as for bytes that do not decode, so callers
// report all three alike. d2i_PKCS12 advances the pointer it is given, hence the local p.
P12Ptr decode(const CRYPT_DATA_BLOB* blob) {
  if (!blob || !blob->pbData || blob->cbData == 0) return nullptr;
  LoadProviders();
  const unsigned char* p = blob->pbData;
  P12Ptr p12(d2i_PKCS12(nullptr, &p, blob->cbData));
  ERR_clear_error();
  return p12;
}

// The password as OpenSSL takes it: UTF-8, or none for a NULL password.
struct Password {
  // Keeps a NULL password apart from an empty one: without text get() yields nullptr, while u""
  // yields a pointer to an empty string.
  std::optional<std::string> text;
  explicit Password(LPCWSTR pwd) {
    if (pwd) text = ToUtf8(pwd);
  }
  // Wipes the UTF-8 copy before its memory is released. Pointers from get() must not outlive this
  // object.
  ~Password() {
    if (text) OPENSSL_cleanse(text->data(), text->size());
  }
  const char* get() const { return text ? text->c_str() : nullptr; }
  int length() const { return text ? static_cast<int>(text->size()) : 0; }
};

// A file without a MAC has nothing to compare, so the result is true whatever the password.
bool macMatches(PKCS12* p12, const Password& pwd) {
  if (!PKCS12_mac_present(p12)) return true;
  bool ok = PKCS12_verify_mac(p12, pwd.get(), pwd.length()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace
}  // namespace plat::crypt

using namespace plat::crypt;

BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB* pPFX) {
  if (decode(pPFX)) return TRUE;
  return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
}

BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD /*dwFlags*/) {
  P12Ptr p12 = decode(pPFX);
  if (!p12) return Fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  Password pwd(szPassword);
  if (!macMatches(p12.get(), pwd)) return Fail(ERROR_INVALID_PASSWORD);
  return TRUE;
}

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, DWORD dwFlags) {
  P12Ptr p12 = decode(pPFX);
  if (!p12) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  Password pwd(szPassword);
  if (!macMatches(p12.get(), pwd)) {
    SetLastError(ERROR_INVALID_PASSWORD);
    return nullptr;
  }
  // All three start null because PKCS12_parse appends to a stack it is given, and because it sets
  // cert only when a certificate matches the private key; the remaining certificates go to ca.
  EVP_PKEY* pkey = nullptr;
  X509* cert = nullptr;
  STACK_OF(X509)* ca = nullptr;
  if (PKCS12_parse(p12.get(), pwd.get(), &pkey, &cert, &ca) != 1) {
    // The MAC matched, so what fails is the content: an algorithm that is not available or
    // damaged bags.
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    SetLastError(static_cast<DWORD>(ERR_GET_REASON(e) == ERR_R_UNSUPPORTED ? NTE_BAD_ALGID : CRYPT_E_ASN1_CORRUPT));
    return nullptr;
  }
  PkeyPtr key = WrapKey(pkey);
  X509Ptr main(cert);

  // The store functions called below take Lock() again on this thread, so it has to be a recursive
  // lock.
  std::lock_guard guard(Lock());
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  auto addOne = [&](X509* x, bool withKey) -> bool {
    // The first i2d_X509 call only measures. The second writes and moves w past the end, which is
    // why der.data() is not passed itself.
    int n = i2d_X509(x, nullptr);
    if (n <= 0) return false;
    ByteVec der(n);
    unsigned char* w = der.data();
    i2d_X509(x, &w);
    PCCERT_CONTEXT added = nullptr;
    // CERT_STORE_ADD_ALWAYS keeps a certificate that occurs twice in the file as two entries
    // instead of failing with CRYPT_E_EXISTS.
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), n, CERT_STORE_ADD_ALWAYS, &added))
      return false;
    int aliasLen = 0;
    if (const unsigned char* alias = X509_alias_get0(x, &aliasLen); alias && aliasLen > 0) {
      std::u16string name = plat::ToUtf16(std::string_view(reinterpret_cast<const char*>(alias), aliasLen));
      // The size is in bytes and includes the terminator: a name of 4 units gives 2 * (4 + 1) =
      // 10.
      CRYPT_DATA_BLOB blob{static_cast<DWORD>(2 * (name.size() + 1)),
                           reinterpret_cast<BYTE*>(const_cast<char16_t*>(name.c_str()))};
      CertSetCertificateContextProperty(added, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
    }
    bool ok = true;
    if (withKey) {
      KeyImpl k;
      k.pkey = key;
      k.pair = AT_KEYEXCHANGE;
      // PFXExportCertStoreEx later reads this flag and leaves out a key that was imported without
      // CRYPT_EXPORTABLE.
      k.exportable = dwFlags & CRYPT_EXPORTABLE;
      std::u16string container = NewContainerName();
      // The key is stored before the certificate is linked to it, so the property is set only once
      // its container exists.
      ok = StoreContainerKey(container, AT_KEYEXCHANGE, k, true);
      if (ok) {
        CRYPT_KEY_PROV_INFO info{};
        info.pwszContainerName = container.data();
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
      }
    }
    // Drops only the reference returned by the add; the store's list holds its own.
    CertFreeCertificateContext(added);
    return ok;
  };
  bool ok = true;
  if (main) ok = addOne(main.get(), key != nullptr);
  for (int i = 0; ok && ca && i < sk_X509_num(ca); ++i) ok = addOne(sk_X509_value(ca, i), false);
  // addOne worked from encoded copies, so the stack and its certificates are freed on success and
  // failure alike.
  sk_X509_pop_free(ca, X509_free);
  if (!ok) {
    // Saved first because closing the store may change the last error. It can be 0, for example
    // when i2d_X509 failed, and then NTE_FAIL stands in.
    DWORD err = GetLastError();
    CertCloseStore(store, 0);
    SetLastError(err ? err : static_cast<DWORD>(NTE_FAIL));
    return nullptr;
  }
  return store;
}

BOOL PFXExportCertStoreEx(HCERTSTORE hStore, CRYPT_DATA_BLOB* pPFX, LPCWSTR szPassword, void* /*pvReserved*/,
                          DWORD dwFlags) {
  if (!pPFX) return Fail(ERROR_INVALID_PARAMETER);
  LoadProviders();
  // Unlike import and verification, a NULL password is treated as an empty one here, so pwd.get()
  // is never null.
  Password pwd(szPassword ? szPassword : u"");
  std::lock_guard guard(Lock());
  // The PKCS12_add_ helpers create these stacks on first use, so a null stack means that nothing
  // was added.
  STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
  STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
  STACK_OF(PKCS7)* safes = nullptr;
  PKCS12* p12 = nullptr;
  DWORD error = 0;
  const int iter = PKCS12_DEFAULT_ITER;

  PCCERT_CONTEXT ctx = nullptr;
  // Enumeration releases the previous context on each step. Since error is tested first, a failure
  // ends the loop with ctx still held, and it is freed after the loop.
  while (!error && (ctx = CertEnumCertificatesInStore(hStore, ctx)) != nullptr) {
    CertObject* c = Obj(ctx);
    PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certBags, c->x509.get());
    if (!bag) {
      error = static_cast<DWORD>(NTE_FAIL);
      break;
    }
    auto friendly = c->props.find(CERT_FRIENDLY_NAME_PROP_ID);
    if (friendly != c->props.end() && friendly->second.size() >= 2) {
      // The stored bytes may include the terminator: 10 bytes become 5 units, and trimming the
      // trailing zero leaves 4.
      std::u16string name(reinterpret_cast<const char16_t*>(friendly->second.data()), friendly->second.size() / 2);
      while (!name.empty() && name.back() == 0) name.pop_back();
      std::string utf8 = plat::ToUtf8(name);
      PKCS12_add_friendlyname_utf8(bag, utf8.c_str(), static_cast<int>(utf8.size()));
    }
    if (!(dwFlags & EXPORT_PRIVATE_KEYS)) continue;
    auto provInfo = c->props.find(CERT_KEY_PROV_INFO_PROP_ID);
    std::optional<KeyProvInfo> info;
    if (provInfo != c->props.end()) info = DecodeKeyProvInfo(provInfo->second);
    std::optional<KeyImpl> key;
    if (info) key = LoadContainerKey(info->container, info->keySpec);
    // A missing property, one that does not decode and a container that does not load all count as
    // no key. Without REPORT_NO_PRIVATE_KEY the certificate is exported alone.
    if (!key) {
      if (dwFlags & REPORT_NO_PRIVATE_KEY) error = static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY);
      continue;
    }
    if (!key->exportable) {
      if (dwFlags & REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY) error = static_cast<DWORD>(NTE_BAD_KEY_STATE);
      continue;
    }
    // The key is encrypted in its own bag, so the safe that holds it needs no second layer.
    PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keyBags, key->pkey.get(), 0, iter, NID_aes_256_cbc, pwd.get());
    if (!keyBag) {
      error = static_cast<DWORD>(NTE_FAIL);
      break;
    }
    // The certificate and its key carry the same local key id.
    PKCS12_add_localkeyid(bag, c->sha1.data(), 20);
    PKCS12_add_localkeyid(keyBag, c->sha1.data(), 20);
  }
  if (ctx) CertFreeCertificateContext(ctx);
  // A null context marks both the end of the store and a bad handle, and only the last error tells
  // them apart. A valid empty store ends with CRYPT_E_NOT_FOUND and still yields a PFX.
  if (!error && GetLastError() == ERROR_INVALID_HANDLE && !certBags) error = ERROR_INVALID_HANDLE;
  if (!error && certBags && !PKCS12_add_safe(&safes, certBags, NID_aes_256_cbc, iter, pwd.get()))
    error = static_cast<DWORD>(NTE_FAIL);
  // With -1 as the algorithm the safe is written unencrypted, so the iteration count and password
  // are unused.
  if (!error && keyBags && !PKCS12_add_safe(&safes, keyBags, -1, 0, nullptr)) error = static_cast<DWORD>(NTE_FAIL);
  if (!error) {
    p12 = safes ? PKCS12_add_safes(safes, 0) : PKCS12_init(NID_pkcs7_data);
    // The MAC covers the packed safes, so it is set after they are in place. A null salt of length
    // 0 makes OpenSSL generate one.
    if (!p12 || PKCS12_set_mac(p12, pwd.get(), -1, nullptr, 0, iter, EVP_sha256()) != 1)
      error = static_cast<DWORD>(NTE_FAIL);
  }
  ByteVec der;
  if (!error) {
    int n = i2d_PKCS12(p12, nullptr);
    if (n <= 0) {
      error = static_cast<DWORD>(NTE_FAIL);
    } else {
      der.resize(n);
      unsigned char* w = der.data();
      i2d_PKCS12(p12, &w);
    }
  }
  // Packing encodes the bags and safes rather than taking them over, so each stack is freed here,
  // whether or not the export succeeded.
  sk_PKCS12_SAFEBAG_pop_free(certBags, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(keyBags, PKCS12_SAFEBAG_free);
  sk_PKCS7_pop_free(safes, PKCS7_free);
  PKCS12_free(p12);
  ERR_clear_error();
  if (error) return Fail(error);
  // A null pbData asks for the size only. The whole export has run by then, so its errors are
  // reported on this call too.
  if (!pPFX->pbData) {
    pPFX->cbData = static_cast<DWORD>(der.size());
    return TRUE;
  }
  // With 1500 bytes offered and 2000 needed, cbData becomes 2000 and the buffer is left untouched,
  // so the caller can retry.
  if (pPFX->cbData < der.size()) {
    pPFX->cbData = static_cast<DWORD>(der.size());
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(pPFX->pbData, der.data(), der.size());
  pPFX->cbData = static_cast<DWORD>(der.size());
  return TRUE;
}
