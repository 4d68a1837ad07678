// Token requests and credentials: the table of requests with generation-checked handles,
// the acToken* answers, the acCred* credentials and the acPac* parts of a PAC to save.
#include <algorithm>
#include <cstring>
#include <set>

#include "kit_internal.h"

namespace plat::kit {
namespace {

// Must stay 64 unless the handle layout changes with it: the slot index fills the low six bits of
// a handle, written with a shift by 6 and read back with the mask kSlots - 1.
constexpr uint32_t kSlots = 64;                    // requests open at once (one or two per port)
constexpr uint32_t kCredentialMagic = 0x41434352;  // "ACCR"

// A slot is free while record is null. generation outlives the record, so the next request in the
// same slot gets a different handle.
struct Slot {
  uint32_t generation = 0;
  std::shared_ptr<TokenRecord> record;
};

// Guards g_slots and the records' fields reached through WithToken. It is not recursive, and in
// this file it is never held together with g_credMu.
std::mutex g_tokenMu;
Slot g_slots[kSlots];

std::mutex g_credMu;
// Every live credential handed out. A caller's pointer is looked up here by value before it is
// dereferenced, so a pointer that was already freed is refused without being read.
std::set<AC_CREDENTIAL_TAG*> g_credentials;

// Serves both the credentials on the heap and the copies kept in a TokenRecord. Clearing magic
// makes FindCredential refuse the object as well.
void wipeCredential(AC_CREDENTIAL_TAG& c) {
  Wipe(c.a);
  Wipe(c.b);
  Wipe(c.text);
  for (auto& d : c.chain) Wipe(d);
  c.magic = 0;
}

// Takes over the contents of fill and registers the new object. A null out is refused before
// anything is allocated, so no credential exists that the caller could not free.
int createCredential(CredKind kind, AC_CREDENTIAL_TAG&& fill, AC_CREDENTIAL* out) {
  if (!out) return AC_ERR_BAD_ARGUMENT;
  auto* c = new (std::nothrow) AC_CREDENTIAL_TAG(std::move(fill));
  if (!c) return AC_ERR_NO_MEMORY;
  c->magic = kCredentialMagic;
  c->kind = kind;
  std::lock_guard<std::mutex> lock(g_credMu);
  g_credentials.insert(c);
  *out = c;
  return AC_OK;
}

// Clears the caller's variable on success, so freeing through the same variable again finds null
// and answers AC_OK. A second copy of the pointer gets AC_ERR_NO_ITEM instead.
int freeCredential(CredKind kind, AC_CREDENTIAL* credential) {
  if (!credential) return AC_ERR_BAD_ARGUMENT;
  if (!*credential) return AC_OK;
  AC_CREDENTIAL_TAG* c = *credential;
  {
    std::lock_guard<std::mutex> lock(g_credMu);
    auto it = g_credentials.find(c);
    // The order matters: kind is read only once the set has confirmed that c is live. A credential
    // of another kind stays registered and intact.
    if (it == g_credentials.end() || c->kind != kind) return AC_ERR_NO_ITEM;
    g_credentials.erase(it);
  }
  // Lookups can't reach the object once it is erased, so wiping and deleting need no lock. The
  // wipe has to precede the delete, while the memory is still owned.
  wipeCredential(*c);
  delete c;
  *credential = nullptr;
  return AC_OK;
}

// Copies text (UTF-8, no NUL) into a caller's buffer: *length in the size, out the length.
int giveBytes(const void* data, size_t size, void* out, uint32_t* length) {
  // A null out is allowed only with *length 0, which makes it a size query: for 32 bytes of data
  // the call answers AC_ERR_BUFFER_TOO_SMALL and sets *length to 32.
  if (!length || (!out && *length)) return AC_ERR_BAD_ARGUMENT;
  if (size > *length) {
    *length = uint32_t(size);
    return AC_ERR_BUFFER_TOO_SMALL;
  }
  // With size 0 both pointers may be null, which memcpy does not permit even for zero bytes.
  if (size) std::memcpy(out, data, size);
  *length = uint32_t(size);
  return AC_OK;
}

// The answers a request type takes.
bool takes(const TokenRecord& r, uint32_t type) { return r.request.type == type; }

// Tells three cases apart: a null credential gives nullopt with AC_OK, an answer that supplies
// nothing; an unknown one or one of the wrong kind gives nullopt with AC_ERR_NO_ITEM; otherwise
// the caller gets a copy.
std::optional<AC_CREDENTIAL_TAG> copyOf(AC_CREDENTIAL credential, CredKind kind, int* result) {
  *result = AC_OK;
  if (!credential) return std::nullopt;
  std::lock_guard<std::mutex> lock(g_credMu);
  AC_CREDENTIAL_TAG* c = FindCredential(credential, kind);
  if (!c) {
    *result = AC_ERR_NO_ITEM;
    return std::nullopt;
  }
  // Copied while g_credMu is held, so the service may free its credential right after answering
  // without affecting the request.
  return *c;
}

}  // namespace

// Runs when the last shared_ptr goes, which can be well after CloseToken if the port still holds
// the record. The secrets are wiped here and not at completion because the port reads the answers
// after that.
TokenRecord::~TokenRecord() {
  if (identity) Wipe(*identity);
  if (password) Wipe(*password);
  if (certificate) wipeCredential(*certificate);
  if (pac) wipeCredential(*pac);
  if (pacToSave) Wipe(pacToSave->key);
}

AC_CREDENTIAL_TAG* FindCredential(AC_CREDENTIAL credential, CredKind kind) {
  // g_credMu is held by the caller or the pointer is the caller's own.
  auto it = g_credentials.find(credential);
  // The set test comes first because the other two dereference the pointer.
  if (it == g_credentials.end() || (*it)->magic != kCredentialMagic || (*it)->kind != kind) return nullptr;
  return *it;
}

// Hands out only the a part, such as the key of a Psk credential. On false, *out is left as it
// was.
bool CredentialBytes(AC_CREDENTIAL credential, CredKind kind, Bytes* out) {
  std::lock_guard<std::mutex> lock(g_credMu);
  AC_CREDENTIAL_TAG* c = FindCredential(credential, kind);
  if (!c) return false;
  *out = c->a;
  return true;
}

// Takes the lowest free slot and returns null when all of them are in use, so callers must check
// the result. The table and the caller then share the record.
std::shared_ptr<TokenRecord> OpenToken(uint32_t port, uint32_t type) {
  std::lock_guard<std::mutex> lock(g_tokenMu);
  for (uint32_t i = 0; i < kSlots; ++i) {
    Slot& s = g_slots[i];
    if (s.record) continue;
    // 26 bits of generation and 6 bits of index fill the 32-bit handle exactly.
    s.generation = (s.generation + 1) & 0x03FFFFFF;
    // Generation 0 is skipped, also after wrapping round, so no handle is below 64 and 0 is never
    // a valid one.
    if (s.generation == 0) s.generation = 1;
    auto r = std::make_shared<TokenRecord>();
    // The third request in slot 5 gets 3 << 6 | 5 = 197, and 197 & 63 leads back to slot 5.
    r->request.handle = s.generation << 6 | i;
    r->request.type = type;
    r->request.word3 = port;
    r->port = port;
    s.record = r;
    return r;
  }
  return nullptr;
}

// Unlike WithToken this also finds a record whose state is Completed. acTokenComplete relies on
// that to close the record it has just marked.
std::shared_ptr<TokenRecord> FindToken(uint32_t handle) {
  std::lock_guard<std::mutex> lock(g_tokenMu);
  const Slot& s = g_slots[handle & (kSlots - 1)];
  // The whole handle is compared, not just the index: with 197 open in slot 5, the older handle
  // 133 (generation 2) reaches the same slot and is refused.
  if (!s.record || s.record->request.handle != handle) return nullptr;
  return s.record;
}

// Drops only the table's reference; other holders keep the record and its answers.
void CloseToken(const std::shared_ptr<TokenRecord>& record) {
  std::lock_guard<std::mutex> lock(g_tokenMu);
  Slot& s = g_slots[record->request.handle & (kSlots - 1)];
  // If the slot has been given to a newer request meanwhile, that one must stay open, hence the
  // comparison of the records themselves.
  if (s.record == record) s.record.reset();
  record->state = TokenState::Completed;
}

// Runs f with g_tokenMu held, so the check of the handle and the change made by f are one step. f
// must not call OpenToken, FindToken, CloseToken or WithToken, which would lock the same mutex
// again.
int WithToken(uint32_t handle, const std::function<int(TokenRecord&)>& f) {
  std::lock_guard<std::mutex> lock(g_tokenMu);
  const Slot& s = g_slots[handle & (kSlots - 1)];
  if (!s.record || s.record->request.handle != handle || s.record->state == TokenState::Completed)
    return AC_ERR_NO_ITEM;
  return f(*s.record);
}

}  // namespace plat::kit

