// Certificate stores: memory stores and the device-wide system stores.
//
// A system store is the file <device root>/crypto/stores/<NAME>.sst, replaced whole
// (written to a temporary file, then renamed) under an exclusive flock of <NAME>.lock;
// readers take the lock shared. Every change reads the file first, so a change made by
// another process is never lost, and a new enumeration reloads a file that changed.
//
// File layout (little-endian): "KVCS", u32 version 1, u32 count, then per certificate u32
// length and the DER bytes, u32 property count and per property u32 id, u32 length, bytes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "internal.h"
#include "plat/byteorder.h"
#include "plat/crypt32_hooks.h"
#include "plat/device.h"

namespace fs = std::filesystem;

namespace plat::crypt {

namespace {

constexpr uint32_t kStoreMagic = 0x5343564Bu;  // "KVCS"
constexpr uint32_t kStoreVersion = 1;

// Open store handles of the process: small values, so a handle fits in 32 bits.
std::unordered_map<uintptr_t, std::shared_ptr<StoreImpl>>& storeHandles() {
  static std::unordered_map<uintptr_t, std::shared_ptr<StoreImpl>> table;
  return table;
}
uintptr_t& nextStoreHandle() {
  static uintptr_t next = 0x100;
  return next;
}

RootConfirmation& rootConfirmation() {
  static RootConfirmation confirm;
  return confirm;
}

std::shared_ptr<StoreImpl> findStore(HCERTSTORE h) {
  auto& table = storeHandles();
  auto it = table.find(reinterpret_cast<uintptr_t>(h));
  return it == table.end() ? nullptr : it->second;
}

std::optional<std::string> systemStoreName(const char16_t* name) {
  if (!name) return std::nullopt;
  std::string upper;
  for (const char16_t* p = name; *p; ++p) {
    char16_t c = *p;
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (c > 0x7F) return std::nullopt;
    upper.push_back(static_cast<char>(c));
  }
  for (const char* known : {"ROOT", "MY", "CA"})
    if (upper == known) return upper;
  return std::nullopt;
}

fs::path storeDir() { return DeviceRoot() / "crypto" / "stores"; }

struct RawEntry {
  ByteVec der;
  std::map<DWORD, ByteVec> props;
};

// The certificates of a store file's bytes; nothing when they are damaged.
std::optional<std::vector<RawEntry>> parseStoreFile(const ByteVec& data) {
  std::vector<RawEntry> entries;
  size_t at = 0;
  auto word = [&](uint32_t& v) {
    if (data.size() - at < 4) return false;
    v = LoadLe32(data.data() + at);
    at += 4;
    return true;
  };
  auto bytes = [&](ByteVec& out) {
    uint32_t n = 0;
    if (!word(n) || data.size() - at < n) return false;
    out.assign(data.begin() + at, data.begin() + at + n);
    at += n;
    return true;
  };
  uint32_t magic = 0, version = 0, count = 0;
  if (!word(magic) || !word(version) || !word(count) || magic != kStoreMagic || version != kStoreVersion)
    return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    RawEntry e;
    uint32_t nprops = 0;
    if (!bytes(e.der) || !word(nprops)) return std::nullopt;
    for (uint32_t k = 0; k < nprops; ++k) {
      uint32_t id = 0;
      ByteVec value;
      if (!word(id) || !bytes(value)) return std::nullopt;
      e.props[id] = std::move(value);
    }
    entries.push_back(std::move(e));
  }
  if (at != data.size()) return std::nullopt;
  return entries;
}

// Reads a store file: a missing file is an empty store. Fails with the last error set: a
// damaged file with CRYPT_E_ASN1_CORRUPT, one that cannot be read (a folder or FIFO in its
// place, an I/O error) with the reader's error. Nothing is changed on disk either way.
std::optional<std::vector<RawEntry>> readStoreFile(const fs::path& path) {
  ByteVec data;
  switch (ReadStoredFile(path, &data)) {
    case StoredRead::Missing:
      return std::vector<RawEntry>();
    case StoredRead::Failed:
      return std::nullopt;
    case StoredRead::Read:
      break;
  }
  auto entries = parseStoreFile(data);
  if (!entries) SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_CORRUPT));
  return entries;
}

