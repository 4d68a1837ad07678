// The OIDs of the keys and the privacy state: query and set rows of kPrivacyOidTable.
#include <iterator>

#include "privacy_internal.h"
#include "talvex/privacy.h"

namespace {

// Static data that ties the key and privacy-state OIDs to the Privacy* functions behind them.
// OID_802_11_ENCRYPTION_STATUS stands in both arrays, with one function to read it and another to
// set it, while the add and remove operations for keys have set rows alone. The arrays are local
// to the file and leave it through kPrivacyOidTable.
constexpr OidQueryRow kQueries[] = {
    {OID_802_11_ENCRYPTION_STATUS, PrivacyGetEncryptionStatus, OidWriterKind::U32, 0},
    {OID_802_11_AUTHENTICATION_MODE, PrivacyGetAuthenticationMode, OidWriterKind::U32, 0},
    {OID_TALVEX_PRIVACY_MODE, PrivacyGetPrivacyMode, OidWriterKind::Byte, 0},
    {OID_TALVEX_WEP_DECRYPT_STATUS, PrivacyGetDecryptStatus, OidWriterKind::U32, 0},
};

constexpr OidSetRow kSets[] = {
    {OID_802_11_ADD_WEP, 0xFF030113, 12, PrivacyAddWep, OidSetCompletionKind::Generic},
    {OID_802_11_REMOVE_WEP, 0xFF030114, 4, PrivacyRemoveWep, OidSetCompletionKind::Generic},
    {OID_802_11_ENCRYPTION_STATUS, 0xFF03011B, 4, PrivacySetEncryptionStatus, OidSetCompletionKind::Generic},
    {OID_802_11_RELOAD_DEFAULTS, 0xFF03011C, 4, PrivacyReloadDefaults, OidSetCompletionKind::Generic},
    {OID_802_11_ADD_KEY, 0xFF03011D, 29, PrivacyAddKey, OidSetCompletionKind::Generic},
    {OID_802_11_REMOVE_KEY, 0xFF03011E, 16, PrivacyRemoveKey, OidSetCompletionKind::Generic},
    {OID_802_11_PMKID, 0, 11, PrivacySetPmkid, OidSetCompletionKind::Generic},
    {OID_TALVEX_CCX_ADD_KRK, 0, 29, PrivacyAddKrk, OidSetCompletionKind::Generic},
    {OID_TALVEX_CCX_REMOVE_KRK, 0, 16, PrivacyRemoveKrk, OidSetCompletionKind::Generic},
};

}  // namespace

// The counts come from std::size, so a row added or removed above needs no second edit here.
const OidTable kPrivacyOidTable{kQueries, ULONG(std::size(kQueries)), kSets, ULONG(std::size(kSets))};