using namespace plat::kit;

// ---- Deferral and completion ----

int acTokenDefer(uint32_t request) {
  // The port reads the deferral once the token callback has returned: nothing to wake.
  return WithToken(request, [&](TokenRecord& t) {
    // Only a second deferral ends up here, since WithToken has already turned away completed
    // requests.
    if (t.state != TokenState::Open) return AC_ERR_BUSY;
    t.state = TokenState::Deferred;
    // Kept apart from state, which completion overwrites, so the record still shows afterwards
    // that the request was deferred.
    t.deferred = true;
    return AC_OK;
  });
}

// Works in three steps: mark the record, take it out of the table, wake the port. The lock is
// released between them, as CloseToken takes it itself.
int acTokenComplete(uint32_t request) {
  uint32_t port = 0;
  int r = WithToken(request, [&](TokenRecord& t) {
    // Marking under the lock lets one completion through; a second call for the same handle gets
    // AC_ERR_NO_ITEM from WithToken.
    t.state = TokenState::Completed;
    port = t.port;
    return AC_OK;
  });
  if (r != AC_OK) return r;
  // The handle is stale from here on; the port collects the answers from its own record.
  if (auto rec = FindToken(request)) CloseToken(rec);
  // Woken last, so that the port finds the request already completed and closed.
  WakePortOf(port);
  return AC_OK;
}

