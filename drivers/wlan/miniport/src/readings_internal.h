// What the readings' two sources share: the set rows, which the table in readings.cpp names.
#pragma once

#include "talvex/oid_engine.h"

inline constexpr ULONG kReadingsSetRowCount = 6;
extern const OidSetRow kReadingsSetRows[kReadingsSetRowCount];
