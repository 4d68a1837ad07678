// API handlers of the component version table: functions 48 and 49.
#pragma once

#include "plat/types.h"

struct WysApiCall;

// 48: the ten version rows (total 5404, information 5428).
void ApiGetVersionTable(WysApiCall& call);
// 49: the row count 10 (total 28, information 52).
void ApiGetVersionCount(WysApiCall& call);

// Builds the version table's 5380 data bytes.
void BuildVersionTable(BYTE* data);