// ---- Reading what the kit offers ----

int acTokenGetIdentityHint(uint32_t request, char* hint, uint32_t* length) {
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_IDENTITY)) return AC_ERR_BAD_ARGUMENT;
    return giveBytes(t.hint.data(), t.hint.size(), hint, length);
  });
}

// The text sits in the same field as the identity hint; the type of the request decides which of
// the two it is.
int acTokenGetNotification(uint32_t request, char* text, uint32_t* length) {
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_NOTIFICATION)) return AC_ERR_BAD_ARGUMENT;
    return giveBytes(t.hint.data(), t.hint.size(), text, length);
  });
}

// A caller can count position up from 0 until AC_ERR_NO_ITEM. Past position 1 the answer is
// AC_ERR_BAD_ARGUMENT, so a full list of two ends that way.
int acTokenGetEapMethod(uint32_t request, uint32_t position, uint32_t* method) {
  if (!method || position > 1) return AC_ERR_BAD_ARGUMENT;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_METHODS)) return AC_ERR_BAD_ARGUMENT;
    *method = t.offered[position];
    return t.offered[position] ? AC_OK : AC_ERR_NO_ITEM;
  });
}

int acTokenGetServerCertStatus(uint32_t request, uint32_t* verdict) {
  if (!verdict) return AC_ERR_BAD_ARGUMENT;
  return WithToken(request, [&](TokenRecord& t) {
    // A wrong request type and a missing certificate give the same answer here, unlike the getters
    // that report a wrong type as AC_ERR_BAD_ARGUMENT.
    if (!takes(t, AC_TOKEN_SERVER_VERIFY) || !t.serverCert) return AC_ERR_NO_ITEM;
    *verdict = t.serverCert->valid ? 1 : 0;
    return AC_OK;
  });
}

int acTokenGetServerCertName(uint32_t request, char* name, uint32_t* length) {
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_SERVER_VERIFY) || !t.serverCert) return AC_ERR_NO_ITEM;
    return giveBytes(t.serverCert->name.data(), t.serverCert->name.size(), name, length);
  });
}

