// The pre-shared key of a pass-phrase profile and its hand-over to the kit.
#include "wysrv/kit_psk.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "kvcrypto/pbkdf2.h"
#include "kvcrypto/sha256.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"

namespace {

constexpr DWORD kDerivedBytes = 40;  // two PBKDF2 blocks
constexpr DWORD kPassphraseBufferBytes = 128;
constexpr DWORD kMaxSsidBytes = 32;

int KitCreatePsk(const BYTE* key, DWORD length, AC_CREDENTIAL* credential) {
  return acCredCreatePsk(key, length, credential);
}
int KitPortSetCredential(AC_PORT port, AC_CREDENTIAL credential) { return acPortSetCredential(port, credential); }
int KitFreePsk(AC_CREDENTIAL* credential) { return acCredFreePsk(credential); }

const WysKitPskOps kKitOps = {KitCreatePsk, KitPortSetCredential, KitFreePsk};
std::atomic<const WysKitPskOps*> g_kitOps{&kKitOps};

// The units of a text up to its terminator, at most `max`.
DWORD Units(const WCHAR* text, DWORD max) {
  DWORD n = 0;
  while (n < max && text[n]) ++n;
  return n;
}

// Clears a buffer on every way out of a scope.
template <size_t N>
struct Wiped {
  BYTE bytes[N] = {};
  ~Wiped() { kvcrypto::SecureWipe(bytes, N); }
};

// The key of the network derived last, with a digest of the pass phrase and SSID bytes it was
// derived from (the pass phrase itself is not kept). Coming back to that network (after a link
// loss, the radio switched off and on, the profile applied again, a visit to an open network)
// takes it rather than 4096 rounds of HMAC-SHA1 for each of two blocks, as an access point
// derives its key once when it is configured. One network only: the key is kept no longer than
// the next derivation or the service's stop.
struct LastKey {
  std::mutex lock;
  bool held = false;
  BYTE source[kvcrypto::Sha256::kDigestSize] = {};
  BYTE key[WYS_PSK_BYTES] = {};

  void forget() {
    held = false;
    kvcrypto::SecureWipe(source, sizeof source);
    kvcrypto::SecureWipe(key, sizeof key);
  }
};

// SHA-256 of the pass phrase's and the SSID's lengths and bytes.
void DigestOfSource(const BYTE* phrase, DWORD phraseBytes, const BYTE* ssid, DWORD ssidBytes,
                    BYTE out[kvcrypto::Sha256::kDigestSize]) {
  kvcrypto::Sha256 h;
  const BYTE lengths[2] = {BYTE(phraseBytes), BYTE(ssidBytes)};  // at most 127 and 32
  h.Update(&lengths[0], 1);
  h.Update(phrase, phraseBytes);
  h.Update(&lengths[1], 1);
  h.Update(ssid, ssidBytes);
  h.Final(out);
}

LastKey& TheLastKey() {
  static LastKey* last = new LastKey;  // never destroyed: wiped by WysForgetDerivedKey at the stop
  return *last;
}

}  // namespace

void WysForgetDerivedKey() {
  LastKey& last = TheLastKey();
  std::lock_guard<std::mutex> g(last.lock);
  last.forget();
}

int Pbkdf2Sha1(const char* passphrase, const BYTE* ssid, DWORD ssidLength, BYTE out[40]) {
  std::memset(out, 0, kDerivedBytes);
  if (!passphrase || (!ssid && ssidLength)) return 1;
  const size_t length = strnlen(passphrase, WYS_PASSPHRASE_MAX_BYTES + 1);
  if (length < WYS_PASSPHRASE_MIN_BYTES || length > WYS_PASSPHRASE_MAX_BYTES) return 1;
  if (ssidLength > kMaxSsidBytes) return 1;
  kvcrypto::Pbkdf2HmacSha1(passphrase, length, ssid, ssidLength, WYS_PSK_ITERATIONS, out, kDerivedBytes);
  return 0;
}

