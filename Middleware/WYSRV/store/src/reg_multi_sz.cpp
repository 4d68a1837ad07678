// REG_MULTI_SZ values sized up to and including the final empty text.
#include "wys/reg_multi_sz.h"

namespace wys {
namespace {

constexpr size_t kMaxMultiSzUnits = 65536;

}  // namespace

LONG RegSetMultiSz(HKEY key, LPCWSTR valueName, LPCWSTR list) {
  if (!list) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERROR_INVALID_PARAMETER;
  }
  // Walk the texts until the empty one; `units` ends just after its terminator.
  size_t units = 0;
  while (true) {
    if (units >= kMaxMultiSzUnits) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return ERROR_INVALID_PARAMETER;
    }
    if (list[units] == 0) {
      ++units;
      break;
    }
    while (units < kMaxMultiSzUnits && list[units] != 0) ++units;
    ++units;  // this text's terminator
  }
  return RegSetValueExW(key, valueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list),
                        DWORD(units * sizeof(WCHAR)));
}

}  // namespace wys
