// Defaults of the global options.
#include <cstring>

#include "wys/options.h"

namespace wys {

// Zeroes the whole options record and then writes the defaults, so a field not named here starts
// as 0; a null pointer is ignored.
void FillDefaultOptions(WYS_Options* options) {
  if (!options) return;
  WYS_Options& o = *options;
  std::memset(&o, 0, sizeof o);
  o.dwVersion = WYS_OPTIONS_VERSION;
  o.dwAPNetworks = 1;
  o.dwAdHocNetworks = 1;
  o.dwProfileRoaming = WYS_OPTIONS_PROFILE_ROAMING;
  o.dwRFBand = WYS_BAND_24GHZ_ONLY;
  o.bIPManagement = 1;
  o.bAutoTimeConfig = 1;
  o.pszCountryCode[0] = u'U';
  o.pszCountryCode[1] = u'S';
  o.b802_11d = 1;
  o.dwPACAutoProvisioning = 0;
  o.dwPACAutoRefreshing = 0;
}

}  // namespace wys
