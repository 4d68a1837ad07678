// PassPhraseGenerateKey: the WPA pre-shared key of a pass phrase and an SSID, or four WEP
// keys from a pass phrase.
#include <cstring>

#include "KovanePublicAPI.h"
#include "kvcrypto/codec.h"
#include "kvcrypto/pbkdf2.h"
#include "kvcrypto/wep_passphrase.h"
#include "kvcrypto/wipe.h"
#include "plat/codepage.h"
#include "plat/visibility.h"

namespace {

// One more than the longest valid phrase: a count that reaches 64 shows that the phrase is too
// long.
constexpr size_t kPassPhraseUnits = 64;  // units of the pass phrase read in mode 4
constexpr size_t kSsidUnits = 32;
constexpr size_t kPskMinChars = 8;
constexpr size_t kPskMaxChars = 63;
constexpr uint32_t kPskIterations = 4096;
// The 32 bytes become 64 hex digits in the caller's buffer.
constexpr size_t kPskBytes = 32;

constexpr size_t kWepMinChars = 4;
constexpr size_t kWepMaxChars = 32;
constexpr size_t kWepKeyDigits = 2 * KAPI_MAX_KEY_LENGTH_104_BIT;  // 26 of the 32 digits
// The distance between the starts of two keys in the output; a caller must step by the same
// number.
constexpr size_t kWepSlotUnits = KAPI_WEP_HEX_KEY_104_BIT_UNITS;

// The number of units before the terminator, counted up to limit (limit when there are more).
size_t CountUnits(LPCWSTR text, size_t limit) {
  // A null text counts as empty, so the length checks of the callers also deal with null pointers.
  size_t n = 0;
  while (text && n < limit && text[n] != 0) ++n;
  return n;
}

bool WpaPsk(LPCWSTR ssid, LPCWSTR passPhrase, LPWSTR out) {
  const size_t passChars = CountUnits(passPhrase, kPassPhraseUnits);
  // Counting to 33 tells an SSID of exactly 32 units from a longer one. An empty SSID passes this
  // check.
  const size_t ssidChars = CountUnits(ssid, kSsidUnits + 1);
  if (passChars < kPskMinChars || passChars > kPskMaxChars || ssidChars > kSsidUnits) return false;
  uint8_t pass[kPassPhraseUnits];
  uint8_t salt[kSsidUnits];
  for (size_t i = 0; i < passChars; ++i) pass[i] = uint8_t(passPhrase[i] & 0xFF);
  for (size_t i = 0; i < ssidChars; ++i) salt[i] = uint8_t(ssid[i] & 0xFF);
  uint8_t key[kPskBytes];
  kvcrypto::Pbkdf2HmacSha1(pass, passChars, salt, ssidChars, kPskIterations, key, sizeof key);
  static const char16_t kDigits[] = u"0123456789abcdef";
  for (size_t i = 0; i < kPskBytes; ++i) {
    out[2 * i] = kDigits[key[i] >> 4];
    out[2 * i + 1] = kDigits[key[i] & 0xF];
  }
  out[2 * kPskBytes] = 0;
  // A second terminator follows the first, so the buffer must hold 66 units: 64 digits and two
  // zeros.
  out[2 * kPskBytes + 1] = 0;
  kvcrypto::SecureWipe(pass, sizeof pass);
  kvcrypto::SecureWipe(key, sizeof key);
  return true;
}

bool WepKeys(LPCWSTR passPhrase, LPWSTR out) {
  const size_t chars = CountUnits(passPhrase, kWepMaxChars + 1);
  if (chars < kWepMinChars || chars > kWepMaxChars) return false;
  char p[kWepMaxChars];
  // The count is passed explicitly, so p gets no terminator and only the returned length says
  // where the text ends.
  int length = WideCharToMultiByte(CP_ACP, 0, passPhrase, int(chars), p, sizeof p, nullptr, nullptr);
  if (length <= 0) return false;
  uint8_t block[kvcrypto::kWepPassphraseBlockSize];
  kvcrypto::WepPassphraseBlock(reinterpret_cast<const uint8_t*>(p), size_t(length), block);
  kvcrypto::WepKeyChain chain;
  for (size_t k = 0; k < KAPI_MAX_WEP_KEYS; ++k) {
    uint8_t key[16];
    chain.NextKey(block, key);
    // Room for the 32 digits of the 16-byte key and a terminator; the copy below takes only the
    // first 26.
    char16_t digits[33];
    kvcrypto::HexEncodeUpper(key, sizeof key, digits);
    std::memcpy(out + k * kWepSlotUnits, digits, kWepKeyDigits * sizeof(char16_t));
    // The copied digits bring no terminator with them, so each slot gets its own.
    out[k * kWepSlotUnits + kWepKeyDigits] = 0;
    kvcrypto::SecureWipe(key, sizeof key);
    kvcrypto::SecureWipe(digits, sizeof digits);
  }
  kvcrypto::SecureWipe(p, sizeof p);
  kvcrypto::SecureWipe(block, sizeof block);
  return true;
}

}  // namespace

// The result is 0 in every case; a failure shows only as an empty key text, so callers must look
// at pszKey. Each mode other than the WPA one makes WEP keys, for which the SSID is not used.
extern "C" KV_EXPORT DWORD PassPhraseGenerateKey(DWORD dwMode, LPCWSTR pszSSID, LPCWSTR pszPassPhrase, LPWSTR pszKey) {
  if (!pszKey) return 0;
  if (dwMode == KAPI_PASSPHRASE_MODE_WPA) {
    if (!WpaPsk(pszSSID, pszPassPhrase, pszKey)) pszKey[0] = 0;
  } else if (!WepKeys(pszPassPhrase, pszKey)) {
    // All four slots are emptied, so a failure shows whichever key the caller looks at.
    for (size_t k = 0; k < KAPI_MAX_WEP_KEYS; ++k) pszKey[k * kWepSlotUnits] = 0;
  }
  return 0;
}
