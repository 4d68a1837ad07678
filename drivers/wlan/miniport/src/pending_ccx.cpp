// Placeholder until the CCX controls arrive: no rows.
#include "talvex/oid_engine.h"

const OidTable kCcxOidTable{nullptr, 0, nullptr, 0};
