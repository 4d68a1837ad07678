// WYLogin, the login launcher: asks the core service to show the network-login dialog now.
#pragma once

// The text and caption of the box shown when the network-policy component has disabled the
// suite.
inline constexpr char16_t WYLOGIN_DISABLED_TEXT[] = u"Qorlat has disabled WLAN. Please contact the Administrator";
inline constexpr char16_t WYLOGIN_DISABLED_CAPTION[] = u"Error";

// The program: loads the services API, checks the suite is enabled and sends the request for
// the login dialog. Returns the exit code: 0 without the services API or one of its three
// entries, when the suite is disabled (after the box) or the check failed; the services
// API's answer otherwise (WYS_InitAPI's when it refuses, else WYS_SetUserCredentials's).
int WyLoginMain();
