// The acceptance rule of profile GUID texts.
#include "wys/store_status.h"

#include "wys/guid_text.h"

namespace wys {

DWORD CheckProfileGuidText(LPCWSTR text) {
  return IsBracedGuidText(text) ? kStatusSuccess : kStatusInvalidInput;
}

}  // namespace wys
