// The service's profile and options stores.
#include "wysrv/service_store.h"

#include <memory>
#include <mutex>

#include "wysrv/service_context.h"
#include "wysrv/service_radio.h"

namespace {

// Guards creation and release only; a pointer from ServiceProfileStore is used after the lock is
// dropped.
std::mutex g_storeLock;
std::unique_ptr<wys::OptionsStore> g_options;
// Built on a reference to *g_options, so it must be destroyed before the options store.
std::unique_ptr<wys::ProfileStore> g_profiles;

}  // namespace

wys::ProfileStore* ServiceProfileStore() {
  std::lock_guard<std::mutex> g(g_storeLock);
  return g_profiles.get();
}

DWORD LoadServiceStore(WYS_ServiceContext* ctx) {
  std::lock_guard<std::mutex> g(g_storeLock);
  // A repeated load keeps the existing store and just reports its count.
  if (g_profiles) return g_profiles->GetProfileCount();
  g_options = std::make_unique<wys::OptionsStore>();
  wys::ProfileStoreConfig config;
  config.secondRadioType = ctx->RadioType == WYS_RADIO_TYPE_MORAVEL ? TRUE : FALSE;
  g_profiles = std::make_unique<wys::ProfileStore>(*g_options, config);
  // The radio's regulatory data marks the profiles that are not usable here.
  g_profiles->SetRegulatorySource(ServiceRegulatory());
  DWORD count = g_profiles->LoadProfileStore();
  // Raised only once the profiles are loaded; ReleaseServiceStore lowers it before taking anything
  // down.
  InterlockedExchange(&g_StoreLoaded, 1);
  return count;
}

void ReleaseServiceStore() {
  std::lock_guard<std::mutex> g(g_storeLock);
  InterlockedExchange(&g_StoreLoaded, 0);
  if (g_profiles) g_profiles->ReleaseProfileStore();
  g_profiles.reset();
  g_options.reset();
}