int DerivePsk(const WCHAR* passphrase, const WCHAR* ssid, BYTE out[WYS_PSK_BYTES]) {
  std::memset(out, 0, WYS_PSK_BYTES);
  if (!passphrase || !ssid) return 1;
  Wiped<kPassphraseBufferBytes> phrase;
  const int phraseUnits = int(Units(passphrase, WYS_PASSPHRASE_LEN));
  // Longer than the buffer holds with its terminator: too long for a key in any case.
  if (phraseUnits >= int(kPassphraseBufferBytes)) return 1;
  if (phraseUnits && WideCharToMultiByte(CP_ACP, 0, passphrase, phraseUnits, reinterpret_cast<char*>(phrase.bytes),
                                         int(kPassphraseBufferBytes - 1), nullptr, nullptr) != phraseUnits)
    return 1;
  // The salt takes as many bytes as the SSID has units.
  const DWORD ssidUnits = Units(ssid, WYS_SSID_LEN);
  if (ssidUnits > kMaxSsidBytes) return 1;
  BYTE salt[kMaxSsidBytes] = {};
  if (ssidUnits && WideCharToMultiByte(CP_ACP, 0, ssid, int(ssidUnits), reinterpret_cast<char*>(salt),
                                       int(sizeof(salt)), nullptr, nullptr) != int(ssidUnits))
    return 1;
  Wiped<kvcrypto::Sha256::kDigestSize> source;
  DigestOfSource(phrase.bytes, DWORD(phraseUnits), salt, ssidUnits, source.bytes);
  LastKey& last = TheLastKey();
  {
    std::lock_guard<std::mutex> g(last.lock);
    if (last.held && std::memcmp(last.source, source.bytes, sizeof last.source) == 0) {
      std::memcpy(out, last.key, WYS_PSK_BYTES);
      return 0;
    }
  }
  Wiped<kDerivedBytes> derived;
  if (Pbkdf2Sha1(reinterpret_cast<const char*>(phrase.bytes), salt, ssidUnits, derived.bytes) != 0) return 1;
  std::memcpy(out, derived.bytes, WYS_PSK_BYTES);
  std::lock_guard<std::mutex> g(last.lock);
  std::memcpy(last.source, source.bytes, sizeof last.source);
  std::memcpy(last.key, derived.bytes, WYS_PSK_BYTES);
  last.held = true;
  return 0;
}

int PskFromProfile(const WYS_Profile* profile, BYTE* out, DWORD* length) {
  if (!length) return WYS_KIT_FAILED;
  const DWORD room = *length;
  *length = 0;
  if (!profile || profile->dwAuthentication != WYS_AUTH_NONE ||
      (profile->dwEncryption != WYS_ENCRYPTION_TKIP && profile->dwEncryption != WYS_ENCRYPTION_AES))
    return WYS_KIT_NO_SUCH_ITEM;
  if (!out || room < WYS_PSK_BYTES) return WYS_KIT_BUFFER_TOO_SHORT;
  if (DerivePsk(profile->pszPassphrase, profile->pszSSID, out) != 0) return WYS_KIT_FAILED;
  *length = WYS_PSK_BYTES;
  return WYS_KIT_OK;
}

const WysKitPskOps* WysSetKitPskOps(const WysKitPskOps* ops) { return g_kitOps.exchange(ops ? ops : &kKitOps); }

int SetKitPsk(AC_PORT port, const WYS_Profile* profile) {
  Wiped<WYS_PSK_BYTES> key;
  DWORD length = WYS_PSK_BYTES;
  const int derived = PskFromProfile(profile, key.bytes, &length);
  if (derived != WYS_KIT_OK) return derived;
  if (port == 0) return WYS_KIT_FAILED;
  const WysKitPskOps* ops = g_kitOps.load();
  AC_CREDENTIAL credential = nullptr;
  const int created = ops->CreatePsk(key.bytes, length, &credential);
  if (created != WYS_KIT_OK) return created;
  const int attached = ops->PortSetCredential(port, credential);
  ops->FreePsk(&credential);
  return attached;
}
