// Hexadecimal and base64 text in the certificate library's calling convention: sizes in
// and out through a DWORD, a status answer, the reason also in the last error.
#include "cm/protect.h"
#include "kvcrypto/codec.h"
#include "plat/errors.h"

namespace {

// Hands the code back after storing it, so a failing path sets the last error and returns in one
// statement. The paths that return 0 leave the last error as it was.
DWORD Fail(DWORD error) {
  SetLastError(error);
  return error;
}

}  // namespace

void BytesToHex(DWORD count, const BYTE* bytes, char* text) {
  kvcrypto::HexEncodeUpper(bytes, count, text);
}

void BytesToHexW(DWORD count, const BYTE* bytes, WCHAR* text) {
  kvcrypto::HexEncodeUpper(bytes, count, text);
}

DWORD Base64Encode(const BYTE* bytes, DWORD length, char* text, DWORD* size) {
  if (size == nullptr || (bytes == nullptr && length != 0)) return Fail(ERROR_INVALID_PARAMETER);
  const size_t needed = kvcrypto::Base64LinesSize(length);
  // The size is reported through a DWORD, so a larger one would be cut by the cast below.
  if (needed > 0xFFFFFFFFu) return Fail(ERROR_INVALID_PARAMETER);
  if (text == nullptr) {
    *size = DWORD(needed);
    return 0;
  }
  // On a short buffer nothing is encoded, and the size needed goes back to the caller for a second
  // call.
  if (*size < needed) {
    *size = DWORD(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  *size = DWORD(kvcrypto::Base64LinesEncode(bytes, length, text));
  return 0;
}

DWORD Base64Decode(const char* text, DWORD length, BYTE* bytes, DWORD* size) {
  if (size == nullptr || (text == nullptr && length != 0)) return Fail(ERROR_INVALID_PARAMETER);
  size_t count = 0;
  // The scan checks the text and counts what is to be decoded before any output; a refused text
  // reports size 0.
  if (!kvcrypto::Base64Scan(text, length, &count)) {
    *size = 0;
    return Fail(ERROR_INVALID_DATA);
  }
  // A size query rounds up to whole groups of four characters at three bytes each: a count of 5
  // gives (5 + 3) / 4 * 3 = 6. The decoding path below asks for Base64DecodedSize instead.
  if (bytes == nullptr) {
    *size = DWORD((count + 3) / 4 * 3);
    return 0;
  }
  const size_t needed = kvcrypto::Base64DecodedSize(count);
  if (*size < needed) {
    *size = DWORD(needed);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  *size = DWORD(kvcrypto::Base64DecodeScanned(text, length, count, bytes));
  return 0;
}

DWORD EscapeBase64ForForm(const char* text, DWORD length, char* out) {
  return DWORD(kvcrypto::EscapeBase64ForForm(text, length, out));
}
