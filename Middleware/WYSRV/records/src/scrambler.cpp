// The string scrambler of short stored texts.
#include "wys/scrambler.h"

#include <random>

#include "kvcrypto/wipe.h"
#include "le_bytes.h"
#include "scrambler_internal.h"
#include "wys/stored_tags.h"

namespace wys {
namespace detail {
namespace {

// Turns short texts or hex digits into a scrambled hex text and back. The scrambled text is a
// two-digit table start, then four digits for each byte (the byte combined with the next table
// entry, then a filler), then a checksum over all characters before it. The start travels in the
// text, so reading needs only the fixed table. The public functions convert between characters and
// bytes, and ScrambleBytes and UnscrambleBytes do the work between them.
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

int HexValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The value of `count` hex digits at text, or -1 when one of them is not a hex digit.
long ReadHex(const WCHAR* text, size_t count) {
  long v = 0;
  for (size_t i = 0; i < count; ++i) {
    int d = HexValue(text[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

void PutByte(WCHAR* out, unsigned b) {
  out[0] = kHexDigits[(b >> 4) & 0xF];
  out[1] = kHexDigits[b & 0xF];
}

}  // namespace

int ScrambleBytes(const BYTE* bytes, size_t n, unsigned start, const BYTE* fillers, LPWSTR out,
                  size_t outChars) {
  if (!out || !outChars) return WYS_SCRAMBLE_BAD_ARGUMENT;
  // Emptied before the other checks, so a refused call leaves an empty text and not old content.
  out[0] = 0;
  // With n of 0 both input pointers may be null; the result is then just the start and the
  // checksum.
  if ((n && (!bytes || !fillers)) || n > WYS_SCRAMBLED_MAX_BYTES || start >= kScrambleTableSize ||
      outChars < ScrambledTextUnits(n))
    return WYS_SCRAMBLE_BAD_ARGUMENT;
  size_t pos = 0;
  PutByte(out + pos, start);
  pos += 2;
  unsigned s = start;
  for (size_t i = 0; i < n; ++i) {
    PutByte(out + pos, kScrambleTable[s] ^ bytes[i]);
    PutByte(out + pos + 2, fillers[i]);
    pos += 4;
    // The table is used as a ring: a start of 62 takes entries 62, 63, 0, 1 and so on.
    // UnscrambleBytes must step the same way.
    s = (s + 1) % kScrambleTableSize;
  }
  // The checksum covers the fillers too, so they cannot be altered freely even though reading
  // drops their values. This call also writes the terminator.
  FormatHexField(ScrambleChecksum(out, pos), 4, out + pos);
  return WYS_SCRAMBLE_OK;
}

int UnscrambleBytes(LPCWSTR scrambled, BYTE* out, size_t* n) {
  if (!scrambled || !out || !n) return WYS_SCRAMBLE_BAD_ARGUMENT;
  *n = 0;
  // Looks one unit past the limit, so an overlong text is seen as too long instead of being cut to
  // a valid length.
  size_t len = BoundedLength(scrambled, WYS_SCRAMBLED_MAX_CHARS + 1);
  if (len < WYS_SCRAMBLED_MIN_CHARS || len > WYS_SCRAMBLED_MAX_CHARS || len % 2)
    return WYS_SCRAMBLE_BAD_ARGUMENT;
  // A checksum that is not hex cannot match: the text was changed.
  long check = ReadHex(scrambled + len - 4, 4);
  // The sum runs over the characters, not their hex values, so changing a digit from upper to
  // lower case also breaks the match.
  if (check < 0 || DWORD(check) != ScrambleChecksum(scrambled, len - 4))
    return WYS_SCRAMBLE_BAD_CHECKSUM;
  // The scrambler never writes a start of 64 or more, a partial group or a non-hex byte;
  // such a text is refused even when its checksum fits.
  long start = ReadHex(scrambled, 2);
  // Two start digits and four checksum digits are not data: a text of 14 characters leaves 8,
  // which is two bytes.
  size_t body = len - 6;
  if (start < 0 || start >= long(kScrambleTableSize) || body % 4) return WYS_SCRAMBLE_BAD_ARGUMENT;
  unsigned s = unsigned(start);
  size_t count = body / 4;
  for (size_t i = 0; i < count; ++i) {
    long c = ReadHex(scrambled + 2 + 4 * i, 2);
    // The filler must be hex, but its value is not used.
    if (c < 0 || ReadHex(scrambled + 4 + 4 * i, 2) < 0) {
      // Removes the bytes already recovered; *n is still 0, so the caller sees no partial result.
      kvcrypto::SecureWipe(out, i);
      return WYS_SCRAMBLE_BAD_ARGUMENT;
    }
    out[i] = BYTE(kScrambleTable[s] ^ unsigned(c));
    s = (s + 1) % kScrambleTableSize;
  }
  *n = count;
  return WYS_SCRAMBLE_OK;
}

}  // namespace detail

namespace {

// The platform's pseudo-random numbers; nothing depends on their values.
unsigned NextRandom() {
  // One engine per thread, seeded on first use, so concurrent callers need no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return unsigned(engine());
}

int ScrambleClearBytes(const BYTE* bytes, size_t n, LPWSTR out, size_t outChars) {
  BYTE fillers[WYS_SCRAMBLED_MAX_BYTES];
  for (size_t i = 0; i < n; ++i) fillers[i] = BYTE(NextRandom() % 255);
  return detail::ScrambleBytes(bytes, n, NextRandom() % kScrambleTableSize, fillers, out, outChars);
}

}  // namespace

int ScrambleHexText(LPCWSTR hexText, LPWSTR out, size_t outChars) {
  if (!out || !outChars) return WYS_SCRAMBLE_BAD_ARGUMENT;
  out[0] = 0;
  if (!hexText) return WYS_SCRAMBLE_BAD_ARGUMENT;
  // Counting one past the maximum tells a text that is too long from one that just fits. An odd
  // digit count is refused, as two digits make a byte.
  size_t digits = detail::BoundedLength(hexText, 2 * WYS_SCRAMBLED_MAX_BYTES + 1);
  if (digits > 2 * WYS_SCRAMBLED_MAX_BYTES || digits % 2) return WYS_SCRAMBLE_BAD_ARGUMENT;
  BYTE bytes[WYS_SCRAMBLED_MAX_BYTES];
  size_t n = digits / 2;
  for (size_t i = 0; i < n; ++i) {
    long v = detail::ReadHex(hexText + 2 * i, 2);
    if (v < 0) return WYS_SCRAMBLE_BAD_ARGUMENT;
    bytes[i] = BYTE(v);
  }
  int rc = ScrambleClearBytes(bytes, n, out, outChars);
  kvcrypto::SecureWipe(bytes, sizeof bytes);
  return rc;
}

int ScrambleText(LPCWSTR text, LPWSTR out, size_t outChars) {
  if (!out || !outChars) return WYS_SCRAMBLE_BAD_ARGUMENT;
  out[0] = 0;
  if (!text) return WYS_SCRAMBLE_BAD_ARGUMENT;
  size_t n = detail::BoundedLength(text, WYS_SCRAMBLED_MAX_BYTES + 1);
  if (n > WYS_SCRAMBLED_MAX_BYTES) return WYS_SCRAMBLE_BAD_ARGUMENT;
  BYTE bytes[WYS_SCRAMBLED_MAX_BYTES];
  // Only the low eight bits are stored, so characters up to U+00FF come back unchanged.
  for (size_t i = 0; i < n; ++i) bytes[i] = BYTE(text[i]);
  int rc = ScrambleClearBytes(bytes, n, out, outChars);
  kvcrypto::SecureWipe(bytes, sizeof bytes);
  return rc;
}

int UnscrambleHexText(LPCWSTR scrambled, LPWSTR out, size_t outChars) {
  if (!out || !outChars) return WYS_SCRAMBLE_BAD_ARGUMENT;
  out[0] = 0;
  BYTE bytes[WYS_SCRAMBLED_MAX_BYTES];
  size_t n = 0;
  int rc = detail::UnscrambleBytes(scrambled, bytes, &n);
  if (rc == WYS_SCRAMBLE_OK) {
    // One unit is kept for the NUL. A longer result is cut and the call still answers OK; the cut
    // can fall inside a byte, so outChars of 4 gives three digits.
    size_t room = outChars - 1, pos = 0;
    for (size_t i = 0; i < n && pos < room; ++i) {
      WCHAR digits[2];
      detail::PutByte(digits, bytes[i]);
      out[pos++] = digits[0];
      if (pos < room) out[pos++] = digits[1];
    }
    out[pos] = 0;
  }
  // Runs on failure as well, so the recovered bytes do not stay on the stack.
  kvcrypto::SecureWipe(bytes, sizeof bytes);
  return rc;
}

int UnscrambleText(LPCWSTR scrambled, LPWSTR out, size_t outChars) {
  if (!out || !outChars) return WYS_SCRAMBLE_BAD_ARGUMENT;
  out[0] = 0;
  BYTE bytes[WYS_SCRAMBLED_MAX_BYTES];
  size_t n = 0;
  int rc = detail::UnscrambleBytes(scrambled, bytes, &n);
  if (rc == WYS_SCRAMBLE_OK) {
    // A text longer than the buffer is cut to outChars - 1 characters, still with an OK result.
    size_t count = n < outChars - 1 ? n : outChars - 1;
    for (size_t i = 0; i < count; ++i) out[i] = WCHAR(bytes[i]);
    out[count] = 0;
  }
  kvcrypto::SecureWipe(bytes, sizeof bytes);
  return rc;
}

// Writes value in upper-case hex and returns the number of digits, or 0 for bad arguments.
// `digits` is a minimum, not a limit: with 4, the value 7 gives "0007" but 0x12345 gives five
// digits. The caller must provide room for the digits and the NUL, up to nine units.
size_t FormatHexField(DWORD value, int digits, LPWSTR pos) {
  if (!pos || digits < 1 || digits > 8) return 0;
  // Counts the significant digits, at least one so that 0 prints as "0". Stopping at 8 keeps the
  // shift below the 32 bits of the value.
  size_t needed = 1;
  while (needed < 8 && (value >> (4 * needed))) ++needed;
  size_t count = needed > size_t(digits) ? needed : size_t(digits);
  for (size_t i = 0; i < count; ++i)
    pos[i] = detail::kHexDigits[(value >> (4 * (count - 1 - i))) & 0xF];
  pos[count] = 0;
  return count;
}

DWORD ScrambleChecksum(LPCWSTR text, size_t count) {
  if (!text) return 0;
  DWORD sum = 0;
  // A plain sum of UTF-16 units: "0A" gives 48 + 65 = 113, written as "0071" in a four-digit
  // field.
  for (size_t i = 0; i < count; ++i) sum += text[i];
  return sum;
}

}  // namespace wys
