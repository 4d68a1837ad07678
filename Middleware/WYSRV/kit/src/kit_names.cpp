// The names of the kit's values.
#include "wysrv/kit_names.h"

#include <array>
#include <string>

#include "plat/ackit.h"

namespace {

// One row of a lookup table. The text points to a string literal, so it stays valid for the life
// of the module and is not freed by callers. Only the end marker of kEapMethods has a null text.
struct Name {
  DWORD value;
  LPCWSTR text;
};

// The text of value in the table (searched in order), or the default.
template <size_t N>
LPCWSTR Lookup(const Name (&table)[N], DWORD value, LPCWSTR fallback) {
  // The array is taken by reference, so N is the table's real length and a new row is covered
  // without further change. Rows need not be sorted or consecutive; if a value appeared twice, the
  // first row would win.
  for (const Name& n : table)
    if (n.value == value) return n.text;
  return fallback;
}

// These texts leave the module as status texts: KitPortTakeState passes them to PostStatusText, so
// a change of wording here changes what is reported.
constexpr Name kPortStates[] = {
    {AC_PORT_STATE_STOPPED, u"State: Stopped."},
    {AC_PORT_STATE_CONNECTING, u"State: Connecting."},
    {AC_PORT_STATE_AUTHENTICATING, u"State: Authenticating."},
    {AC_PORT_STATE_AUTHENTICATED, u"State: Authenticated."},
    {AC_PORT_STATE_REAUTHENTICATING, u"State: Re-Authenticating."},
    {AC_PORT_STATE_UNAUTHENTICATED, u"State: Unauthenticated."},
    {AC_PORT_STATE_NOT_REQUIRED, u"State: Authentication not required."},
};

// The numbers are literals, while the glue switches on the AC_PORT_STATUS_ constants, so the two
// must be kept in agreement by hand. A row's position matters as well: PaddedStatusNames keeps its
// text under the same index.
constexpr Name kPortStatuses[] = {
    {1, u"PORT_STATUS_UNKNOWN"},
    {2, u"PORT_STATUS_STOPPED"},
    {3, u"PORT_STATUS_STARTED"},
    {100, u"PORT_STATUS_LINK_DOWN"},
    {101, u"PORT_STATUS_LINK_UP"},
    {200, u"PORT_STATUS_8021x_START"},
    {201, u"PORT_STATUS_8021x_FAILED"},
    {202, u"PORT_STATUS_8021x_ACQUIRED"},
    {203, u"PORT_STATUS_8021x_LOGOFF"},
    {204, u"PORT_STATUS_8021x_TIMEOUT"},
    {300, u"PORT_STATUS_ERR_CLIENT_EAP_METHOD_REJECTED"},
    {301, u"PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED"},
    {302, u"PORT_STATUS_ERR_CLIENT_IDENTITY_REJECTED"},
    {303, u"PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED"},
    {304, u"PORT_STATUS_ERR_CHALLENGE_TO_AP_FAILED"},
    {305, u"PORT_STATUS_ERR_ROGUE_AUTH_TIMEOUT"},
    {306, u"PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED"},
    {307, u"PORT_STATUS_ERR_UNKNOWN"},
    {308, u"PORT_STATUS_ERR_RESTRICTED_LOGON_HOURS"},
    {309, u"PORT_STATUS_ERR_ACCT_DISABLED"},
    {310, u"PORT_STATUS_ERR_NO_DIALIN_PERMISSION"},
    {311, u"PORT_STATUS_ERR_CHANGING_PASSWORD"},
    {312, u"PORT_STATUS_ERR_INVALID_TLV"},
    {313, u"PORT_STATUS_ERR_UNKNOWN_TLV"},
    {314, u"PORT_STATUS_ERR_TLV_NAK_RECEIVED"},
    {315, u"PORT_STATUS_ERR_INVALID_CMAC"},
    {316, u"PORT_STATUS_ERR_NO_CRYPTO_BINDING"},
    {317, u"PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS"},
    {318, u"PORT_STATUS_ERR_EAP_FAST_INVALID_PAC_OPAQUE"},
    {319, u"PORT_STATUS_ERR_EAP_FAST_INVALID_PAC_KEY"},
    {400, u"PORT_STATUS_EAP_FAILURE"},
    {401, u"PORT_STATUS_EAP_SUCCESS"},
    {402, u"PORT_STATUS_WRN_CLEARTEXT_EAP_FAILURE"},
    {403, u"PORT_STATUS_WRN_CLEARTEXT_EAP_SUCCESS"},
    {404, u"PORT_STATUS_INTERMEDIATE_EAP_FAILURE"},
    {405, u"PORT_STATUS_INTERMEDIATE_EAP_SUCCESS"},
    {500, u"PORT_STATUS_ERR_WRONG_PIN"},
    {501, u"PORT_STATUS_ERR_PIN_REQUIRED"},
    {502, u"PORT_STATUS_ERR_NO_DEVICE"},
    {503, u"PORT_STATUS_ERR_NO_CARD"},
    {504, u"PORT_STATUS_ERR_SIM_FAILURE"},
    {600, u"PORT_STATUS_REKEY"},
    {601, u"PORT_STATUS_PAIRWISE_KEY"},
    {602, u"PORT_STATUS_GROUP_KEY"},
    {603, u"PORT_STATUS_INVALID_KEY"},
    {604, u"PORT_STATUS_WEP_TIMEOUT"},
    {701, u"PORT_STATUS_RSN_REQUESTING_PAIRWISE_KEY"},
    {702, u"PORT_STATUS_RSN_REQUESTING_GROUP_KEY"},
    {710, u"PORT_STATUS_RSN_COUNTERMEASURES_START"},
    {711, u"PORT_STATUS_RSN_COUNTERMEASURES_STOP"},
    {712, u"PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE"},
    {713, u"PORT_STATUS_RSN_DISCONNECT"},
    {714, u"AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE"},
    {800, u"PORT_STATUS_POSSIBLE_ROGUE_AP_START"},
    {801, u"PORT_STATUS_POSSIBLE_ROGUE_AP_STOP"},
    {802, u"PORT_STATUS_CCX_CCKM_ROAM"},
};
// Derived from the table, so a new row enlarges the padded array and the search in PortStatusName
// together.
constexpr size_t kStatusCount = sizeof(kPortStatuses) / sizeof(kPortStatuses[0]);

// The status names padded with blanks, made once.
const std::array<std::u16string, kStatusCount>& PaddedStatusNames() {
  // Built on the first call; the language makes other threads wait until a local static is
  // complete, which matters because port statuses are named from the kit's threads. The strings
  // are not modified afterwards, so pointers into them stay valid while the module runs.
  static const std::array<std::u16string, kStatusCount> names = [] {
    std::array<std::u16string, kStatusCount> out;
    for (size_t i = 0; i < kStatusCount; ++i) {
      out[i] = kPortStatuses[i].text;
      // Pads but never cuts. PORT_STATUS_REKEY has 17 characters and gets 30 blanks;
      // PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED has exactly 47 and stays as it is. A
      // longer name would be kept whole and break the column width, so the constant has to grow
      // with it.
      if (out[i].size() < WYS_PORT_STATUS_NAME_CHARS) out[i].resize(WYS_PORT_STATUS_NAME_CHARS, u' ');
    }
    return out;
  }();
  return names;
}

// 0 has no row and gives the default text.
constexpr Name kLinkStates[] = {{1, u"UNBOUND"}, {2, u"UP"}, {3, u"DOWN"}};

constexpr Name kAuthModes[] = {
    {1, u"UNKNOWN"},      {2, u"8021x"},        {3, u"8021x_WEP"},  {4, u"WPA_8021x"},
    {5, u"WPA_PSK"},      {6, u"WPA_CCX_CCKM"}, {7, u"11i_8021x"},  {8, u"11i_PSK"},
    {9, u"11i_CCX_CCKM"}, {10, u"ADHOC"},       {11, u"ADHOC_WEP"},
};

// 0 is a real row, meaning there is nothing to report: the glue posts no WYS_EVENT_NOT_AUTH for
// it. Reasons 1 and 2 are the ones it posts at most once per authentication.
constexpr Name kFailReasons[] = {
    {0, u"CM_NO_AUTH_FAILURE"},       {1, u"CM_NOT_AUTH_INVALID_CREDENTIALS"},
    {2, u"CM_NOT_AUTH_OTHER_REASON"}, {3, u"CM_START_MIC_COUNTERMEASURES"},
    {4, u"CM_WARN_POSSIBLE_ATTACK"},  {5, u"CM_NOT_AUTH_AFTER_AUTO_PAC_PROVISIONING"},
};

// Searched in order up to the end marker.
constexpr Name kEapMethods[] = {
    {4, u"EAP_MD5"},   {6, u"EAP_GTC"},   {13, u"EAP_TLS"},      {17, u"EAP_LEAP"}, {18, u"EAP_SIM"},
    {21, u"EAP_TTLS"}, {25, u"EAP_PEAP"}, {26, u"EAP_MSCHAPv2"}, {43, u"EAP_FAST"}, {0xFFFFFFFFu, nullptr},
};

// A numbering of its own, apart from the EAP types: 4 is TTLS_PAP here but EAP_MD5 in kEapMethods.
constexpr Name kTtlsMethods[] = {
    {1, u"TTLS_CHAP"}, {2, u"TTLS_MSCHAP"}, {3, u"TTLS_MSCHAPv2"}, {4, u"TTLS_PAP"}, {5, u"TTLS_EAP"},
};

constexpr Name kGlobalEvents[] = {
    {1, u"AC_EVENT_PORT_CHANGE"}, {2, u"AC_EVENT_SMARTCARD_CHANGE"}, {3, u"AC_EVENT_SIMCARD_CHANGE"}};

constexpr Name kProvisionModes[] = {{1, u"AC_EAP_FAST_PROVISION_UNAUTHENTICATED"},
                                    {2, u"AC_EAP_FAST_PROVISION_AUTHENTICATED"}};

constexpr Name kPacTypes[] = {{1, u"AC_EAP_FAST_PAC_TUNNEL"}, {2, u"AC_EAP_FAST_PAC_MACHINE_AUTHENTICATION"}};

// Not interchangeable with the deferred kinds below: a password request is type 5 here, but is
// parked as kind 3.
constexpr Name kRequestTypes[] = {
    {1, u"CANCELED"},
    {2, u"SESSION_START"},
    {3, u"IDENTITY"},
    {4, u"EAP_METHODS"},
    {5, u"PASSWORD"},
    {6, u"PASSWORD_CHANGE"},
    {7, u"PASSWORD_RETRY"},
    {8, u"SERVER_VERIFY"},
    {9, u"USER_CERT"},
    {10, u"EAP_NOTIFICATION"},
    {11, u"EAP_FAST_PAC"},
    {12, u"EAP_FAST_PAC_TYPES"},
    {13, u"EAP_FAST_PAC_SAVE"},
    {14, u"EAP_SIM_ALT_IDENTITY_SAVE"},
    {15, u"EAP_TTLS_TUNNEL_METHOD"},
    {16, u"CCX_ROGUE_AP"},
    {17, u"MACHINE_IDENTITY"},
    {18, u"EAP_FAST_PROVISION_MODES"},
};

// Mirrors the KIT_DEFERRED_ constants of kit_requests.h. Kind 0 has its own row, so an empty slot
// reads as NONE and not as an unknown kind.
constexpr Name kDeferredKinds[] = {{0, u"NONE"},     {1, u"8021X_ID"},       {2, u"REAL_ID"},
                                   {3, u"PASSWORD"}, {4, u"PASSWORD_RETRY"}, {5, u"PASSWORD_CHANGE"}};

// The kit glue itself posts 7, 10, 22 and 24 from its callbacks.
constexpr Name kServiceEvents[] = {
    {1, u"WYS_EVENT_BIND"},
    {2, u"WYS_EVENT_UNBIND"},
    {3, u"WYS_EVENT_MEDIA_CONNECT"},
    {4, u"WYS_EVENT_MEDIA_DISCONNECT"},
    {5, u"WYS_EVENT_RESET_START"},
    {6, u"WYS_EVENT_RESET_END"},
    {7, u"WYS_EVENT_AUTH"},
    {8, u"WYS_EVENT_DISCONNECT"},
    {9, u"WYS_EVENT_GOT_CREDENTIALS"},
    {10, u"WYS_EVENT_NOT_AUTH"},
    {11, u"WYS_EVENT_DEAUTHENTICATED"},
    {12, u"WYS_EVENT_CM_CONNECT"},
    {13, u"WYS_EVENT_CM_DISCONNECT_PROFILE"},
    {14, u"WYS_EVENT_LOGON"},
    {15, u"WYS_EVENT_LOGOFF"},
    {16, u"WYS_EVENT_CANCEL"},
    {17, u"WYS_EVENT_CM_DISCONNECT_CURRENTPROFILE"},
    {18, u"WYS_EVENT_CM_SET_OPTIONS"},
    {19, u"WYS_EVENT_CM_START_IP_MANAGEMENT"},
    {20, u"WYS_EVENT_CM_DISCONNECT"},
    {21, u"WYS_EVENT_CM_END_MIC_COUNTERMEASURES"},
    {22, u"WYS_EVENT_CRED_CALLBACK_REQ"},
    {23, u"WYS_EVENT_DEFERRED_CRED_REQ"},
    {24, u"WYS_EVENT_AUTH_STARTING"},
    {25, u"WYS_EVENT_CM_DISCONNECT_INVALIDATE_SESSION"},
};

// Counting starts at 0, so a zeroed state reads as STATE_WAITING_FOR_BIND. States 2 and 3 are
// those in which KitReasonForFailedState does not count a generic rejection as a failure.
constexpr Name kCmStates[] = {
    {0, u"STATE_WAITING_FOR_BIND"},
    {1, u"STATE_WAITING_FOR_MEDIA_CONNECT"},
    {2, u"STATE_WAITING_FOR_CREDENTIALS"},
    {3, u"WYS_STATE_SUPPLICANT_WAITING_FOR_CREDS"},
    {4, u"WYS_STATE_CREDS_AVAILABLE"},
    {5, u"STATE_WAITING_FOR_AUTH"},
    {6, u"STATE_CONNECTED"},
};

}  // namespace

