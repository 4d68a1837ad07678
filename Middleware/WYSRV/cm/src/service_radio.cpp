// The service's radio: its operation table, its channels and its regulatory data.
#include "wysrv/service_radio.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "devshim/shim_records.h"
#include "kvcrypto/wipe.h"
#include "plat/errors.h"
#include "wys/api_request.h"
#include "wys/service_codes.h"
#include "wys/shim_loopback.h"
#include "wys/usability.h"
#include "wyslog/status_text.h"
#include "wysrv/apply_profile.h"
#include "wysrv/ndis_binding.h"
#include "wysrv/service_context.h"
#include "wysrv/service_store.h"
#include "wysrv/worker_threads.h"

namespace {

// The adapter channel: the request engine on the bound adapter, under the service lock.
class AdapterChannel : public wys::OidChannel {
 public:
  explicit AdapterChannel(WYS_ServiceContext* ctx) : ctx_(ctx) {}

  DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) override {
    return Issue(NdisRequestQueryInformation, oid, buffer, length, done);
  }
  DWORD Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) override {
    return Issue(NdisRequestSetInformation, oid, const_cast<void*>(buffer), length, done);
  }

 private:
  DWORD Issue(DWORD type, DWORD oid, void* buffer, DWORD length, DWORD* done) {
    ULONG bytes = 0;
    NDIS_STATUS status;
    {
      WysServiceLockGuard lock(ctx_);
      status = IssueNdisRequest(ctx_, nullptr, type, oid, buffer, length, &bytes);
    }
    if (done) *done = bytes;
    return status;
  }

  WYS_ServiceContext* ctx_;
};

// The connection manager's OIDs to the service's own adapter, straight to the request
// engine: what the loop-back through the service's own device "WYS1:" does (the dispatcher's
// gates of a reset in progress and of no adapter, a control code taken as the OID: a query
// with an output buffer, else a set; the request shim's transfer limit; the answer's status
// and byte count), without the round trip of the request shim and its threads. The loop-back
// handle stays open: its state still decides whether the channel serves at all, and a code the
// device answers itself (the service's and the shim's control codes) still goes through it.
class OwnAdapterChannel : public wys::OidChannel {
 public:
  OwnAdapterChannel(WYS_ServiceContext* ctx, wys::ShimLoopbackChannel* shim) : ctx_(ctx), shim_(shim) {}

  DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) override {
    if (WysDeviceAnswersCode(oid)) return shim_->Query(oid, buffer, length, done);
    if (!buffer || !length) return Issue(NdisRequestSetInformation, oid, nullptr, 0, done);
    return Issue(NdisRequestQueryInformation, oid, buffer, length, done);
  }
  DWORD Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) override {
    if (WysDeviceAnswersCode(oid)) return shim_->Set(oid, buffer, length, done);
    return Issue(NdisRequestSetInformation, oid, const_cast<void*>(buffer), buffer ? length : 0, done);
  }

 private:
  DWORD Issue(DWORD type, DWORD oid, void* buffer, DWORD length, DWORD* done) {
    if (done) *done = 0;
    if (!shim_->IsOpen()) return WYS_STATUS_FAILURE;
    if (length > SHIM_MAX_TRANSFER) return SHIM_STATUS_INVALID_PARAMETER;
    ULONG bytes = 0;
    NDIS_STATUS status;
    {
      WysServiceLockGuard lock(ctx_);
      if (ctx_->Resetting) return WYS_STATUS_RESET_IN_PROGRESS;
      if (ctx_->OpenFailed || ctx_->NoAdapter) return WYS_ERROR_ADAPTER_NOT_AVAILABLE;
      status = IssueNdisRequest(ctx_, nullptr, type, oid, buffer, length, &bytes);
    }
    // A failure reports no bytes, as the loop-back's answer does.
    if (status != NDIS_STATUS_SUCCESS) return status;
    if (done) *done = bytes;
    return 0;
  }

  WYS_ServiceContext* ctx_;
  wys::ShimLoopbackChannel* shim_;
};

struct ServiceRadio {
  ServiceRadio(WYS_ServiceContext* c, BOOL secondRadioType)
      : ctx(c), adapter(c), own(c, &loopback), regulatory(secondRadioType) {}
  WYS_ServiceContext* ctx;
  WYS_RadioOps ops{};
  AdapterChannel adapter;
  wys::ShimLoopbackChannel loopback;
  OwnAdapterChannel own;
  wys::RadioContext radio;
  wys::RadioRegulatoryState regulatory;
};

