// API handlers answered by the radio operation table: functions 14, 17 to 21, 64, 66 to 68
// and 75 to 77. Each operation answers the request itself (status and information).
#pragma once

struct WysApiCall;

void ApiGetStatistics(WysApiCall& call);      // 14
void ApiSetMandatoryAp(WysApiCall& call);     // 17
void ApiClearMandatoryAp(WysApiCall& call);   // 18: no mandatory access point
void ApiGetMandatoryAp(WysApiCall& call);     // 19: answer header 19/30/6, then the address
void ApiSetChannel(WysApiCall& call);         // 20
void ApiGetChannel(WysApiCall& call);         // 21
void ApiGetRadioCaps(WysApiCall& call);       // 64
void ApiGetCountryCode(WysApiCall& call);     // 66
void ApiGetCountryList(WysApiCall& call);     // 67
void ApiGetCountrySuperset(WysApiCall& call); // 68
void ApiGetRssi(WysApiCall& call);            // 75
void ApiGetRetries(WysApiCall& call);         // 76
void ApiSetVoiceMode(WysApiCall& call);       // 77