LPCWSTR PortStateText(DWORD state) { return Lookup(kPortStates, state, u"Unknown port state!!!"); }

LPCWSTR PortStatusName(DWORD status) {
  // Searches the unpadded table and uses the index for the padded one: status 600 is found at
  // index 41 and answers the padded string 41. An unknown status does not cause the padded names
  // to be built.
  for (size_t i = 0; i < kStatusCount; ++i)
    if (kPortStatuses[i].value == status) return PaddedStatusNames()[i].c_str();
  // Not padded: this text has 21 characters, so callers cannot count on a fixed width.
  return u"Unknown port status!?";
}

LPCWSTR PortLinkStateName(DWORD link) { return Lookup(kLinkStates, link, u"Unknown port link state!!!"); }
LPCWSTR PortAuthModeName(DWORD mode) { return Lookup(kAuthModes, mode, u"Unknown port auth mode!!!"); }
LPCWSTR AuthFailReasonName(DWORD reason) { return Lookup(kFailReasons, reason, u"Unknown auth fail reason!!!"); }

LPCWSTR EapMethodName(DWORD type) {
  // The marker is tested before the value is compared, so type 0xFFFFFFFF gets the default text
  // and the marker's null text is never returned. The marker must stay the last row: rows after it
  // would not be found, and without it the loop would run past the table.
  for (const Name* n = kEapMethods; n->value != 0xFFFFFFFFu; ++n)
    if (n->value == type) return n->text;
  return u"Unknown EAP Method?!";
}

LPCWSTR TtlsMethodName(DWORD method) { return Lookup(kTtlsMethods, method, u"Unknown TTLS tunnel method!!!"); }
LPCWSTR KitGlobalEventName(DWORD event) { return Lookup(kGlobalEvents, event, u"Unknown global event value!!!"); }
LPCWSTR ProvisionModeName(DWORD mode) { return Lookup(kProvisionModes, mode, u"Unknown provisioning mode value!!!"); }
LPCWSTR PacTypeName(DWORD type) { return Lookup(kPacTypes, type, u"Unknown PAC type value!!!"); }
LPCWSTR KitRequestTypeName(DWORD type) { return Lookup(kRequestTypes, type, u"Unknown credential request type!!!"); }
LPCWSTR DeferredKindName(DWORD kind) { return Lookup(kDeferredKinds, kind, u"Unknown deferred request type!!!"); }
LPCWSTR ServiceEventName(DWORD event) { return Lookup(kServiceEvents, event, u"Unknown WYS event value!!!"); }
LPCWSTR CmStateName(DWORD state) { return Lookup(kCmStates, state, u"Unknown CM state value!!!"); }
