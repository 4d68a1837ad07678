// The device's one locale, English (United States).
#include "plat/nls.h"

LCID GetSystemDefaultLCID() { return LOCALE_EN_US; }
LCID GetUserDefaultLCID() { return LOCALE_EN_US; }
LANGID GetSystemDefaultLangID() { return LANGIDFROMLCID(LOCALE_EN_US); }
LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(LOCALE_EN_US); }

namespace plat {

// The neutral and default identifiers are accepted because they too stand for the one locale.
// Another LCID, such as German (0x0407), gives false.
bool IsDeviceLocale(LCID locale) {
  return locale == LOCALE_NEUTRAL || locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT ||
         locale == LOCALE_EN_US;
}

}  // namespace plat