bool writeStoreFile(const fs::path& path, const StoreImpl& store) {
  ByteVec out;
  auto word = [&](uint32_t v) {
    BYTE w[4];
    StoreLe32(w, v);
    Append(out, w, 4);
  };
  word(kStoreMagic);
  word(kStoreVersion);
  word(static_cast<uint32_t>(store.certs.size()));
  for (const CertObject* c : store.certs) {
    word(static_cast<uint32_t>(c->der.size()));
    Append(out, c->der);
    word(static_cast<uint32_t>(c->props.size()));
    for (const auto& [id, value] : c->props) {
      word(id);
      word(static_cast<uint32_t>(value.size()));
      Append(out, value);
    }
  }
  return WriteFileAtomically(path, out);
}

fs::path fileOf(const StoreImpl& s) { return storeDir() / (s.systemName + ".sst"); }
fs::path lockOf(const StoreImpl& s) { return storeDir() / (s.systemName + ".lock"); }

StoreImpl::Stamp stampOf(const StoreImpl& s) {
  StoreImpl::Stamp stamp;
  struct stat st {};
  if (::lstat(fileOf(s).c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

// Makes the store's list mirror the entries, keeping the objects of certificates that are
// still there (contexts handed out stay the store's).
void syncFrom(const std::shared_ptr<StoreImpl>& s, std::vector<RawEntry>& entries, HCERTSTORE handle) {
  std::vector<CertObject*> old = std::move(s->certs);
  s->certs.clear();
  for (RawEntry& e : entries) {
    auto sha = Sha1(e.der.data(), e.der.size());
    CertObject* cert = nullptr;
    for (CertObject*& o : old) {
      if (o && o->sha1 == sha) {
        cert = o;
        o = nullptr;
        break;
      }
    }
    if (!cert) {
      cert = NewCert(e.der.data(), static_cast<DWORD>(e.der.size()));
      if (!cert) continue;  // a certificate that no longer decodes is passed over
      cert->store = s;
      cert->ctx.hCertStore = handle;
    }
    cert->props = std::move(e.props);
    s->certs.push_back(cert);
  }
  for (CertObject* o : old)
    if (o) {
      o->store.reset();
      Release(o);
    }
}

HCERTSTORE handleOf(const std::shared_ptr<StoreImpl>& s) {
  for (auto& [h, store] : storeHandles())
    if (store == s) return reinterpret_cast<HCERTSTORE>(h);
  return nullptr;
}

// Reloads a system store when its file changed since it was last read. False with the
// last error set when the file cannot be read.
bool refresh(const std::shared_ptr<StoreImpl>& s, bool force) {
  if (s->systemName.empty()) return true;
  StoreImpl::Stamp stamp = stampOf(*s);
  if (!force && stamp == s->loaded) return true;
  auto entries = readStoreFile(fileOf(*s));
  if (!entries) return false;
  syncFrom(s, *entries, handleOf(s));
  s->loaded = stamp;
  return true;
}

// Runs a change of a store: for a system store under the exclusive file lock, on the
// current content, and written back when the change succeeded. The change edits the list
// and properties only; references of certificates it removed are dropped here, and a
// failed change (or a failed write) leaves the list as it was.
template <class Change>
BOOL changeStore(const std::shared_ptr<StoreImpl>& s, Change change) {
  const bool system = !s->systemName.empty();
  std::optional<FileLock> lock;
  if (system) {
    if (s->readOnly) return Fail(ERROR_ACCESS_DENIED);
    lock.emplace(lockOf(*s), true);
    if (!lock->ok()) return Fail(ERROR_ACCESS_DENIED);
    if (!refresh(s, true)) return FALSE;
  }
  std::vector<CertObject*> before = s->certs;
  std::vector<std::map<DWORD, ByteVec>> beforeProps;
  for (CertObject* c : before) {
    beforeProps.push_back(c->props);
    AddRef(c);
  }
  BOOL ok = change();
  DWORD err = GetLastError();
  if (ok && system && !writeStoreFile(fileOf(*s), *s)) {
    ok = FALSE;
    err = ERROR_WRITE_FAULT;
  }
  auto in = [](const std::vector<CertObject*>& list, CertObject* c) {
    return std::find(list.begin(), list.end(), c) != list.end();
  };
  if (!ok) {
    for (CertObject* c : s->certs)
      if (!in(before, c)) {
        c->store.reset();
        Release(c);
      }
    s->certs = before;
    for (size_t i = 0; i < before.size(); ++i) before[i]->props = beforeProps[i];
  } else {
    for (CertObject* c : before)
      if (!in(s->certs, c)) {
        c->store.reset();
        Release(c);  // the list's reference
      }
  }
  for (CertObject* c : before) Release(c);
  if (system) s->loaded = stampOf(*s);
  SetLastError(err);
  return ok;
}

CertObject* adopt(const std::shared_ptr<StoreImpl>& s, CertObject* cert, HCERTSTORE handle) {
  cert->store = s;
  cert->ctx.hCertStore = handle;
  return cert;
}

BOOL addToStore(HCERTSTORE hStore, CertObject* incoming, DWORD disposition, PCCERT_CONTEXT* out) {
  // incoming: a new object owned here (one reference).
  if (out) *out = nullptr;
  auto s = findStore(hStore);
  if (!s) {
    Release(incoming);
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES) {
    Release(incoming);
    return Fail(E_INVALIDARG);
  }
  CertObject* result = nullptr;
  BOOL ok = changeStore(s, [&]() -> BOOL {
    auto found =
        std::find_if(s->certs.begin(), s->certs.end(), [&](CertObject* c) { return c->sha1 == incoming->sha1; });
    CertObject* existing = found == s->certs.end() ? nullptr : *found;
    if (existing && disposition != CERT_STORE_ADD_ALWAYS) {
      switch (disposition) {
        case CERT_STORE_ADD_NEW:
          return Fail(CRYPT_E_EXISTS);
        case CERT_STORE_ADD_USE_EXISTING:
          for (auto& [id, value] : incoming->props) existing->props.try_emplace(id, value);
          result = existing;
          return TRUE;
        case CERT_STORE_ADD_NEWER:
        case CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES: {
          auto t = [](const FILETIME& f) { return (uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
          if (t(existing->info.NotBefore) >= t(incoming->info.NotBefore)) return Fail(CRYPT_E_EXISTS);
          break;
        }
        default:
          break;
      }
      if (disposition == CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES ||
          disposition == CERT_STORE_ADD_NEWER_INHERIT_PROPERTIES)
        for (auto& [id, value] : existing->props) incoming->props.try_emplace(id, value);
      CertObject* added = adopt(s, AddRef(incoming), hStore);
      *found = added;
      result = added;
      return TRUE;
    }
    if (s->systemName == "ROOT") {
      RootConfirmation confirm = rootConfirmation();
      if (confirm && !confirm(&incoming->ctx)) return Fail(ERROR_CANCELLED);
    }
    s->certs.push_back(adopt(s, AddRef(incoming), hStore));
    result = incoming;
    return TRUE;
  });
  if (ok && out && result) *out = &AddRef(result)->ctx;
  Release(incoming);
  return ok;
}

}  // namespace

RootConfirmation SetRootConfirmation(RootConfirmation confirm) {
  std::lock_guard guard(Lock());
  RootConfirmation old = std::move(rootConfirmation());
  rootConfirmation() = std::move(confirm);
  return old;
}

// Sets a property of a context; for a certificate of a system store the stored copy too.
BOOL SetCertProperty(CertObject* cert, DWORD propId, std::optional<ByteVec> value) {
  auto apply = [&](CertObject* target) {
    if (value)
      target->props[propId] = *value;
    else
      target->props.erase(propId);
  };
  std::shared_ptr<StoreImpl> s = cert->store;
  if (!s || s->systemName.empty()) {
    apply(cert);
    return TRUE;
  }
  return changeStore(s, [&]() -> BOOL {
    auto it = std::find_if(s->certs.begin(), s->certs.end(), [&](CertObject* c) { return c->sha1 == cert->sha1; });
    if (it == s->certs.end()) return Fail(CRYPT_E_NOT_FOUND);
    apply(*it);
    if (*it != cert) apply(cert);
    return TRUE;
  });
}

}  // namespace plat::crypt

using namespace plat::crypt;

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD /*dwEncodingType*/, HCRYPTPROV /*hCryptProv*/, DWORD dwFlags,
                         const void* pvPara) {
  std::lock_guard guard(Lock());
  auto s = std::make_shared<StoreImpl>();
  if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W) {
    auto name = systemStoreName(static_cast<const char16_t*>(pvPara));
    if (!name) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    s->systemName = *name;
    s->readOnly = (dwFlags & CERT_STORE_READONLY_FLAG) != 0;
  } else if (lpszStoreProvider != CERT_STORE_PROV_MEMORY) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
  }
  uintptr_t h = nextStoreHandle();
  nextStoreHandle() += 4;
  storeHandles()[h] = s;
  if (!s->systemName.empty()) {
    FileLock lock(lockOf(*s), false);
    if (!lock.ok()) SetLastError(ERROR_ACCESS_DENIED);
    if (!lock.ok() || !refresh(s, true)) {
      DWORD error = GetLastError();
      storeHandles().erase(h);
      SetLastError(error);
      return nullptr;
    }
  }
  return reinterpret_cast<HCERTSTORE>(h);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV hProv, LPCWSTR szSubsystemProtocol) {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, hProv, CERT_SYSTEM_STORE_CURRENT_USER,
                       szSubsystemProtocol);
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD /*dwFlags*/) {
  if (!hCertStore) return TRUE;
  std::lock_guard guard(Lock());
  auto s = findStore(hCertStore);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  storeHandles().erase(reinterpret_cast<uintptr_t>(hCertStore));
  // The store lets go of its certificates; contexts still held keep theirs alive.
  std::vector<CertObject*> certs = std::move(s->certs);
  s->certs.clear();
  for (CertObject* c : certs) Release(c);
  return TRUE;
}

PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD /*dwCertEncodingType*/, DWORD /*dwFindFlags*/,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext) {
  std::lock_guard guard(Lock());
  auto s = findStore(hCertStore);
  if (!s) {
    if (pPrevCertContext) Release(Obj(pPrevCertContext));
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  size_t start = 0;
  if (pPrevCertContext) {
    CertObject* prev = Obj(pPrevCertContext);
    auto it = std::find(s->certs.begin(), s->certs.end(), prev);
    start = it == s->certs.end() ? s->certs.size() : size_t(it - s->certs.begin()) + 1;
    Release(prev);
  } else if (!refresh(s, false)) {
    return nullptr;
  }
  auto blob = static_cast<const CRYPT_DATA_BLOB*>(pvFindPara);
  for (size_t i = start; i < s->certs.size(); ++i) {
    CertObject* c = s->certs[i];
    bool match = false;
    switch (dwFindType) {
      case CERT_FIND_ANY:
        match = true;
        break;
      case CERT_FIND_SHA1_HASH:
        match = blob && blob->cbData == 20 && std::memcmp(blob->pbData, c->sha1.data(), 20) == 0;
        break;
      case CERT_FIND_SUBJECT_NAME:
      case CERT_FIND_ISSUER_NAME: {
        const ByteVec& name = dwFindType == CERT_FIND_SUBJECT_NAME ? c->subject : c->issuer;
        match = blob && blob->cbData == name.size() && std::memcmp(blob->pbData, name.data(), name.size()) == 0;
        break;
      }
      case CERT_FIND_EXISTING:
        match = pvFindPara && Obj(static_cast<PCCERT_CONTEXT>(pvFindPara))->sha1 == c->sha1;
        break;
      default:
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if (match) return &AddRef(c)->ctx;
  }
  SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return nullptr;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext) {
  return CertFindCertificateInStore(hCertStore, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, pPrevCertContext);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
  if (ppCertContext) *ppCertContext = nullptr;
  if (!(dwCertEncodingType & X509_ASN_ENCODING) || !pbCertEncoded) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(Lock());
  CertObject* cert = NewCert(pbCertEncoded, cbCertEncoded);
  if (!cert) return FALSE;
  return addToStore(hCertStore, cert, dwAddDisposition, ppCertContext);
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext) {
  if (ppStoreContext) *ppStoreContext = nullptr;
  if (!pCertContext) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(Lock());
  CertObject* src = Obj(pCertContext);
  CertObject* cert = NewCert(src->der.data(), static_cast<DWORD>(src->der.size()));
  if (!cert) return FALSE;
  cert->props = src->props;
  return addToStore(hCertStore, cert, dwAddDisposition, ppStoreContext);
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
  if (!pCertContext) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard guard(Lock());
  CertObject* cert = Obj(pCertContext);
  std::shared_ptr<StoreImpl> s = cert->store;
  BOOL ok = TRUE;
  if (s) {
    ok = changeStore(s, [&]() -> BOOL {
      auto it = std::find_if(s->certs.begin(), s->certs.end(), [&](CertObject* c) { return c == cert; });
      if (it == s->certs.end())
        it = std::find_if(s->certs.begin(), s->certs.end(), [&](CertObject* c) { return c->sha1 == cert->sha1; });
      if (it == s->certs.end()) return TRUE;  // already gone
      s->certs.erase(it);
      return TRUE;
    });
  }
  Release(cert);
  return ok;
}
