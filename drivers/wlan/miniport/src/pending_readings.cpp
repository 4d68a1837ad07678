// Placeholder until the radio readings arrive: no rows.
#include "talvex/oid_engine.h"

const OidTable kReadingsOidTable{nullptr, 0, nullptr, 0};
