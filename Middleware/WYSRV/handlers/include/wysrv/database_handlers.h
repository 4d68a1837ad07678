// API handlers of the profile database as the public API sees it: functions 43 to 45.
#pragma once

struct WysApiCall;

// 43: the public profile enumeration of n profiles (total n*356+382, information total+24).
void ApiEnumProfiles(WysApiCall& call);
// 44: changes a profile's priority and operational status (information 24). Not listed:
// 5213; a stale stamp: 5212; an unknown priority or status code: 0xC0010015 (nothing
// changed); a failed write: 0xC0000001.
void ApiSetProfileAttribute(WysApiCall& call);
// 45: the database state (stamp at 136, count at 216; total 244, information 268).
void ApiGetProfileDbState(WysApiCall& call);
