// The conversion of public profiles into the service's profile record, and ADD_WLAN_PROFILE.
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cm/certificates.h"
#include "cm/protect.h"
#include "kapi/errors.h"
#include "kapi/profiles.h"
#include "kvcrypto/wipe.h"
#include "plat/files.h"
#include "plat/wincrypt.h"

namespace kapi {

namespace {

// The one code for refused profile data, whichever field was at fault.
constexpr DWORD kInvalid = kErrInvalidData;

// ---- Texts ----------------------------------------------------------------------------

// The units of a text before its terminator, at most limit.
size_t TextLength(const WCHAR* text, size_t limit) {
  // The limit is tested before the unit is read, so a text without a terminator gives limit and no
  // read past its field.
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

// Copies a text of a field of srcUnits into a field of dstUnits: up to its terminator, cut to
// the field less one unit, the rest of the field zero.
void CopyText(WCHAR* dst, size_t dstUnits, const WCHAR* src, size_t srcUnits) {
  size_t n = TextLength(src, srcUnits);
  // dstUnits must be at least 1, or the subtraction would wrap. A text of 100 units going into a
  // field of 64 is cut to 63 and a terminator.
  if (n > dstUnits - 1) n = dstUnits - 1;
  // memmove, so source and target may overlap.
  std::memmove(dst, src, n * sizeof(WCHAR));
  std::memset(dst + n, 0, (dstUnits - n) * sizeof(WCHAR));
}

// Takes both widths from the array types, so a plain pointer does not compile and no width can be
// given wrongly.
template <size_t D, size_t S>
void CopyField(WCHAR (&dst)[D], const WCHAR (&src)[S]) {
  CopyText(dst, D, src, S);
}

template <size_t N>
size_t FieldLength(const WCHAR (&text)[N]) {
  return TextLength(text, N);
}

template <size_t N>
void ClearField(WCHAR (&field)[N]) {
  std::memset(field, 0, sizeof field);
}

template <size_t N>
void SetField(WCHAR (&field)[N], const WCHAR* text) {
  // The target's width also limits the reading, so text must be terminated or at least N units
  // long; the callers pass constant texts.
  CopyText(field, N, text, N);
}

bool IsHexDigit(WCHAR c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// ---- Stage 1 ------------------------------------------------------------------------------

// Versions 2, 3 and 4 share every field up to the network type; they differ in the length of
// the credential texts (160 units in versions 2 and 3, 64 in version 4).
template <typename Record>
DWORD ConvertOlder(const Record& in, KAPI_PROFILE_6* out) {
  std::memset(out, 0, sizeof *out);
  // The old version number is kept on purpose: FillServerCertificate still has to tell versions 2
  // and 3 from the later ones.
  out->dwVersion = in.dwVersion;
  out->dwType = in.dwType;
  CopyField(out->pszFName, in.pszFName);
  CopyField(out->pszName, in.pszName);
  CopyField(out->pszSSID, in.pszSSID);
  CopyField(out->pszCountryCode, in.pszCountryCode);
  out->dwPowerIndex = in.dwPowerIndex;
  out->dwTxPower = in.dwTxPower;
  out->dwIPAddressingMode = in.dwIPAddressingMode;
  out->StaticIPSettings = in.StaticIPSettings;
  out->dwEncryption = in.dwEncryption;
  static_assert(sizeof out->EncryptionAlgorithm == sizeof in.EncryptionAlgorithm);
  // The algorithm settings are copied as raw bytes, whichever member is in use; the size check
  // above makes that copy valid.
  std::memcpy(&out->EncryptionAlgorithm, &in.EncryptionAlgorithm, sizeof in.EncryptionAlgorithm);
  out->dwOpMode = in.dwOpMode;

  // Only the channel is specific to an ad-hoc record. Its encryption is left to ValidateProfile6.
  if (in.dwOpMode == KAPI_NDIS802_11IBSS) {
    out->NetworkType.Adhoc.dwChannel = in.NetworkType.Adhoc.dwChannel;
    return kErrSuccess;
  }
  if (in.dwOpMode != KAPI_NDIS802_11INFRASTRUCTURE) return kInvalid;

  const DWORD authentication = in.NetworkType.Infrastructure.dwAuthentication;
  out->NetworkType.Infrastructure.dwAuthentication = KAPI_WLAN_AUTHENTICATION_TYPE(authentication);
  if (in.dwEncryption > KAPI_ENCRYPTION_AES) return kInvalid;
  DWORD securityMode = 0;
  // The older records have no security mode, so it is worked out from the cipher and the
  // authentication: TKIP gives 1 (personal) or 3 (enterprise), AES gives 2 or 4. AES with
  // KAPI_PEAP_GTC, for example, becomes 4. The other ciphers stay at 0.
  if (in.dwEncryption == KAPI_ENCRYPTION_TKIP) {
    securityMode = authentication != 0 ? 3 : 1;
  } else if (in.dwEncryption == KAPI_ENCRYPTION_AES) {
    if (in.dwVersion == KAPI_PROFILE_2_VERSION) return kInvalid;  // no AES member in version 2
    securityMode = authentication != 0 ? 4 : 2;
    // Has to come after the block copy above, which would otherwise overwrite it. FillEncryption
    // later turns it into the service's mixed-mode word.
    out->EncryptionAlgorithm.AESType.dwAllowMixedMode = 1;
  }
  out->NetworkType.Infrastructure.dwSecurityMode = securityMode;
  // With 802.1X a 104-bit WEP network takes its keys from the authentication.
  if (in.dwEncryption == KAPI_ENCRYPTION_128BIT_HEX && authentication != 0)
    out->dwEncryption = KAPI_ENCRYPTION_128BIT_PASSPH;

  out->CredentialSettings = in.CredentialSettings;
  out->UserCertInstall = in.UserCertInstall;
  out->ServerCertInstall = in.ServerCertInstall;
  // These texts may be cut, since the version 2 and 3 fields are wider than the target's.
  CopyField(out->UserCredSettings.pszIdentity, in.UserCredSettings.pszIdentity);
  CopyField(out->UserCredSettings.pszDomain, in.UserCredSettings.pszDomain);
  CopyField(out->UserCredSettings.pszUserPwd, in.UserCredSettings.pszUserPwd);
  out->CredentialPromptOption = in.CredentialPromptOption;
  CopyField(out->IEEE8021X_CredSettings.psz802_1xUserIdentity, in.IEEE8021X_CredSettings.psz802_1xUserIdentity);
  CopyField(out->IEEE8021X_CredSettings.psz802_1xDomain, in.IEEE8021X_CredSettings.psz802_1xDomain);
  return kErrSuccess;
}

// The caller's record, copied into aligned storage of the size of its version.
template <typename Record>
DWORD ConvertCopy(const void* record, KAPI_PROFILE_6* out) {
  // The caller's buffer may have any alignment, and ConvertOlder reads it as a typed record.
  auto copy = std::make_unique<Record>();
  std::memcpy(copy.get(), record, sizeof(Record));
  DWORD result = ConvertOlder(*copy, out);
  // The copy can hold passwords and keys, so it is wiped before its memory is released, on refusal
  // too.
  kvcrypto::SecureWipe(copy.get(), sizeof(Record));
  return result;
}

// ---- Certificates ----------------------------------------------------------------------

constexpr WCHAR kRootStore[] = u"ROOT";
constexpr WCHAR kUserStore[] = u"MY";
constexpr DWORD kSha1Bytes = 20;

// The certificate list of the library, freed on every path.
class CertList {
 public:
  // A failed call leaves ok() false; the list pointer was set to null before this body ran.
  explicit CertList(DWORD type) { ok_ = CM_GetListFromStore(type, &list_) == 0; }
  ~CertList() { CM_FreeCertList(&list_); }
  CertList(const CertList&) = delete;
  CertList& operator=(const CertList&) = delete;
  bool ok() const { return ok_; }
  // The nodes belong to this object, so a pointer to one must not outlive it.
  const CM_CertNode* head() const { return list_; }

 private:
  CM_CertNode* list_ = nullptr;
  bool ok_ = false;
};

bool SameText(const WCHAR* a, const WCHAR* b) {
  // A missing name equals nothing, not even another missing name, so a certificate without a
  // display name is not found by accident.
  if (!a || !b) return false;
  size_t i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i)
    if (a[i] != b[i]) return false;
  // At least one text has ended here. They are equal only if both have, so "ab" does not match
  // "abc".
  return a[i] == b[i];
}

// Finds the first certificate of the store's list whose display name is exactly name and
// writes its SHA-1 thumbprint as lower-case hex into hashText. False when there is none.
bool FindCertificate(DWORD listType, const WCHAR* name, WCHAR (&hashText)[WYS_CERT_HASH_TEXT_LEN]) {
  CertList list(listType);
  if (!list.ok()) return false;
  for (const CM_CertNode* node = list.head(); node; node = node->pNext) {
    if (!SameText(node->pszDisplayName, name)) continue;
    // The digits and a terminator must fit: a 20-byte thumbprint needs 41 units. An unusable hash
    // on the first match ends the search; later certificates with the same name are not tried.
    if (node->dwHashLen == 0 || node->dwHashLen > sizeof node->Hash || 2 * node->dwHashLen >= WYS_CERT_HASH_TEXT_LEN)
      return false;
    static const char16_t kDigits[] = u"0123456789abcdef";
    // Supplies the terminator after the last digit and removes a longer hash that stood there
    // before.
    ClearField(hashText);
    for (DWORD i = 0; i < node->dwHashLen; ++i) {
      hashText[2 * i] = kDigits[node->Hash[i] >> 4];
      hashText[2 * i + 1] = kDigits[node->Hash[i] & 0xF];
    }
    return true;
  }
  return false;
}

// The thumbprints of a store's certificates, to tell afterwards which ones an install added.
std::vector<std::array<BYTE, kSha1Bytes>> Thumbprints(DWORD listType) {
  std::vector<std::array<BYTE, kSha1Bytes>> prints;
  CertList list(listType);
  for (const CM_CertNode* node = list.head(); node; node = node->pNext) {
    // Only 20-byte hashes can be compared and later searched for by SHA-1, so others are left out.
    if (node->dwHashLen != kSha1Bytes) continue;
    std::array<BYTE, kSha1Bytes> print;
    std::memcpy(print.data(), node->Hash, kSha1Bytes);
    prints.push_back(print);
  }
  return prints;
}

// Lists in *undo the certificates of the store that were not among before.
void NoteAdded(DWORD listType, const WCHAR* store, const std::vector<std::array<BYTE, kSha1Bytes>>& before,
               CertificateUndo* undo) {
  // Lists the store again and compares by thumbprint, since display names need not be unique.
  for (const auto& print : Thumbprints(listType)) {
    bool known = false;
    for (const auto& old : before) known = known || old == print;
    if (!known) undo->Added(store, print.data());
  }
}

// Runs an install (file or enrolment) and notes what it added to the store.
template <typename Install>
bool InstallNoting(DWORD listType, const WCHAR* store, CertificateUndo* undo, Install install) {
  // The first listing must be taken before the install runs; otherwise the new certificate would
  // already count as known.
  const auto before = Thumbprints(listType);
  const bool ok = install();
  // Done even when the install reports failure, so that whatever it added before failing is taken
  // out as well.
  NoteAdded(listType, store, before, undo);
  return ok;
}

// Deletes the certificate with this thumbprint from a system store (the library deletes by
// display name, which two certificates may share); for "MY" the library's kept record of the
// user certificate, named after the thumbprint, goes with it.
void RemoveCertificate(const WCHAR* store, const BYTE hash[kSha1Bytes]) {
  HCERTSTORE handle = CertOpenSystemStoreW(0, store);
  if (!handle) return;
  // The blob only points to the caller's bytes; the cast is there because its field is not const.
  CRYPT_HASH_BLOB blob{kSha1Bytes, const_cast<BYTE*>(hash)};
  PCCERT_CONTEXT cert = CertFindCertificateInStore(handle, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
  // Deleting frees the context even when it fails, so it must not be freed again. When nothing was
  // found, deleted stays false and the file below is left alone.
  const bool deleted = cert && CertDeleteCertificateFromStore(cert);  // frees the context
  CertCloseStore(handle, 0);
  if (deleted && SameText(store, kUserStore)) {
    // Two digits for each of the 20 bytes and a terminator make 41 units.
    WCHAR hex[2 * kSha1Bytes + 1] = {};
    BytesToHexW(kSha1Bytes, hash, hex);
    const std::u16string record = std::u16string(CM_USER_CERTS_FOLDER) + u"\\" + hex + u".ucs";
    DeleteFileW(record.c_str());
  }
}

// ---- Stage 3 tables -----------------------------------------------------------------------

struct AuthenticationRow {
  // The table below is indexed by the public authentication number, so its rows must keep the
  // order of that enumeration. FillServiceProfile checks the number against the table's size
  // first.
  DWORD service;
  DWORD inner;  // 0: the default's stays
};
// By KAPI_WLAN_AUTHENTICATION_TYPE.
constexpr AuthenticationRow kAuthentication[] = {
    {WYS_AUTH_NONE, 0},                            // KAPI_AUTH_NONE
    {WYS_AUTH_EAP_TLS, 0},                         // KAPI_EAP_TLS
    {WYS_AUTH_PEAP, WYS_INNER_MSCHAPV2},           // KAPI_PEAP_MSCHAPV2
    {WYS_AUTH_PEAP, WYS_INNER_TLS},                // KAPI_PEAP_TLS
    {WYS_AUTH_LEAP, 0},                            // KAPI_LEAP
    {WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_CHAP},      // KAPI_EAP_TTLS_CHAP
    {WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_MSCHAP},    // KAPI_EAP_TTLS_MSCHAP
    {WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_MSCHAPV2},  // KAPI_EAP_TTLS_MSCHAPV2
    {WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_PAP},       // KAPI_EAP_TTLS_PAP
    {WYS_AUTH_EAP_TTLS, WYS_TTLS_INNER_EAP_MD5},   // KAPI_EAP_TTLS_MD5
    {WYS_AUTH_PEAP, WYS_INNER_GTC},                // KAPI_PEAP_GTC
    {WYS_AUTH_EAP_FAST, WYS_INNER_MSCHAPV2},       // KAPI_EAP_FAST_MSCHAPV2
    {WYS_AUTH_EAP_FAST, WYS_INNER_TLS},            // KAPI_EAP_FAST_TLS
    {WYS_AUTH_EAP_FAST, WYS_INNER_GTC},            // KAPI_EAP_FAST_GTC
};

// Service security mode and variant by dwSecurityMode (5: CCKM, kept as WPA with the CCKM
// variant).
struct SecurityRow {
  DWORD mode;
  DWORD variant;
};
// Indexed by dwSecurityMode as well. Modes 3 and 5 share WYS_SECURITY_WPA and differ only in the
// variant.
constexpr SecurityRow kSecurity[] = {
    {WYS_SECURITY_OPEN_OR_WEP, WYS_SECURITY_VARIANT_NONE}, {WYS_SECURITY_WPA_PSK, WYS_SECURITY_VARIANT_NONE},
    {WYS_SECURITY_WPA2_PSK, WYS_SECURITY_VARIANT_NONE},    {WYS_SECURITY_WPA, WYS_SECURITY_VARIANT_NONE},
    {WYS_SECURITY_WPA2, WYS_SECURITY_VARIANT_NONE},        {WYS_SECURITY_WPA, WYS_SECURITY_VARIANT_CCKM},
};

// Ad-hoc transmit power (mW) by KAPI_TRANSMIT_POWER_LEVEL; the first two levels are
// infrastructure's.
struct PowerRow {
  DWORD level, power;
};
constexpr PowerRow kAdhocTxPower[] = {
    {KAPI_POWER_IBSS_FULL, 1000}, {KAPI_POWER_IBSS_30MW, 30}, {KAPI_POWER_IBSS_15MW, 15},
    {KAPI_POWER_IBSS_05MW, 5},    {KAPI_POWER_IBSS_01MW, 1},
};

// Searched by level, not indexed. An infrastructure level has no row, so it returns false and
// leaves *power unchanged, and an ad-hoc profile that uses one is refused.
bool AdhocTxPower(DWORD level, DWORD* power) {
  for (const PowerRow& row : kAdhocTxPower) {
    if (row.level != level) continue;
    *power = row.power;
    return true;
  }
  return false;
}

constexpr DWORD kWepPassMin = 4, kWepPassMax = 32;
constexpr DWORD kWpaPassMin = 8, kWpaPassMax = 63;
// Counts the two texts without terminators: an identity of 40 units leaves 23 for the domain.
constexpr DWORD kCredentialPairMax = 63;  // identity and domain together
// The bounds of the channel formula in FillServiceProfile: channel 1 gives 2412 and channel 11
// gives 2462.
constexpr DWORD kChannelFirst = 1, kChannelLast = 11;

bool HasFlag(DWORD flags, DWORD bit) { return (flags & bit) != 0; }

// The user certificate of an 802.1X profile.
DWORD FillUserCertificate(const KAPI_PROFILE_6& p, DWORD authentication, WYS_Profile* s, CertificateUndo* undo) {
  const DWORD flags = p.CredentialSettings.dwCredentialFlags;
  if (!HasFlag(flags, KAPI_REQUIRE_USER_CERTIFICATE)) {
    // The two TLS methods authenticate with the user's own certificate, so a profile that names
    // none is refused. For the other methods any hash already in the record is cleared.
    if (authentication == KAPI_EAP_TLS || authentication == KAPI_PEAP_TLS) return kInvalid;
    ClearField(s->pszUserCertHash);
    return kErrSuccess;
  }
  WCHAR name[KAPI_MAX_CERT_FNAME_LENGTH];
  if (HasFlag(flags, KAPI_SPECIFY_USER_CERTIFICATE_LOCAL)) {
    // A certificate that is already installed is only looked up by name; the store is not changed.
    CopyField(name, p.UserCertInstall.LocalCertInstall.pszUserCertFName);
  } else {
    const auto& remote = p.UserCertInstall.RemoteCertInstall;
    CopyField(name, remote.pszUserCertFName);
    WCHAR server[KAPI_MAX_REMOTE_SERVER_NAME_LEN], user[KAPI_MAX_REMOTE_USER_NAME_LEN],
        password[KAPI_MAX_REMOTE_PASSWORD_LEN];
    CopyField(server, remote.pszServerName);
    CopyField(user, remote.pszRemoteUserName);
    CopyField(password, remote.pszRemotePassword);
    // The login has to be handed to the library before the enrolment, which is given no
    // credentials of its own.
    const bool given = CM_SetUserLoginInfo(server, user, password) != 0;
    // The local copy is no longer needed once the library has the login, so it goes before the
    // enrolment starts.
    kvcrypto::SecureWipe(password, sizeof password);
    // Enrolment runs only when the login was accepted. What it adds to "MY" is listed in undo, so
    // a later refusal of the profile removes it.
    const bool enrolled = given && InstallNoting(CM_LIST_USER, kUserStore, undo, [] {
                            return CM_InstallCertificate(nullptr, CM_INSTALL_ENROLL) != FALSE;
                          });
    // The library keeps the login until the next one: its password goes at once.
    CM_SetUserLoginInfo(nullptr, nullptr, nullptr);
    // Tested only after the library's login has been cleared, so a failed enrolment does not leave
    // the password there either.
    if (!enrolled) return kInvalid;
  }
  // Success also needs a certificate with exactly this display name; an enrolment that delivers
  // one under another name still fails the profile.
  return FindCertificate(CM_LIST_USER, name, s->pszUserCertHash) ? kErrSuccess : kInvalid;
}

// The server certificate of an 802.1X profile. A file is installed into "ROOT" through the platform's own
// confirmation of a new root: a declined certificate is not there to be found.
DWORD FillServerCertificate(const KAPI_PROFILE_6& p, DWORD authentication, WYS_Profile* s, CertificateUndo* undo) {
  const DWORD flags = p.CredentialSettings.dwCredentialFlags;
  // These two EAP-FAST methods require a server certificate and force validation below.
  // KAPI_EAP_FAST_MSCHAPV2 is not among them.
  const bool fast = authentication == KAPI_EAP_FAST_TLS || authentication == KAPI_EAP_FAST_GTC;
  // Versions 2 and 3 use a server certificate whatever the flag says; later versions go by the
  // flag. This depends on stage 1 keeping the original version number.
  const bool used = HasFlag(flags, KAPI_REQUIRE_SERVER_CERTIFICATE) || p.dwVersion == KAPI_PROFILE_2_VERSION ||
                    p.dwVersion == KAPI_PROFILE_3_VERSION;
  if (!used) {
    if (fast) return kInvalid;
    s->dwValidateServer = 2;
    return kErrSuccess;
  }
  WCHAR name[KAPI_MAX_CERT_FNAME_LENGTH];
  if (HasFlag(flags, KAPI_SPECIFY_SERVER_CERTIFICATE_LOCAL)) {
    CopyField(name, p.ServerCertInstall.LocalCertInstall.pszServerCertFName);
  } else {
    const auto& file = p.ServerCertInstall.FileCertInstall;
    CopyField(name, file.pszServerCertFName);
    WCHAR path[KAPI_MAX_SERVER_CERT_PATH_LEN];
    CopyField(path, file.pszServerCertPath);
    // The store is listed before and after the install, so the new root can be removed if the
    // profile fails later.
    if (!InstallNoting(CM_LIST_ROOT, kRootStore, undo,
                       [&path] { return CM_InstallCertificate(path, CM_INSTALL_ROOT_FILE) != FALSE; }))
      return kInvalid;
  }
  if (!FindCertificate(CM_LIST_ROOT, name, s->pszServerCertHash)) return kInvalid;
  // The || binds tighter than the ?:, so the value is 1 when the flag is set or the method is one
  // of the two above, and 2 otherwise.
  s->dwValidateServer = HasFlag(flags, KAPI_VALIDATE_SERVER_CERTIFICATE) || fast ? 1 : 2;
  return kErrSuccess;
}

// Credentials and the credential cache.
DWORD FillCredentials(const KAPI_PROFILE_6& p, DWORD authentication, WYS_Profile* s) {
  if (authentication == KAPI_AUTH_NONE) {
    // The record started from the service's defaults, so these fields are cleared and not just
    // left alone.
    ClearField(s->pszServerName);
    ClearField(s->pszIdentity);
    ClearField(s->pszDomain);
    return kErrSuccess;
  }
  const DWORD flags = p.CredentialSettings.dwCredentialFlags;
  const auto& cred = p.UserCredSettings;
  if (HasFlag(flags, KAPI_SPECIFY_PROFILE_TYPE_AS_USER_PROFILE)) {
    // The user is asked at connection time, so the identity, domain and password of the record are
    // not copied.
    s->dwFlags |= WYS_PROFILE_FLAG_PROMPT;
  } else {
    if (FieldLength(cred.pszIdentity) + FieldLength(cred.pszDomain) > kCredentialPairMax) return kInvalid;
    CopyField(s->pszIdentity, cred.pszIdentity);
    CopyField(s->pszDomain, cred.pszDomain);
    // Without an identity a password has no use and is cleared. A password that begins with '*' is
    // not copied, and the one already in the service record stays.
    if (FieldLength(cred.pszIdentity) == 0)
      ClearField(s->pszUserPwd);
    else if (cred.pszUserPwd[0] != u'*')
      CopyField(s->pszUserPwd, cred.pszUserPwd);
  }
  if ((authentication == KAPI_PEAP_GTC || authentication == KAPI_EAP_FAST_GTC) &&
      HasFlag(flags, KAPI_USE_TOKEN_PASSWORD)) {
    // This must follow the password handling above: a token password changes each time, so the one
    // just copied is wiped again.
    s->dwTokenPassword = 1;
    kvcrypto::SecureWipe(s->pszUserPwd, sizeof s->pszUserPwd);
  }

  const auto& prompt = p.CredentialPromptOption;
  // Built up from zero, so the result replaces the default's cache options and does not add to
  // them.
  DWORD cache = 0;
  if (HasFlag(prompt.dwCacheOpts, KAPI_CACHE_OPTION_CONNECT)) cache |= WYS_CACHE_PROMPT_CONNECT;
  if (HasFlag(prompt.dwCacheOpts, KAPI_CACHE_OPTION_RESUME)) cache |= WYS_CACHE_PROMPT_RESUME;
  // The timed option needs exactly one kind of time, an interval or the fixed times; anything else
  // is refused.
  if (HasFlag(prompt.dwCacheOpts, KAPI_CACHE_OPTION_TIME)) {
    cache |= WYS_CACHE_PROMPT_TIMED;
    if (prompt.dwTimeCacheOpts == KAPI_TIME_CACHE_INTERVAL) {
      cache |= WYS_CACHE_PROMPT_INTERVAL;
      s->dwCacheRT = prompt.TimePromptOption.TimeInterval.dwCacheRT;
    } else if (prompt.dwTimeCacheOpts == KAPI_TIME_CACHE_ABSOLUTE) {
      cache |= WYS_CACHE_PROMPT_ABSOLUTE;
      const auto& times = prompt.TimePromptOption.AbsoluteTime;
      const WCHAR* texts[WYS_PROMPT_TIME_COUNT] = {times.pszFirstLoginPromptTime, times.pszSecondLoginPromptTime,
                                                   times.pszThirdLoginPromptTime, times.pszFourthLoginPromptTime};
      for (size_t i = 0; i < WYS_PROMPT_TIME_COUNT; ++i) {
        // Empty texts are accepted and stored as WYS_PROMPT_TIME_EMPTY, so fewer than all the
        // times may be given. One malformed text refuses the profile.
        if (!ParsePromptTime(texts[i], KAPI_MAX_TIME_STR_LEN, &s->dwPromptTime[i])) return kInvalid;
      }
    } else {
      return kInvalid;
    }
  }
  s->dwCacheOpts = cache;
  return kErrSuccess;
}

// Encryption and keys.
DWORD FillEncryption(const KAPI_PROFILE_6& p, bool keysFromRecord, WYS_Profile* s) {
  const auto& algorithm = p.EncryptionAlgorithm;
  switch (p.dwEncryption) {
    case KAPI_ENCRYPTION_NONE:
      s->dwEncryption = WYS_ENCRYPTION_NONE;
      return kErrSuccess;
    case KAPI_ENCRYPTION_40BIT_HEX:
    case KAPI_ENCRYPTION_128BIT_HEX: {
      const bool wide = p.dwEncryption == KAPI_ENCRYPTION_128BIT_HEX;
      s->dwEncryption = wide ? WYS_ENCRYPTION_WEP104 : WYS_ENCRYPTION_WEP40;
      // With 802.1X only the cipher width is set; the keys come from the authentication, and those
      // in the record are ignored.
      if (!keysFromRecord) return kErrSuccess;
      const DWORD index = wide ? algorithm.WEP128BitHexKey.dwWEPKeyIndex : algorithm.WEP40BitHexKey.dwWEPKeyIndex;
      // Checked before the loop, so the key in use is sure to be one of those visited and
      // therefore validated.
      if (index > KAPI_FOURTH_WEP_KEY) return kInvalid;
      s->dwWEPKeyIndex = index;
      const size_t digits = wide ? 2 * KAPI_MAX_KEY_LENGTH_104_BIT : 2 * KAPI_MAX_KEY_LENGTH_40_BIT;
      for (DWORD k = 0; k < KAPI_MAX_WEP_KEYS; ++k) {
        const WCHAR* key = wide ? algorithm.WEP128BitHexKey.pszWEPKey[k] : algorithm.WEP40BitHexKey.pszWEPKey[k];
        bool hex = true;
        // Stops at the first unit that is not a hex digit. A terminator is one, so a short key
        // ends the loop before anything behind it is read.
        for (size_t i = 0; i < digits && hex; ++i) hex = IsHexDigit(key[i]);
        if (!hex) {
          if (k == index) return kInvalid;  // the key in use must be valid
          // An unused slot without a valid key is no error; it keeps what the service record
          // already held.
          continue;
        }
        // Only the digits are copied, so the clearing is what terminates the key.
        ClearField(s->pszWEPKey[k]);
        std::memcpy(s->pszWEPKey[k], key, digits * sizeof(WCHAR));
      }
      return kErrSuccess;
    }
    case KAPI_ENCRYPTION_40BIT_PASSPH:
    case KAPI_ENCRYPTION_128BIT_PASSPH: {
      const bool wide = p.dwEncryption == KAPI_ENCRYPTION_128BIT_PASSPH;
      s->dwEncryption = wide ? WYS_ENCRYPTION_WEP104 : WYS_ENCRYPTION_WEP40;
      if (!keysFromRecord) return kErrSuccess;
      const KAPI_WEPPassKey& pass = wide ? algorithm.WEP128BitPassKey : algorithm.WEP40BitPassKey;
      if (pass.dwWEPKeyIndex > KAPI_FOURTH_WEP_KEY) return kInvalid;
      s->dwWEPKeyIndex = pass.dwWEPKeyIndex;
      WCHAR phrase[KAPI_MAX_PASSPHRASE_LENGTH];
      CopyField(phrase, pass.pszWEPPassPhrase);
      const size_t length = FieldLength(phrase);
      // The bounds are the same as in WepKeys. Here the phrase must also be wiped before each
      // return, because a plain array does not do that itself.
      if (length < kWepPassMin || length > kWepPassMax) {
        kvcrypto::SecureWipe(phrase, sizeof phrase);
        return kInvalid;
      }
      WCHAR keys[KAPI_WEP_KEYS_TEXT_UNITS] = {};
      // Both mode values lead to the WEP branch of PassPhraseGenerateKey.
      PassPhraseGenerateKey(wide ? 3 : 2, s->pszSSID, phrase, keys);
      kvcrypto::SecureWipe(phrase, sizeof phrase);
      // The generator returns 0 on failure too, so an empty first key is the only sign of it.
      if (keys[0] == 0) return kInvalid;
      for (DWORD k = 0; k < KAPI_MAX_WEP_KEYS; ++k)
        CopyText(s->pszWEPKey[k], WYS_WEP_KEY_TEXT_LEN, keys + k * KAPI_WEP_HEX_KEY_104_BIT_UNITS,
                 KAPI_WEP_HEX_KEY_104_BIT_UNITS);
      kvcrypto::SecureWipe(keys, sizeof keys);
      return kErrSuccess;
    }
    case KAPI_ENCRYPTION_TKIP:
    case KAPI_ENCRYPTION_AES: {
      const bool aes = p.dwEncryption == KAPI_ENCRYPTION_AES;
      s->dwEncryption = aes ? WYS_ENCRYPTION_AES : WYS_ENCRYPTION_TKIP;
      // Only the value 1 allows mixed mode; any other counts as off.
      if (aes) s->dwWPA2Mixed = algorithm.AESType.dwAllowMixedMode == 1 ? 1 : 0;
      // The operating mode is tested first, because only an infrastructure record has an
      // authentication to look at.
      if (p.dwOpMode == KAPI_NDIS802_11INFRASTRUCTURE &&
          p.NetworkType.Infrastructure.dwAuthentication != KAPI_AUTH_NONE)
        return kErrSuccess;  // 802.1X: the keys come from the authentication
      const WCHAR* phrase = aes ? algorithm.AESType.pszAESPassphrase : algorithm.TKIPType.pszTKIPPassphrase;
      const size_t length = TextLength(phrase, KAPI_MAX_PASSPHRASE_LENGTH);
      // A pass phrase has 8 to 63 units, so a raw key of 64 hex digits is refused here. A text
      // without a terminator also counts as too long.
      if (length < kWpaPassMin || length > kWpaPassMax) return kInvalid;
      CopyText(s->pszPassphrase, WYS_PASSPHRASE_LEN, phrase, KAPI_MAX_PASSPHRASE_LENGTH);
      return kErrSuccess;
    }
    default:
      return kInvalid;
  }
}

// Addressing and power mode.
DWORD FillAddressingAndPower(const KAPI_PROFILE_6& p, WYS_Profile* s) {
  if (p.dwIPAddressingMode == KAPI_ADDR_MODE_IPV4_DHCP) {
    s->dwDHCP = WYS_DHCP_ON;
  } else if (p.dwIPAddressingMode == KAPI_ADDR_MODE_IPV4_STATIC) {
    s->dwDHCP = 0;
    // The address texts are copied as they are; their form is not checked here.
    const KAPI_IPV4Settings& ip = p.StaticIPSettings.IPV4Settings;
    CopyField(s->pszIPV4Address, ip.pszIPV4Address);
    CopyField(s->pszIPV4SubnetMask, ip.pszIPV4SubnetMask);
    CopyField(s->pszIPV4Gateway, ip.pszIPV4Gateway);
    CopyField(s->pszIPV4DNS1, ip.pszIPV4DNS1);
    CopyField(s->pszIPV4DNS2, ip.pszIPV4DNS2);
    CopyField(s->pszIPV4WINS1, ip.pszIPV4WINS1);
    CopyField(s->pszIPV4WINS2, ip.pszIPV4WINS2);
  } else {
    return kInvalid;
  }
  // The public levels are mapped one by one, so an unknown number is refused and not passed on to
  // the service.
  switch (p.dwPowerIndex) {
    case KAPI_WLAN_POWERMODE_CAM:
      s->dwPowerIndex = WYS_POWER_CAM;
      return kErrSuccess;
    case KAPI_WLAN_POWERMODE_FAST_POWER_SAVE:
      s->dwPowerIndex = WYS_POWER_FAST_SAVE;
      return kErrSuccess;
    case KAPI_WLAN_POWERMODE_MAX_POWER_SAVE:
      s->dwPowerIndex = WYS_POWER_MAX_SAVE;
      return kErrSuccess;
    default:
      return kInvalid;
  }
}

}  // namespace

// ---- Stage 1 ------------------------------------------------------------------------------

DWORD ConvertToProfile6(const void* record, DWORD length, KAPI_PROFILE_6* out) {
  DWORD version;
  // The length must cover the version before it is read; each case then checks it against the size
  // of its own version. Longer input is accepted and the excess ignored.
  if (length < sizeof version) return kInvalid;
  std::memcpy(&version, record, sizeof version);
  switch (version) {
    case KAPI_PROFILE_6_VERSION:
      if (length < sizeof(KAPI_PROFILE_6)) return kInvalid;
      // Already in the target layout, so it is copied without any check of its contents; stages 2
      // and 3 do that.
      std::memcpy(out, record, sizeof(KAPI_PROFILE_6));
      return kErrSuccess;
    case KAPI_PROFILE_4_VERSION:
      if (length < sizeof(KAPI_PROFILE_4)) return kInvalid;
      return ConvertCopy<KAPI_PROFILE_4>(record, out);
    case KAPI_PROFILE_3_VERSION:
      if (length < sizeof(KAPI_PROFILE_3)) return kInvalid;
      return ConvertCopy<KAPI_PROFILE_3>(record, out);
    case KAPI_PROFILE_2_VERSION:
      if (length < sizeof(KAPI_PROFILE_2)) return kInvalid;
      return ConvertCopy<KAPI_PROFILE_2>(record, out);
    default:
      return kInvalid;
  }
}

DWORD ConvertProfileInput(const KapiCall& call, BYTE* out, DWORD outSize, DWORD* outLength) {
  if (outSize < sizeof(KAPI_PROFILE_6)) return kErrMemoryAllocation;
  // Converted in a separate record first, so out is written only when the conversion succeeds.
  auto converted = std::make_unique<KAPI_PROFILE_6>();
  DWORD result = ConvertToProfile6(call.in, call.inLength, converted.get());
  if (result == kErrSuccess) {
    std::memcpy(out, converted.get(), sizeof(KAPI_PROFILE_6));
    *outLength = sizeof(KAPI_PROFILE_6);
  }
  // Wiped on failure as well, since a conversion that was refused may already have copied secrets.
  kvcrypto::SecureWipe(converted.get(), sizeof(KAPI_PROFILE_6));
  return result;
}

// ---- Stage 2 ------------------------------------------------------------------------------

DWORD ValidateProfile6(const KAPI_PROFILE_6& p) {
  const DWORD encryption = p.dwEncryption;
  // Relies on the order of the encryption values: up to KAPI_ENCRYPTION_128BIT_PASSPH lie no
  // encryption and the WEP kinds, so TKIP and AES are refused for ad-hoc networks.
  if (p.dwOpMode == KAPI_NDIS802_11IBSS) return encryption <= KAPI_ENCRYPTION_128BIT_PASSPH ? kErrSuccess : kInvalid;
  if (p.dwOpMode != KAPI_NDIS802_11INFRASTRUCTURE) return kErrSuccess;  // stage 3 refuses it
  const DWORD authentication = p.NetworkType.Infrastructure.dwAuthentication;
  // True only within the known 802.1X methods, so an authentication number past the last one fails
  // in each security mode.
  const bool dot1x = authentication >= KAPI_EAP_TLS && authentication <= KAPI_EAP_FAST_GTC;
  const bool wpa2Cipher = encryption == KAPI_ENCRYPTION_TKIP || encryption == KAPI_ENCRYPTION_AES;
  bool ok = false;
  switch (p.NetworkType.Infrastructure.dwSecurityMode) {
    case 0:  // legacy
      // With 802.1X the legacy mode accepts only the 128-bit pass-phrase value, used here as a
      // marker: its phrase is not read. This is why ConvertOlder rewrites the 128-bit hex value to
      // it.
      ok = authentication == KAPI_AUTH_NONE ? encryption <= KAPI_ENCRYPTION_128BIT_PASSPH
                                            : dot1x && encryption == KAPI_ENCRYPTION_128BIT_PASSPH;
      break;
    case 1:  // WPA personal
      ok = authentication == KAPI_AUTH_NONE && encryption == KAPI_ENCRYPTION_TKIP;
      break;
    case 2:  // WPA2 personal
      // WPA2 accepts TKIP as well as AES, whereas the WPA modes take TKIP only.
      ok = authentication == KAPI_AUTH_NONE && wpa2Cipher;
      break;
    case 3:  // WPA enterprise
    case 5:  // CCKM with WPA
      ok = dot1x && encryption == KAPI_ENCRYPTION_TKIP;
      break;
    case 4:  // WPA2 enterprise
      ok = dot1x && wpa2Cipher;
      break;
    default:
      ok = false;
  }
  return ok ? kErrSuccess : kInvalid;
}

// ---- Stage 3 ------------------------------------------------------------------------------

bool ParsePromptTime(const WCHAR* text, size_t units, DWORD* value) {
  const size_t length = TextLength(text, units);
  // An empty text is a valid "no time", not an error.
  if (length == 0) {
    *value = WYS_PROMPT_TIME_EMPTY;
    return true;
  }
  DWORD parts[2] = {0, 0};
  size_t digits[2] = {0, 0};
  size_t part = 0;
  for (size_t i = 0; i < length; ++i) {
    const WCHAR c = text[i];
    // Only the first colon moves on to the minutes; a second one falls through to the refusal
    // below.
    if (c == u':' && part == 0) {
      part = 1;
    } else if (c >= u'0' && c <= u'9' && digits[part] < 2) {
      parts[part] = parts[part] * 10 + DWORD(c - u'0');
      ++digits[part];
    } else {
      return false;
    }
  }
  // Both parts need at least one digit, so "7:" and ":30" fail, and so does "730" for want of a
  // colon. "7:05" gives 7 * 256 + 5 = 1797.
  if (part != 1 || digits[0] == 0 || digits[1] == 0 || parts[0] > 23 || parts[1] > 59) return false;
  *value = parts[0] * 256 + parts[1];
  return true;
}

// Expects s to hold the service's defaults already: fields that are not assigned keep them. On an
// error s is left partly filled and must be thrown away, while undo knows which certificates were
// installed up to then.
DWORD FillServiceProfile(const KAPI_PROFILE_6& p, WYS_Profile* s, CertificateUndo* undo) {
  s->dwVersion = WYS_PROFILE_VERSION;
  CopyField(s->pszName, p.pszName);
  CopyField(s->pszSSID, p.pszSSID);

  // Ad-hoc records carry no authentication: the WEP keys come from the record.
  bool keysFromRecord = true;
  if (p.dwOpMode == KAPI_NDIS802_11IBSS) {
    s->dwOpMode = WYS_OPMODE_ADHOC;
    s->dwLongPreamble = 0;
    const DWORD channel = p.NetworkType.Adhoc.dwChannel;
    if (channel < kChannelFirst || channel > kChannelLast) return kInvalid;
    // The service takes the centre frequency in MHz, not the channel number: channel 6 becomes
    // 2407 + 30 = 2437.
    s->dwChannel = 2407 + 5 * channel;
    if (FieldLength(p.pszCountryCode) == 0)
      SetField(s->pszCountryCode, u"US");
    else
      CopyField(s->pszCountryCode, p.pszCountryCode);
    s->dwAuthentication = WYS_AUTH_NONE;
    // Refuses the infrastructure power levels, which have no row in the ad-hoc table.
    if (!AdhocTxPower(p.dwTxPower, &s->dwTxPower)) return kInvalid;
  } else if (p.dwOpMode == KAPI_NDIS802_11INFRASTRUCTURE) {
    s->dwOpMode = WYS_OPMODE_INFRASTRUCTURE;
    if (FieldLength(p.pszCountryCode) == 0)
      SetField(s->pszCountryCode, KAPI_ALLOW_ANY_COUNTRY);
    else
      CopyField(s->pszCountryCode, p.pszCountryCode);
    const DWORD authentication = p.NetworkType.Infrastructure.dwAuthentication;
    // Must come before the two table reads below, which use the number as an index.
    if (authentication >= std::size(kAuthentication)) return kInvalid;
    s->dwAuthentication = kAuthentication[authentication].service;
    // A zero in the table means that the method sets no inner method, and the default stays.
    if (kAuthentication[authentication].inner) s->dwInnerMethod = kAuthentication[authentication].inner;

    // These two use no certificates; the remaining methods go through both certificate steps.
    if (authentication == KAPI_AUTH_NONE || authentication == KAPI_LEAP) {
      ClearField(s->pszServerCertHash);
    } else {
      // Either step may install something. If the second one or anything later fails, what the
      // first one added is still listed in undo and gets removed.
      if (DWORD e = FillUserCertificate(p, authentication, s, undo)) return e;
      if (DWORD e = FillServerCertificate(p, authentication, s, undo)) return e;
    }
    if (DWORD e = FillCredentials(p, authentication, s)) return e;

    // Only PEAP and EAP-TTLS get the separate tunnel identity here; for other methods these fields
    // are not touched.
    if (s->dwAuthentication == WYS_AUTH_PEAP || s->dwAuthentication == WYS_AUTH_EAP_TTLS) {
      const auto& tunnel = p.IEEE8021X_CredSettings;
      if (HasFlag(p.CredentialSettings.dwCredentialFlags, KAPI_ENABLE_SECURE_TUNNEL_CREDENTIALS)) {
        // The tunnel's identity and domain share the same limit of 63 units together as the main
        // pair.
        if (FieldLength(tunnel.psz802_1xUserIdentity) + FieldLength(tunnel.psz802_1xDomain) > kCredentialPairMax)
          return kInvalid;
        CopyField(s->psz802_1xUserIdentity, tunnel.psz802_1xUserIdentity);
        CopyField(s->psz802_1xDomain, tunnel.psz802_1xDomain);
      } else {
        ClearField(s->psz802_1xUserIdentity);
        ClearField(s->psz802_1xDomain);
      }
    }

    if (p.dwTxPower == KAPI_POWER_BSS_AUTO)
      s->dwTxPower = 0;
    else if (p.dwTxPower == KAPI_POWER_BSS_PLUS)
      s->dwTxPower = 1;
    else
      return kInvalid;
    const DWORD securityMode = p.NetworkType.Infrastructure.dwSecurityMode;
    // ValidateProfile6 lets only modes 0 to 5 through; the check here keeps the table read in
    // bounds on its own account as well.
    if (securityMode >= std::size(kSecurity)) return kInvalid;
    s->dwSecurityMode = kSecurity[securityMode].mode;
    s->dwSecurityVariant = kSecurity[securityMode].variant;
    // The pre-shared-key word belongs to the modes that use a pre-shared key.
    s->dwPreSharedKey = s->dwSecurityMode == WYS_SECURITY_WPA_PSK || s->dwSecurityMode == WYS_SECURITY_WPA2_PSK ? 1 : 0;
    // With any 802.1X method FillEncryption must not look for WEP keys in the record.
    keysFromRecord = authentication == KAPI_AUTH_NONE;
  } else {
    return kInvalid;
  }

  s->dwCountryIsIR = 0;
  s->dwBandMask = WYS_BAND_ALL;
  // Runs after the names and the operating mode are set, and needs keysFromRecord from the branch
  // above.
  if (DWORD e = FillEncryption(p, keysFromRecord, s)) return e;
  return FillAddressingAndPower(p, s);
}

// ---- Certificates taken out again -----------------------------------------------------

void CertificateUndo::Added(const WCHAR* store, const BYTE hash[20]) {
  // The store name is kept as a pointer, so it must outlive this object; the callers pass the
  // constant names. The hash is copied, because the caller's bytes may go away.
  Entry entry{store, {}};
  std::memcpy(entry.hash, hash, sizeof entry.hash);
  added_.push_back(entry);
}

CertificateUndo::~CertificateUndo() {
  // Goes by thumbprint, so another certificate with the same display name is not touched.
  for (const Entry& entry : added_) RemoveCertificate(entry.store, entry.hash);
}

// ---- ADD_WLAN_PROFILE -------------------------------------------------------------------

DWORD HandleAddProfile(KapiCall& call) {
  WYS_Options options;
  if (DWORD e = LockTest(&options)) return e;
  const KAPI_WysApiTable& api = WysApi();

  auto service = std::make_unique<WYS_Profile>();
  std::memset(service.get(), 0, sizeof(WYS_Profile));
  // Set again after the clearing, so InitProfile receives a record that states its version.
  service->dwVersion = WYS_PROFILE_VERSION;
  // Declared after the pointer that owns the record, so it is destroyed first and wipes the memory
  // before it is freed.
  struct Wipe {
    WYS_Profile* p;
    ~Wipe() { kvcrypto::SecureWipe(p, sizeof *p); }
  } wipe{service.get()};
  // Fills in the service's defaults, which FillServiceProfile builds on; it has to come before
  // that call.
  if (DWORD status = api.InitProfile(service.get())) return MapServiceStatus(status);
  // The ID that came with the new record, kept here so that it can be returned to the caller at
  // the end.
  WCHAR guid[WYS_GUID_TEXT_LEN];
  std::memcpy(guid, service->pszProfileID, sizeof guid);

  auto profile = std::make_unique<KAPI_PROFILE_6>();
  // Expects the version 6 layout that ConvertProfileInput produces, copied into aligned storage so
  // that it can be used as a typed record.
  std::memcpy(profile.get(), call.in, sizeof(KAPI_PROFILE_6));
  struct WipeRecord {
    KAPI_PROFILE_6* p;
    ~WipeRecord() { kvcrypto::SecureWipe(p, sizeof *p); }
  } wipeRecord{profile.get()};

  CertificateUndo undo;  // takes out what it lists unless kept
  // Validation comes before the filling, so an impossible combination is refused before any
  // certificate is installed.
  if (DWORD e = ValidateProfile6(*profile)) return e;
  if (DWORD e = FillServiceProfile(*profile, service.get(), &undo)) return e;
  // If the service refuses the profile, undo has not been kept yet, and the certificates installed
  // for it are removed on return.
  if (DWORD status = api.SetProfile(service.get())) return MapServiceStatus(status);
  // Only now does a stored profile depend on the certificates, so they may stay.
  undo.Keep();

  KAPI_AddedWLANProfileParams_1 added;
  // The caller's record is read first, so that fields not set below go back as they came.
  std::memcpy(&added, call.out, sizeof added);
  added.dwVersion = KAPI_ADDED_WLAN_PROFILE_PARAMS_1_VERSION;
  added.dwType = KAPI_ADDED_WLAN_PROFILE_PARAMS_TYPE;
  std::memcpy(added.pszProfileID, guid, sizeof added.pszProfileID);
  std::memcpy(call.out, &added, sizeof added);
  return kErrSuccess;
}

}  // namespace kapi