std::atomic<ServiceRadio*> g_radio{nullptr};
std::atomic<RalConfigureProc> g_configure{nullptr};

// The table's profile slot: the connection manager's ConfigureRadioForProfile, or the
// routine installed in its place.
void ProfileSlot(WYS_ServiceContext* ctx, const WYS_Profile* profile) {
  if (RalConfigureProc routine = g_configure.load())
    routine(ctx, profile);
  else
    ConfigureRadioForProfile(ctx, profile);
}

// The current profile's country code, for a radio that takes the access point's country
// from it (the second radio type).
void CurrentProfileCountry(WCHAR* code) {
  std::memset(code, 0, WYS_COUNTRY_CODE_LEN * sizeof(WCHAR));
  wys::ProfileStore* store = ServiceProfileStore();
  if (!store) return;
  auto current = std::make_unique<WYS_Profile>();
  store->GetCurrentProfile(current.get());
  std::memcpy(code, current->pszCountryCode, WYS_COUNTRY_CODE_LEN * sizeof(WCHAR));
  code[WYS_COUNTRY_CODE_LEN - 1] = 0;
  kvcrypto::SecureWipe(current.get(), sizeof(WYS_Profile));
}

}  // namespace

BOOL ServiceRadioInit(WYS_ServiceContext* ctx) {
  if (g_radio.load()) return TRUE;
  auto* radio = new (std::nothrow) ServiceRadio(ctx, ctx->RadioType == WYS_RADIO_TYPE_MORAVEL ? TRUE : FALSE);
  if (!radio) {
    SetLastError(ERROR_OUTOFMEMORY);
    return FALSE;
  }
  radio->radio.adapter = &radio->adapter;
  radio->radio.currentCountryCode = CurrentProfileCountry;
  const BOOL driven = RalSelectForRadioType(ctx->RadioType, &radio->ops, ProfileSlot);
  const DWORD error = GetLastError();
  g_radio.store(radio);
  SetLastError(error);
  return driven;
}

void ServiceRadioRelease() { delete g_radio.exchange(nullptr); }

const WYS_RadioOps* ServiceRadioOps() {
  ServiceRadio* r = g_radio.load();
  return r ? &r->ops : nullptr;
}

wys::RadioContext* ServiceRadioContext() {
  ServiceRadio* r = g_radio.load();
  return r ? &r->radio : nullptr;
}

wys::RadioRegulatoryState* ServiceRegulatory() {
  ServiceRadio* r = g_radio.load();
  return r ? &r->regulatory : nullptr;
}

BOOL ServiceRadioOpenLoopback() {
  ServiceRadio* r = g_radio.load();
  if (!r) return FALSE;
  r->radio.loopback = nullptr;
  if (!r->loopback.Open()) return FALSE;
  r->radio.loopback = &r->own;
  return TRUE;
}

void ServiceRadioCloseLoopback() {
  ServiceRadio* r = g_radio.load();
  if (!r) return;
  r->radio.loopback = nullptr;
  r->loopback.Close();
}

void ServiceRadioOnBind(WYS_ServiceContext* ctx) {
  ServiceRadio* r = g_radio.load();
  if (!r) return;
  if (!ctx->Rebind) r->regulatory.ReadCountryList(r->ops, &r->radio);
  r->regulatory.ClearAcquired();
}

DWORD ServiceRadioAcquireCountry(WYS_ServiceContext* ctx, BOOL onlyWhenMissing) {
  ServiceRadio* r = g_radio.load();
  if (!r) return WYS_STATUS_FAILURE;
  if (onlyWhenMissing && r->regulatory.HasAcquiredCountry()) return 0;
  const DWORD status = r->regulatory.AcquireCountryCode(r->ops, &r->radio, [ctx](DWORD ms) { WorkerPause(ctx, ms); });
  if (status == 0) PostStatusTextF(ctx, u"Country code acquired: %S.", r->regulatory.AcquiredCountryText().c_str());
  return status;
}

BOOL ServiceProfileUsableHere(const WYS_Profile* profile, const WYS_Options& options) {
  wys::RegulatoryState state;
  if (ServiceRadio* r = g_radio.load()) r->regulatory.GetRegulatoryState(&state);
  return wys::IsProfileUsableHere(profile, options, state);
}

void SetConfigureRadioRoutine(RalConfigureProc routine) { g_configure.store(routine); }
