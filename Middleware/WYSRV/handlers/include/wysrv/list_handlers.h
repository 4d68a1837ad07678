// API handlers of scan lists: functions 8 to 11, 62 and 63. Each list request queries the
// adapter's list again (at most 128 entries are looked at); nothing is kept between requests.
#pragma once

struct WysApiCall;

// 8: sets OID_802_11_BSSID_LIST_SCAN; answered with the adapter's status.
void ApiSetScan(WysApiCall& call);
// 9, 10, 11: the network list (one entry per SSID and mode, filtered by the options), the
// access points and the peers of the current profile's SSID. With n entries the total is
// n*104+24; an output length below 128 with entries answers 0xC0000023 with it, any other
// length gets as many whole entries as fit (information total + 24). 10 and 11 answer
// 0xC0000001 when the current profile is ad hoc (10) or infrastructure (11).
void ApiGetNetworkList(WysApiCall& call);
// 62: the adapter's list with the request's exclusion flags; 63: the entries of one SSID and
// network mode (an SSID length of 0: the current profile's, when the mode is its mode).
// Answer: the request's session and function, total n*104+24 (information the same).
void ApiGetSsidList(WysApiCall& call);
