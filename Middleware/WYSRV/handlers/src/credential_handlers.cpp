// API functions 28, 30 and 31: user credentials for the credential cache, and the
// global-credentials override of the public API.
#include "wysrv/credential_handlers.h"

#include "handler_support.h"
#include "wysrv/api_sessions.h"
#include "wysrv/credential_override.h"
#include "wys/credentials.h"
#include "wys/api_records.h"
#include "wys/service_codes.h"

using namespace wyshandlers;

namespace {

// One 64-unit text of the override request, terminated.
struct OverrideText {
  WCHAR units[WYS_OVERRIDE_TEXT_UNITS] = {};
  OverrideText(const WysApiCall& call, DWORD offset) {
    std::memcpy(units, call.Data + offset, sizeof units);
    units[WYS_OVERRIDE_TEXT_UNITS - 1] = 0;
  }
  ~OverrideText() { kvcrypto::SecureWipe(units, sizeof units); }
  OverrideText(const OverrideText&) = delete;
  OverrideText& operator=(const OverrideText&) = delete;
};

}  // namespace

void ApiSetUserCredentials(WysApiCall& call) {
  if (call.DataLength < WYS_CREDENTIALS_SIZE) {
    CompleteInputInvalid(call);
    return;
  }
  // The record goes to the credential cache as it came; the cache reads it field by field.
  Wiped<WYS_Credentials> record;
  std::memcpy(&record.v, call.Data, sizeof record.v);
  if (PostEvent(call, WYS_QUEUE_CCM, CCM_EVENT_SET_CREDENTIALS, &record.v, sizeof record.v) != 0) return;
  CompleteSuccess(call, 0);
}

void ApiOverrideUserCredentials(WysApiCall& call) {
  if (call.DataLength < WYS_OVERRIDE_REQUEST_SIZE) {
    CompleteInputInvalid(call);
    return;
  }
  OverrideText user(call, WYS_OVERRIDE_USER_OFFSET);
  OverrideText domain(call, WYS_OVERRIDE_DOMAIN_OFFSET);
  OverrideText password(call, WYS_OVERRIDE_PASSWORD_OFFSET);
  {
    WysSessionLockGuard lock;
    SetCredentialOverride(user.units, domain.units, password.units);
    ApiLogSessionEvent(call, u"User Credentials Overidden by Global Credentials");
  }
  CompleteSuccess(call, 0);
}

void ApiResetUserCredentials(WysApiCall& call) {
  {
    WysSessionLockGuard lock;
    ClearCredentialOverride();
    ApiLogSessionEvent(call, u"User Credentials Override Terminated");
  }
  CompleteSuccess(call, 0);
}
