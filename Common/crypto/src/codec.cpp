// Hexadecimal and base64 text of byte strings.
#include "kvcrypto/codec.h"

namespace kvcrypto {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 alphabet character, or -1.
int B64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // The padding sign '=' also lands here, so callers must tell it apart from other characters
  // themselves.
  return -1;
}

bool IsB64Space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Writes 2 * n digits and a terminating zero, so out needs room for 2 * n + 1 characters, even
// when n is 0.
template <class Ch>
void HexInto(const void* data, size_t n, Ch* out, const char* digits) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = Ch(digits[p[i] >> 4]);
    out[2 * i + 1] = Ch(digits[p[i] & 15]);
  }
  out[2 * n] = Ch(0);
}

}  // namespace

void HexEncodeUpper(const void* data, size_t n, char* out) { HexInto(data, n, out, kHexUpper); }

void HexEncodeUpper(const void* data, size_t n, char16_t* out) {
  HexInto(data, n, out, kHexUpper);
}

std::string ToHex(const void* data, size_t n, bool upper) {
  // The extra character takes the terminator that HexInto writes; pop_back then removes it from
  // the length.
  std::string s(2 * n + 1, '\0');
  HexInto(data, n, s.data(), upper ? kHexUpper : kHexLower);
  s.pop_back();
  return s;
}

// The text must have exactly two digits per output byte. All digits are checked before the first
// write, so out is untouched on failure.
bool HexDecode(std::string_view text, uint8_t* out, size_t outLen) {
  if (text.size() != 2 * outLen) return false;
  for (size_t i = 0; i < outLen; ++i) {
    const int hi = HexValue(text[2 * i]), lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
  }
  for (size_t i = 0; i < outLen; ++i) {
    out[i] = uint8_t((HexValue(text[2 * i]) << 4) | HexValue(text[2 * i + 1]));
  }
  return true;
}

// Counts four characters per started group of three bytes plus CRLF per started line of 64. 48
// bytes give 64 + 2 = 66, 49 bytes give 68 + 4 = 72, and empty input still gets one CRLF.
size_t Base64LinesSize(size_t n) {
  if (n == 0) return 2;
  const size_t a = 4 * ((n + 2) / 3);
  return a + 2 * ((a + 63) / 64);
}

// Writes exactly Base64LinesSize(n) characters and no terminator.
size_t Base64LinesEncode(const void* data, size_t n, char* out) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t o = 0;
  int groupsOnLine = 0;
  for (size_t i = 0; i < n; i += 3) {
    // The break comes before the 17th group, not after the 16th, so input that ends on a full line
    // gets just the one CRLF written after the loop.
    if (groupsOnLine == 16) {
      out[o++] = '\r';
      out[o++] = '\n';
      groupsOnLine = 0;
    }
    const size_t rest = n - i;
    // Missing bytes count as zero: the single byte 0x4D gives v = 0x4D0000, indices 19 and 16, and
    // so "TQ==".
    const uint32_t v = (uint32_t(p[i]) << 16) | (rest > 1 ? uint32_t(p[i + 1]) << 8 : 0) |
                       (rest > 2 ? p[i + 2] : 0);
    out[o++] = kB64[(v >> 18) & 63];
    out[o++] = kB64[(v >> 12) & 63];
    out[o++] = rest > 1 ? kB64[(v >> 6) & 63] : '=';
    out[o++] = rest > 2 ? kB64[v & 63] : '=';
    ++groupsOnLine;
  }
  out[o++] = '\r';
  out[o++] = '\n';
  return o;
}

std::string Base64LinesEncode(const void* data, size_t n) {
  std::string s(Base64LinesSize(n), '\0');
  s.resize(Base64LinesEncode(data, n, s.data()));
  return s;
}

// Checks the text and counts its alphabet characters, leaving out whitespace and padding. *count
// is written only on success; empty or all-blank text succeeds with 0.
bool Base64Scan(const char* text, size_t len, size_t* count) {
  size_t c = 0;
  for (size_t i = 0; i < len; ++i) {
    const char ch = text[i];
    if (B64Value(static_cast<unsigned char>(ch)) >= 0) {
      ++c;
      continue;
    }
    if (IsB64Space(ch)) continue;
    // The first other character ends the data.
    const size_t r = c % 4;
    // A stop is accepted after whole groups, or at '=' when two or three characters are left over.
    // Text after the stop is not examined.
    const bool ok = (r == 0 && c != 0) || ((r == 2 || r == 3) && ch == '=');
    if (ok) *count = c;
    return ok;
  }
  // One leftover character carries only 6 bits, too few for a byte. Two or three are accepted
  // without padding.
  if (c % 4 == 1) return false;
  *count = c;
  return true;
}

size_t Base64DecodedSize(size_t count) {
  const size_t r = count % 4;
  return count / 4 * 3 + (r == 2 ? 1 : r == 3 ? 2 : 0);
}

// count must come from Base64Scan on the same text: it stops the loop before anything after the
// data is decoded. out needs Base64DecodedSize(count) bytes.
size_t Base64DecodeScanned(const char* text, size_t len, size_t count, uint8_t* out) {
  size_t o = 0, taken = 0;
  uint32_t acc = 0;
  int inGroup = 0;
  for (size_t i = 0; i < len && taken < count; ++i) {
    const int v = B64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) continue;
    acc = (acc << 6) | uint32_t(v);
    ++taken;
    if (++inGroup == 4) {
      out[o++] = uint8_t(acc >> 16);
      out[o++] = uint8_t(acc >> 8);
      out[o++] = uint8_t(acc);
      acc = 0;
      inGroup = 0;
    }
  }
  // Two characters hold 12 bits, of which the low 4 are filler: "TQ" gives 1232 >> 4 = 0x4D. Three
  // hold 18 bits, with 2 to drop.
  if (inGroup == 2) {
    out[o++] = uint8_t(acc >> 4);
  } else if (inGroup == 3) {
    out[o++] = uint8_t(acc >> 10);
    out[o++] = uint8_t(acc >> 2);
  }
  return o;
}

// On failure *out is left empty, whatever it held before.
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  size_t count = 0;
  if (!Base64Scan(text.data(), text.size(), &count)) return false;
  out->resize(Base64DecodedSize(count));
  out->resize(Base64DecodeScanned(text.data(), text.size(), count, out->data()));
  return true;
}

// With a null out it only measures, so a caller can size the buffer first: "a+b=" needs 8
// characters. No terminator is written or counted.
size_t EscapeBase64ForForm(const char* text, size_t len, char* out) {
  size_t o = 0;
  for (size_t i = 0; i < len; ++i) {
    const char* esc = text[i] == '+' ? "%2B" : text[i] == '/' ? "%2F" : text[i] == '=' ? "%3D" : nullptr;
    if (esc != nullptr) {
      if (out != nullptr) {
        out[o] = esc[0];
        out[o + 1] = esc[1];
        out[o + 2] = esc[2];
      }
      o += 3;
    } else {
      if (out != nullptr) out[o] = text[i];
      ++o;
    }
  }
  return o;
}

}  // namespace kvcrypto
