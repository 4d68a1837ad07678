// The service's profile and options stores: made and loaded by the connection-manager
// thread at its start, released at the service's stop.
#pragma once

#include "plat/types.h"
#include "wys/profile_store.h"

struct WYS_ServiceContext;

// The service's profile store, or NULL before LoadServiceStore made it.
wys::ProfileStore* ServiceProfileStore();

// Makes the stores (the second radio type when the service runs it), loads the options and
// every stored profile, and opens the API's profile calls (the store-loaded word). Returns
// the number of profiles loaded. A second call loads nothing more.
DWORD LoadServiceStore(WYS_ServiceContext* ctx);

// Closes the profile calls and frees the stores (service stop).
void ReleaseServiceStore();
