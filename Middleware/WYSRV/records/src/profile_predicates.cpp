// Predicates on a profile and the list rows built from it.
#include <cstring>

#include "wys/profile.h"

namespace wys {

// Answers questions about a profile's authentication and fills the two kinds of list row from a
// profile. ProfileUses8021x tests a range, so it depends on the numeric order of the
// authentication constants. Both row fillers take their flags from ProfileRowFlags and ignore a
// null row.
BOOL ProfileUses8021x(const WYS_Profile* profile) {
  return profile && profile->dwAuthentication >= WYS_AUTH_RESERVED &&
         profile->dwAuthentication <= WYS_AUTH_EAP_FAST;
}

BOOL ProfileNeedsPassword(const WYS_Profile* profile) {
  if (!profile) return FALSE;
  switch (profile->dwAuthentication) {
    case WYS_AUTH_RESERVED:
    case WYS_AUTH_LEAP:
    case WYS_AUTH_EAP_TTLS:
    case WYS_AUTH_EAP_GTC:
      return TRUE;
    case WYS_AUTH_PEAP:
    case WYS_AUTH_EAP_FAST:
      // These methods carry an inner method; with TLS inside, a certificate replaces the password.
      return profile->dwInnerMethod != WYS_INNER_TLS;
    default:
      return FALSE;
  }
}

BOOL ProfileUsesTokenPassword(const WYS_Profile* profile) {
  // The token setting alone is not enough: it counts only with GTC, used directly or as the inner
  // method.
  if (!profile || !profile->dwTokenPassword) return FALSE;
  DWORD auth = profile->dwAuthentication;
  if (auth == WYS_AUTH_EAP_GTC) return TRUE;
  return (auth == WYS_AUTH_PEAP || auth == WYS_AUTH_EAP_FAST) &&
         profile->dwInnerMethod == WYS_INNER_GTC;
}

DWORD ProfileRowFlags(const WYS_Profile& profile, BOOL notUsableHere) {
  // The not-usable bit is dropped and set again from the argument, so a value left in the record
  // never reaches a row.
  DWORD flags = profile.dwFlags & ~WYS_PROFILE_FLAG_NOT_USABLE;
  return notUsableHere ? flags | WYS_PROFILE_FLAG_NOT_USABLE : flags;
}

void FillProfileIdRow(const WYS_Profile& profile, BOOL notUsableHere, WYS_ProfileId* row) {
  if (!row) return;
  std::memcpy(row->pszName, profile.pszName, sizeof row->pszName);
  std::memcpy(row->pszProfileID, profile.pszProfileID, sizeof row->pszProfileID);
  row->pszName[WYS_PROFILE_NAME_LEN - 1] = 0;
  row->pszProfileID[WYS_GUID_TEXT_LEN - 1] = 0;
  row->dwFlags = ProfileRowFlags(profile, notUsableHere);
}

void FillLoginProfileRow(const WYS_Profile& profile, BOOL notUsableHere, WYS_LoginProfileRow* row) {
  if (!row) return;
  // Clears what the row held before, including anything not filled below.
  std::memset(row, 0, sizeof *row);
  row->dwFlags = ProfileRowFlags(profile, notUsableHere);
  std::memcpy(row->pszProfileID, profile.pszProfileID, sizeof row->pszProfileID);
  std::memcpy(row->pszName, profile.pszName, sizeof row->pszName);
  row->pszName[WYS_PROFILE_NAME_LEN - 1] = 0;
  row->pszProfileID[WYS_GUID_TEXT_LEN - 1] = 0;
}

}  // namespace wys