// AC_OK only means that the comparison took place; the outcome is in *verdict, which is left
// untouched on an error.
int acTokenMatchServerCert(uint32_t request, const char* reference, uint32_t* verdict) {
  if (!reference || !verdict) return AC_ERR_BAD_ARGUMENT;
  std::optional<plat::airauth::ServerCertInfo> cert;
  int r = WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_SERVER_VERIFY) || !t.serverCert) return AC_ERR_NO_ITEM;
    // Copied out so that loading the reference and checking the issuer run without g_tokenMu and
    // don't hold up other requests.
    cert = t.serverCert;
    return AC_OK;
  });
  if (r != AC_OK) return r;
  Bytes der;
  if (!LoadCertificate(reference, false, &der, nullptr)) return AC_ERR_NO_ITEM;
  // The reference names a certificate of the server's chain or the authority that issued
  // the chain's last certificate.
  *verdict = 0;
  for (const Bytes& c : cert->chain)
    if (c == der) *verdict = 1;
  // Tried only when no certificate of the chain equals the reference byte for byte. The test for
  // an empty chain protects back().
  if (!*verdict && !cert->chain.empty()) *verdict = IssuedBy(cert->chain.back(), der) ? 1 : 0;
  return AC_OK;
}

int acTokenGetPacAid(uint32_t request, uint8_t* aid, uint32_t* length) {
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_FAST_PAC)) return AC_ERR_BAD_ARGUMENT;
    // Without this an absent AID would come back as a success of length 0.
    if (t.pacAid.empty()) return AC_ERR_NO_ITEM;
    return giveBytes(t.pacAid.data(), t.pacAid.size(), aid, length);
  });
}

// ---- Answers ----

int acTokenSessionStart(uint32_t request, uint32_t value) {
  return WithToken(request, [&](TokenRecord& t) {
    // No type check: any request still open accepts this value.
    t.sessionStart = value;
    return AC_OK;
  });
}

int acTokenSetEapMethods(uint32_t request, const AC_EAP_METHOD* methods, uint32_t count) {
  if (count && !methods) return AC_ERR_BAD_ARGUMENT;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_METHODS)) return AC_ERR_BAD_ARGUMENT;
    // Replaces an earlier answer. A count of 0, with methods null or not, leaves an empty list.
    t.methods.assign(methods, methods + count);
    return AC_OK;
  });
}

int acTokenSetServerVerified(uint32_t request, uint32_t verdict) {
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_SERVER_VERIFY)) return AC_ERR_BAD_ARGUMENT;
    // Any nonzero verdict is stored as 1, so 7 becomes 1.
    t.verdict = verdict ? 1 : 0;
    return AC_OK;
  });
}

int acTokenSetTtlsMethod(uint32_t request, uint32_t method) {
  // Checked before the handle, so a method out of range answers AC_ERR_BAD_ARGUMENT even for a
  // stale request.
  if (method < AC_TTLS_CHAP || method > AC_TTLS_EAP) return AC_ERR_BAD_ARGUMENT;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_TTLS_TUNNEL_METHOD)) return AC_ERR_BAD_ARGUMENT;
    t.ttlsMethod = method;
    return AC_OK;
  });
}

int acTokenSetProvisionModes(uint32_t request, const uint32_t* modes, uint32_t count) {
  if (count && !modes) return AC_ERR_BAD_ARGUMENT;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_FAST_PROVISION_MODES)) return AC_ERR_BAD_ARGUMENT;
    t.provisionModes.assign(modes, modes + count);
    // Tells an answer with an empty list from no answer at all, which the vector alone can't show.
    t.provisionModesSet = true;
    return AC_OK;
  });
}

int acTokenSetPacTypes(uint32_t request, const uint32_t* types, uint32_t count) {
  if (count && !types) return AC_ERR_BAD_ARGUMENT;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_FAST_PAC_TYPES)) return AC_ERR_BAD_ARGUMENT;
    t.pacTypes.assign(types, types + count);
    // As with the provision modes, an empty list counts as an answer.
    t.pacTypesSet = true;
    return AC_OK;
  });
}

