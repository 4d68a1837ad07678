// The table of the connection-management parts that live in modules of their own.
#include "wysrv/cm_parts.h"

#include <cstring>

namespace {

WysCmParts g_parts{};

}  // namespace

void WysSetCmParts(const WysCmParts* parts) {
  if (parts)
    g_parts = *parts;
  else
    std::memset(&g_parts, 0, sizeof(g_parts));
}

const WysCmParts& WysCmPartsInForce() { return g_parts; }

void ResetCredentialCache() {
  if (g_parts.ResetCredentialCache) g_parts.ResetCredentialCache();
}

BOOL HasCachedCredentials(const WYS_Profile* profile) {
  return g_parts.HasCachedCredentials ? g_parts.HasCachedCredentials(profile) : FALSE;
}
