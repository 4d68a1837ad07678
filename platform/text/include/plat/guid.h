// GUIDs: creation, and their braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <string>

#include "plat/errors.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

typedef GUID IID;
typedef GUID CLSID;
typedef CLSID* LPCLSID;
typedef IID* LPIID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

#define CO_E_CLASSSTRING ((HRESULT)0x800401F3L)

inline constexpr GUID GUID_NULL{};

// True when the two GUIDs are the same 16 bytes.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// A new random GUID (version 4, RFC 4122 variant) from the kernel's random source.
// E_INVALIDARG for NULL, E_FAIL when no random bytes can be had.
HRESULT CoCreateGuid(GUID* pguid);

// Writes the braced upper-case text of rguid and its NUL (39 units) into lpsz. Returns 39,
// or 0 when lpsz is NULL or cchMax is below 39.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

// Parses the braced 38-character form (hex digits in either case). CLSIDFromString fails
// with CO_E_CLASSSTRING, IIDFromString with E_INVALIDARG; both leave *out untouched then.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

namespace plat {

// Parses the braced 38-character form, hex digits in either case, nothing before or after.
// Returns false (and leaves *out untouched) for anything else, NULL included.
bool GuidFromString(LPCWSTR text, GUID* out);
bool GuidFromString(std::u16string_view text, GUID* out);
// The braced upper-case text of a GUID.
std::u16string GuidToString(const GUID& guid);

}  // namespace plat

KV_EXPORTS_END