int acTokenAnswerIdentity(uint32_t request, AC_CREDENTIAL identity) {
  int r;
  // The credential is resolved before the request and g_credMu is released again, so the two locks
  // don't nest. AC_ERR_NO_ITEM can therefore mean an unknown credential or a stale request.
  auto copy = copyOf(identity, CredKind::Identity, &r);
  if (r != AC_OK) return r;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_IDENTITY) && !takes(t, AC_TOKEN_MACHINE_IDENTITY)) return AC_ERR_BAD_ARGUMENT;
    // A null credential succeeds and leaves the field as it was, including an identity from an
    // earlier call.
    if (copy) t.identity = copy->text;
    return AC_OK;
  });
}

int acTokenAnswerPassword(uint32_t request, AC_CREDENTIAL password) {
  int r;
  auto copy = copyOf(password, CredKind::Password, &r);
  if (r != AC_OK) return r;
  r = WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_PASSWORD) && !takes(t, AC_TOKEN_PASSWORD_RETRY) && !takes(t, AC_TOKEN_PASSWORD_CHANGE))
      return AC_ERR_BAD_ARGUMENT;
    if (copy) t.password = copy->text;
    return AC_OK;
  });
  // The record has its own copy of the text by now, or refused the answer; either way this local
  // one is wiped.
  if (copy) Wipe(copy->text);
  return r;
}

int acTokenAnswerCertificate(uint32_t request, AC_CREDENTIAL certificate) {
  int r;
  auto copy = copyOf(certificate, CredKind::Certificate, &r);
  if (r != AC_OK) return r;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_USER_CERT)) return AC_ERR_BAD_ARGUMENT;
    // Assigned even when empty: a null credential clears a certificate answered earlier, where the
    // identity and password answers would keep theirs.
    t.certificate = std::move(copy);
    return AC_OK;
  });
}

int acTokenAnswerPac(uint32_t request, AC_CREDENTIAL pac) {
  int r;
  auto copy = copyOf(pac, CredKind::Pac, &r);
  if (r != AC_OK) return r;
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_FAST_PAC)) return AC_ERR_BAD_ARGUMENT;
    // A null credential clears an earlier PAC, as for certificates.
    t.pac = std::move(copy);
    return AC_OK;
  });
}

// ---- Credentials ----

int acCredCreatePsk(const uint8_t* psk, uint32_t length, AC_CREDENTIAL* credential) {
  if (!psk || length != AC_PSK_LENGTH) return AC_ERR_BAD_ARGUMENT;
  AC_CREDENTIAL_TAG c{};
  // The key goes into a, the part that CredentialBytes returns.
  c.a.assign(psk, psk + length);
  return createCredential(CredKind::Psk, std::move(c), credential);
}
int acCredFreePsk(AC_CREDENTIAL* credential) { return freeCredential(CredKind::Psk, credential); }

int acCredCreateIdentity(const char* identity, uint32_t length, AC_CREDENTIAL* credential) {
  // Null is accepted with length 0 and gives a credential with empty text, which is still an
  // answer, unlike a null credential.
  if (!identity && length) return AC_ERR_BAD_ARGUMENT;
  AC_CREDENTIAL_TAG c{};
  if (length) c.text.assign(identity, length);
  return createCredential(CredKind::Identity, std::move(c), credential);
}
int acCredFreeIdentity(AC_CREDENTIAL* credential) { return freeCredential(CredKind::Identity, credential); }

int acCredCreatePassword(const char* password, uint32_t length, AC_CREDENTIAL* credential) {
  if (!password && length) return AC_ERR_BAD_ARGUMENT;
  AC_CREDENTIAL_TAG c{};
  if (length) c.text.assign(password, length);
  return createCredential(CredKind::Password, std::move(c), credential);
}
int acCredFreePassword(AC_CREDENTIAL* credential) { return freeCredential(CredKind::Password, credential); }

int acCredCreateCertificate(const char* reference, uint32_t flags, AC_CREDENTIAL* credential) {
  if (!reference || flags != 0) return AC_ERR_BAD_ARGUMENT;
  AC_CREDENTIAL_TAG c{};
  // Unlike acTokenMatchServerCert this asks for the second part too, kept in b. A reference that
  // can't supply what is asked for creates no credential.
  if (!LoadCertificate(reference, true, &c.a, &c.b)) return AC_ERR_NO_ITEM;
  return createCredential(CredKind::Certificate, std::move(c), credential);
}
int acCredFreeCertificate(AC_CREDENTIAL* credential) { return freeCredential(CredKind::Certificate, credential); }

