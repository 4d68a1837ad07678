// API handlers of the export and import files: functions 38 to 41 and 58 to 61. Paths are
// resolved inside the device's file system.
#pragma once

struct WysApiCall;

// 39, 58: exports profiles (the 1112-byte profile file request).
void ApiExportProfile(WysApiCall& call);
// 38, 59: imports profiles; after a profile-set import (mode 2) that marked a profile
// current, posts WYS_EVENT_CM_CONNECT with its new GUID text. A profile-set import is
// refused with 5206 while the service is disabled.
void ApiImportProfile(WysApiCall& call);
// 41, 60: exports the options (the 1028-byte options file request).
void ApiExportOptions(WysApiCall& call);
// 40, 61: imports the options and posts WYS_EVENT_CM_SET_OPTIONS so they are applied;
// refused with 5206 while the service is disabled.
void ApiImportOptions(WysApiCall& call);
