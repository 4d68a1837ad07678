// API handlers of user credentials: functions 28, 30 and 31.
#pragma once

struct WysApiCall;

// 28: posts CCM_EVENT_SET_CREDENTIALS with the 596-byte WYS_Credentials (information 24).
void ApiSetUserCredentials(WysApiCall& call);
// 30: the override request's user name, domain and password become the global-credentials
// override (information 24); logged as "User Credentials Overidden by Global Credentials"
// with the caller's session lines.
void ApiOverrideUserCredentials(WysApiCall& call);
// 31: ends the override (information 24); logged as "User Credentials Override Terminated".
void ApiResetUserCredentials(WysApiCall& call);
