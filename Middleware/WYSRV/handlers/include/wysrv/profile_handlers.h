// API handlers of the profile and options store: functions 0 to 7, 13 and 29.
//
// Profiles are named by the GUID text of a WYS_ProfileId (or of the record itself); a text
// that is not a braced 38-character GUID text is refused with 0xC0010015 before anything is
// looked up, posted or stored. Every change is written to the registry before the answer.
// The functions that change the store and tell a worker thread (1, 3, 5) are refused with
// 5206 while the service is disabled, before anything changes: no event could be posted.
// A post that fails after the change (a full queue) is answered with its failure.
#pragma once

struct WysApiCall;

// 0: the profile of the WYS_ProfileId (total 2288, information 2288); not listed: 0xC0000001.
void ApiGetProfile(WysApiCall& call);
// 1: adds or replaces the WYS_Profile (information 24). Posts CCM_EVENT_DELETE_PROFILE first;
// when the profile is the current one it becomes current again and WYS_EVENT_CM_CONNECT (enabled
// and usable here) or WYS_EVENT_CM_DISCONNECT_PROFILE is posted. A full list or a failed
// write: 0xC0000001; a post that fails: its status (nothing stored when the first one fails).
// The idle profile's GUID text is refused (0xC0010015): it is never listed nor stored.
void ApiSetProfile(WysApiCall& call);
// 2: the WYS_ProfileId rows in order (total n*212+24, information n*212+48), bit 3 of a row's
// flags set when the profile is not usable here.
void ApiGetProfileList(WysApiCall& call);
// 3: puts the WYS_Options in force and posts WYS_EVENT_CM_SET_OPTIONS (information 24); a
// failed write: 0xC0000001, the previous options stay and nothing is posted.
void ApiSetOptions(WysApiCall& call);
// 4: the options (total 300, information 324).
void ApiGetOptions(WysApiCall& call);
// 5: deletes the profile (information 24): not listed: 5213; the current profile is
// disconnected first (WYS_EVENT_CM_DISCONNECT_PROFILE); CCM_EVENT_DELETE_PROFILE is posted.
void ApiDeleteProfile(WysApiCall& call);
// 6: a new default profile with a new GUID text, not stored (total 2288, information 2312).
void ApiInitProfile(WysApiCall& call);
// 7: posts WYS_EVENT_CM_CONNECT with the listed profile's GUID text; not listed: 5213.
void ApiChangeProfile(WysApiCall& call);
// 13: the current profile (total 2288, information 2312).
void ApiGetCurrentProfile(WysApiCall& call);
// 29: moves the profile one place down (information 24). A profile that is not listed, or
// the last one, changes nothing and still succeeds; a failed write answers 0xC0000001.
void ApiMoveProfileDown(WysApiCall& call);
