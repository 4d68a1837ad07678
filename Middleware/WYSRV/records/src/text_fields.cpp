// Whether the text fields of profiles and options end within their width.
#include "wys/options.h"
#include "wys/profile.h"

namespace wys {

namespace {

// Taking the array by reference makes N the declared width of the field, so the scan ends at the
// field's last unit and never runs on into the next member. A zero in that last unit still counts
// as termination.
template <size_t N>
bool Terminated(const WCHAR (&field)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (field[i] == 0) return true;
  return false;
}

}  // namespace

BOOL ProfileTextsTerminated(const WYS_Profile& p) {
  bool ok = Terminated(p.pszProfileID) && Terminated(p.pszName) && Terminated(p.pszSSID) &&
            Terminated(p.pszPassphrase) && Terminated(p.pszIPV4Address) && Terminated(p.pszIPV4SubnetMask) &&
            Terminated(p.pszIPV4Gateway) && Terminated(p.pszIPV4Gateway2) && Terminated(p.pszIPV4DNS1) &&
            Terminated(p.pszIPV4DNS2) && Terminated(p.pszIPV4WINS1) && Terminated(p.pszIPV4WINS2) &&
            Terminated(p.pszCountryCode) && Terminated(p.psz802_1xUserIdentity) && Terminated(p.psz802_1xDomain) &&
            Terminated(p.pszIdentity) && Terminated(p.pszDomain) && Terminated(p.pszUserPwd) &&
            Terminated(p.pszUserCertHash) && Terminated(p.pszServerCertHash) && Terminated(p.pszServerName);
  // The four keys are separate fixed-width texts, so a zero in one says nothing about the next.
  // Once ok is false, && skips the remaining scans.
  for (const auto& key : p.pszWEPKey) ok = ok && Terminated(key);
  return ok ? TRUE : FALSE;
}

BOOL OptionsTextsTerminated(const WYS_Options& o) {
  return Terminated(o.pszLockPassword) && Terminated(o.pszCountryCode) ? TRUE : FALSE;
}

}  // namespace wys
