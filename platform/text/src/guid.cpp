// GUID creation and the braced text form.
#include "plat/guid.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Fills buf with random bytes from the kernel: getrandom, else /dev/urandom.
bool randomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  // The kernel may hand over fewer bytes than asked, so done counts what has arrived and each
  // retry asks for the rest.
  while (done < n) {
    ssize_t r = getrandom(p + done, n - done, 0);
    if (r > 0) {
      done += static_cast<std::size_t>(r);
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done == n) return true;
  // The fallback continues at done, so bytes already received from getrandom are kept.
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < n) {
    ssize_t r = ::read(fd, p + done, n - done);
    if (r > 0) done += static_cast<std::size_t>(r);
    else if (r < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(fd);
  return done == n;
}

int hexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos].
bool readHex(std::u16string_view text, std::size_t pos, int digits, uint32_t* value) {
  // The caller must make sure that pos + digits lies inside the text, as there is no bounds check
  // here. *value is written only on success. Eight digits exactly fill the 32 bits.
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int h = hexValue(text[pos + static_cast<std::size_t>(i)]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  *value = v;
  return true;
}

// The text's layout: "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}".
constexpr std::size_t kGuidTextLength = 38;

}  // namespace

namespace plat {

bool GuidFromString(std::u16string_view text, GUID* out) {
  // The length is tested first, which makes the fixed indexes here and in the readHex calls below
  // valid.
  if (!out || text.size() != kGuidTextLength || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
      text[14] != u'-' || text[19] != u'-' || text[24] != u'-')
    return false;
  // Parsing goes into a local copy, so *out keeps its old value when a later digit turns out to be
  // bad.
  GUID g;
  uint32_t v;
  if (!readHex(text, 1, 8, &v)) return false;
  g.Data1 = v;
  if (!readHex(text, 10, 4, &v)) return false;
  g.Data2 = static_cast<WORD>(v);
  if (!readHex(text, 15, 4, &v)) return false;
  g.Data3 = static_cast<WORD>(v);
  // Text positions of the eight Data4 bytes. The step from 22 to 25 skips the dash at 24.
  static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!readHex(text, kBytePos[i], 2, &v)) return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *out = g;
  return true;
}

bool GuidFromString(LPCWSTR text, GUID* out) {
  if (!text) return false;
  // Never read past the NUL: look at one unit more than a GUID text holds.
  std::size_t n = 0;
  while (n <= kGuidTextLength && text[n]) ++n;
  // A text that is too long arrives here with n = 39 and fails the length test of the other
  // overload.
  return GuidFromString(std::u16string_view(text, n), out);
}

std::u16string GuidToString(const GUID& guid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::u16string s;
  s.reserve(kGuidTextLength);
  auto hex = [&](uint32_t v, int digits) {
    // Takes the highest digit first: for 0x1A2B and 4 digits the shifts are 12, 8, 4 and 0, giving
    // "1A2B". Leading zeros are kept, which holds the text at its fixed length.
    for (int i = digits - 1; i >= 0; --i) s += static_cast<char16_t>(kHex[(v >> (4 * i)) & 0xF]);
  };
  s += u'{';
  hex(guid.Data1, 8);
  s += u'-';
  hex(guid.Data2, 4);
  s += u'-';
  hex(guid.Data3, 4);
  s += u'-';
  hex(guid.Data4[0], 2);
  hex(guid.Data4[1], 2);
  s += u'-';
  for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
  s += u'}';
  return s;
}

}  // namespace plat

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  GUID g;
  if (!randomBytes(&g, sizeof g)) return E_FAIL;
  // The top four bits become 4 and the rest stay random: 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<WORD>((g.Data3 & 0x0FFF) | 0x4000);          // version 4
  // The top two bits become binary 10, so this byte lies between 0x80 and 0xBF.
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);        // RFC 4122 variant
  *pguid = g;
  return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // Needs room for 39 units, the NUL included. A smaller buffer is left untouched and the result
  // is 0.
  if (!lpsz || cchMax < static_cast<int>(kGuidTextLength + 1)) return 0;
  std::u16string s = plat::GuidToString(rguid);
  s.copy(lpsz, s.size());
  // The string's copy method adds no NUL.
  lpsz[s.size()] = 0;
  return static_cast<int>(s.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  // A NULL text also ends here, since the parser returns false for it. IIDFromString differs only
  // in the error code for a bad text.
  return plat::GuidFromString(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  return plat::GuidFromString(lpsz, lpiid) ? S_OK : E_INVALIDARG;
}
