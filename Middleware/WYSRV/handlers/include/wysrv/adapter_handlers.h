// API handlers of the adapter: functions 23 and 53 to 57.
#pragma once

struct WysApiCall;

// 23: WYS_AdapterInfo (total 224, information 248).
void ApiGetAdapterInfo(WysApiCall& call);
// 53: the adapter count 1 (total 28, information 52).
void ApiGetAdapterCount(WysApiCall& call);
// 54: the fixed adapter enumeration record (total 306, information 330).
void ApiGetAdapterEnum(WysApiCall& call);
// 55: success while authenticated; 5214 (not logged) otherwise; 5207 without an adapter.
void ApiGetAssociated(WysApiCall& call);
// 56, 57: sets OID_PNP_SET_POWER to D3 (off) or D0 (on); 5207 without an adapter; the
// adapter's refusal is answered with its status.
void ApiAdapterPowerOff(WysApiCall& call);
void ApiAdapterPowerOn(WysApiCall& call);
