// FormatMessageW: the system's texts for its error codes, one table.
#include "plat/message.h"

#include <cstring>
#include <string>

#include "plat/errors.h"

namespace {

// One table row: the full code to match and its text without a line end, which FormatMessageW
// appends.
struct Message {
  DWORD code;
  const char16_t* text;
};

// Codes of the platform's own libraries, in numeric order within each family.
constexpr Message kMessages[] = {
    {0, u"The operation completed successfully."},
    {2, u"The file cannot be found."},
    {3, u"The path cannot be found."},
    {5, u"Access is denied."},
    {6, u"The handle is not valid."},
    {8, u"There is not enough memory for this command."},
    {13, u"The data is not valid."},
    {14, u"There is not enough memory to complete this operation."},
    {18, u"There are no more files."},
    {32, u"The file is in use by another process."},
    {50, u"The request is not supported."},
    {80, u"The file already exists."},
    {86, u"The network password is not correct."},
    {87, u"A parameter is not correct."},
    {112, u"The disk is full."},
    {120, u"This function is not available on this system."},
    {122, u"The buffer passed to the call is too small."},
    {126, u"The module cannot be found."},
    {127, u"The procedure cannot be found."},
    {183, u"The object already exists."},
    {234, u"More data is available."},
    {259, u"There are no more items."},
    {1114, u"A library's initialization routine failed."},
    {1223, u"The operation was cancelled by the user."},
    {1460, u"The operation timed out."},
    {12002, u"The request to the server timed out."},
    {12004, u"An internal error occurred in the web request library."},
    {12005, u"The address of the server is not valid."},
    {12007, u"The server's name cannot be resolved."},
    {12029, u"No connection to the server could be made."},
    {12030, u"The connection to the server ended unexpectedly."},
    {12031, u"The server reset the connection."},
    {12150, u"The requested header is not in the answer."},
    {12152, u"The server's answer is not valid."},
    {0x80090005u, u"The data is bad."},
    {0x80090006u, u"The signature does not verify."},
    {0x80090008u, u"The algorithm is not known."},
    {0x8009000Bu, u"The key cannot be used in its present state."},
    {0x8009000Du, u"The key does not exist."},
    {0x8009000Fu, u"The object already exists."},
    {0x80090016u, u"The key container does not exist."},
    {0x80092004u, u"The object or property cannot be found."},
    {0x80092005u, u"The object or property already exists."},
    {0x80093100u, u"The ASN.1 data is damaged."},
    {0x8009310Bu, u"The ASN.1 data has an unexpected tag."},
};

}  // namespace

// Looks the code up in kMessages and copies its text with CR LF and a NUL. The result is the
// length in UTF-16 units without the NUL, or 0 with the last error set. On failure the caller's
// buffer is not written.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/, LPWSTR lpBuffer,
                     DWORD nSize, va_list* /*Arguments*/) {
  (void)lpSource;
  // These flags ask for an allocated buffer or for another source of texts. Only the system table
  // with a buffer from the caller is served, so a call with one of them is rejected even if
  // FORMAT_MESSAGE_FROM_SYSTEM is set too.
  const DWORD unsupported = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE;
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & unsupported) || !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD code = dwMessageId;
  // An HRESULT that wraps a Win32 error is reduced to that error: 0x80070005 becomes 5, "Access is
  // denied." Codes such as 0x80090005 have another facility and are looked up whole.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFF;
  for (const Message& m : kMessages) {
    // A linear search, so the lookup does not depend on the order of the table. If a code were
    // entered twice, the first row would win.
    if (m.code != code) continue;
    std::u16string text = std::u16string(m.text) + u"\r\n";
    // nSize counts units, not bytes. "Access is denied." has 17 units, 19 with CR LF, so nSize
    // must be at least 20 and the call returns 19.
    if (nSize < text.size() + 1) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // Two bytes per unit, with one unit more for the NUL.
    std::memcpy(lpBuffer, text.c_str(), 2 * (text.size() + 1));
    return static_cast<DWORD>(text.size());
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}