int acCredCreatePac(const uint8_t* key, uint32_t keyLength, const uint8_t* opaque, uint32_t opaqueLength,
                    AC_CREDENTIAL* credential) {
  // The key must be exactly 32 bytes and the opaque part 1 to 1024 bytes. They are kept in a and
  // b.
  if (!key || keyLength != 32 || !opaque || opaqueLength == 0 || opaqueLength > 1024) return AC_ERR_BAD_ARGUMENT;
  AC_CREDENTIAL_TAG c{};
  c.a.assign(key, key + keyLength);
  c.b.assign(opaque, opaque + opaqueLength);
  return createCredential(CredKind::Pac, std::move(c), credential);
}
int acCredFreePac(AC_CREDENTIAL* credential) { return freeCredential(CredKind::Pac, credential); }

// ---- The PAC of a save request ----

namespace {
// Common gate of the acPac* getters. f runs under g_tokenMu, so the PAC can't be changed through
// WithToken while it is copied out.
int pacPart(uint32_t request, const std::function<int(const plat::airauth::PacCredential&)>& f) {
  return WithToken(request, [&](TokenRecord& t) {
    if (!takes(t, AC_TOKEN_EAP_FAST_PAC_SAVE) || !t.pacToSave) return AC_ERR_NO_ITEM;
    return f(*t.pacToSave);
  });
}
}  // namespace

int acPacGetAid(uint32_t request, uint8_t* aid, uint32_t* length) {
  return pacPart(request, [&](const plat::airauth::PacCredential& p) {
    return p.aid.empty() ? AC_ERR_NO_ITEM : giveBytes(p.aid.data(), p.aid.size(), aid, length);
  });
}
int acPacGetIid(uint32_t request, uint8_t* iid, uint32_t* length) {
  return pacPart(request, [&](const plat::airauth::PacCredential& p) {
    return p.iid.empty() ? AC_ERR_NO_ITEM : giveBytes(p.iid.data(), p.iid.size(), iid, length);
  });
}
int acPacGetKey(uint32_t request, uint8_t* key, uint32_t* length) {
  return pacPart(request, [&](const plat::airauth::PacCredential& p) {
    return p.key.empty() ? AC_ERR_NO_ITEM : giveBytes(p.key.data(), p.key.size(), key, length);
  });
}
int acPacGetOpaque(uint32_t request, uint8_t* opaque, uint32_t* length) {
  return pacPart(request, [&](const plat::airauth::PacCredential& p) {
    return p.opaque.empty() ? AC_ERR_NO_ITEM : giveBytes(p.opaque.data(), p.opaque.size(), opaque, length);
  });
}
int acPacGetInfo(uint32_t request, uint8_t* info, uint32_t* length) {
  return pacPart(request, [&](const plat::airauth::PacCredential& p) {
    return p.aidInfo.empty() ? AC_ERR_NO_ITEM : giveBytes(p.aidInfo.data(), p.aidInfo.size(), info, length);
  });
}
int acPacGetLifetime(uint32_t request, uint8_t* lifetime, uint32_t* length) {
  return pacPart(request, [&](const plat::airauth::PacCredential& p) {
    // A lifetime of 0 stands for one that was not given.
    if (p.lifetime == 0) return AC_ERR_NO_ITEM;
    uint8_t be[8];
    // Most significant byte first, whatever the byte order of the host: 3600 is 0x0E10, so be[6]
    // is 0x0E, be[7] is 0x10 and the rest are 0.
    for (int i = 0; i < 8; ++i) be[i] = uint8_t(p.lifetime >> (56 - 8 * i));
    return giveBytes(be, 8, lifetime, length);
  });
}
int acPacGetType(uint32_t request, uint32_t* type) {
  if (!type) return AC_ERR_BAD_ARGUMENT;
  return pacPart(request, [&](const plat::airauth::PacCredential& p) {
    *type = p.type;
    return AC_OK;
  });
}
