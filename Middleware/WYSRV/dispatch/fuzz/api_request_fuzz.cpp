// Fuzzes the dispatcher's reading of an API call: the WYS_ApiRequest header against the
// lengths the caller sent, the function table's row, its gates and checks, the refusals
// and the completion written back through the request shim, as far as they run without a
// live service. The request arrives as a real shim record taken from pools in this
// process's memory.
//
// Input: byte 0 chooses the service's state (kWorld*), bytes 1-4 the caller's output
// length, the rest the request record as sent (the input of the call). Requests whose row
// would run its handler (every gate of the row open in the chosen state) are left out:
// handlers need the running service, its adapter and its store.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kvtest/fuzz_device.h"
#include "caller.h"
#include "context.h"
#include "devshim/shim_server.h"
#include "devshim/shim_wire.h"
#include "plat/device.h"
#include "wys/api_request.h"
#include "wysrv/api_dispatch.h"
#include "wysrv/api_table.h"
#include "wysrv/dispatch.h"
#include "wysrv/service_context.h"

namespace {

constexpr DWORD kOpenId = 0x4000003C;
constexpr DWORD kCallerPid = 0x00004321;

constexpr BYTE kWorldAdapterBound = 0x01;
constexpr BYTE kWorldServiceDisabled = 0x02;
constexpr BYTE kWorldResetting = 0x04;    // through the frame only
constexpr BYTE kWorldOpenFailed = 0x08;   // through the frame only
constexpr BYTE kWorldThroughFrame = 0x10;  // DispatchRequest rather than ApiDispatch itself

alignas(64) BYTE g_irps[SHIM_IRP_POOL_SIZE];
alignas(64) BYTE g_bufs[SHIM_BUFFER_POOL_SIZE];

void require(bool condition) {
  if (!condition) std::abort();
}

DWORD word(const uint8_t* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// True when the row of the request would reach its handler in this state.
bool reachesHandler(BYTE world, const uint8_t* request, size_t length) {
  if (length < WYS_API_DATA_OFFSET) return false;
  if ((world & kWorldThroughFrame) && (world & (kWorldResetting | kWorldOpenFailed))) return false;
  const WysApiEntry* row = WysApiEntryOf(word(request + WYS_API_FUNCTION_OFFSET));
  if (!row || !row->Handler || row->Reserved) return false;
  if ((row->Gates & WYS_GATE_ADAPTER) && !(world & kWorldAdapterBound)) return false;
  if ((row->Gates & WYS_GATE_SERVICE) && (world & kWorldServiceDisabled)) return false;
  if (row->Gates & WYS_GATE_STORE) return false;  // the store is never loaded here
  return true;
}

// A client's filled record for an API call: slot 0 carries the request.
void fillPools(const uint8_t* request, DWORD inLength, DWORD outLength) {
  std::memset(g_irps, 0, sizeof g_irps);
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) {
    auto* irp = reinterpret_cast<SHIM_IRP*>(g_irps + i * SHIM_IRP_SIZE);
    irp->Magic = i == 0 ? SHIM_IRP_MAGIC_IN_USE : SHIM_IRP_MAGIC_FREE;
    irp->StackLocation = ShimStackRef(i);
  }
  auto* irp = reinterpret_cast<SHIM_IRP*>(g_irps);
  irp->SystemBuffer = ShimSlotRef(0);
  irp->Status = SHIM_STATUS_PENDING;
  const char16_t name[] = u"IOCTLAPI0000432100000001";
  std::memcpy(irp->EventName, name, sizeof name);
  irp->Stack.MajorFunction = SHIM_MJ_DEVICE_CONTROL;
  irp->Stack.Length = outLength;
  irp->Stack.InputLength = inLength;
  irp->Stack.IoControlCode = IOCTL_WYS_API_CALL;
  std::memset(g_bufs, 0, SHIM_BUFFER_SIZE);
  std::memcpy(g_bufs, request, inLength);
}

}  // namespace

// A device of its own: the completion sets the caller's event in its namespace.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("dispatch");
  g_ServiceContext.Tag = WYS_CONTEXT_TAG;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size - 5 > SHIM_MAX_TRANSFER) return -1;
  const BYTE world = data[0];
  const DWORD outLength = word(data + 1) % (SHIM_MAX_TRANSFER + 1);
  const uint8_t* request = data + 5;
  const DWORD inLength = DWORD(size - 5);
  if (reachesHandler(world, request, inLength)) return -1;

  WYS_ServiceContext* ctx = &g_ServiceContext;
  ctx->NoAdapter = (world & kWorldAdapterBound) ? 0 : 1;
  ctx->Resetting = (world & kWorldResetting) ? 1 : 0;
  ctx->OpenFailed = (world & kWorldOpenFailed) ? 1 : 0;
  g_ServiceEnabled = (world & kWorldServiceDisabled) ? 0 : 1;
  g_StoreLoaded = 0;

  fillPools(request, inLength, outLength);
  PSHIM_CONTEXT shim = IoAttachWDM(kOpenId);
  require(shim != SHIM_INVALID_CONTEXT);
  shim->IrpView = g_irps;
  shim->BufView = g_bufs;
  WYS_OpenContext open{};
  open.Tag = WYS_OPEN_TAG;
  open.Shim = shim;
  open.OpenId = kOpenId;

  plat::devices::CallerIdentity caller;
  caller.pid = kCallerPid;
  caller.openId = kOpenId;
  plat::devices::EntryScope scope(caller, 0);
  SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, kOpenId, 0, 1, 0, 0};
  PSHIM_SERVER_RECORD record = SIoReceiveRequest(shim, SHIM_MJ_DEVICE_CONTROL, IOCTL_WYS_API_CALL, &ref, sizeof ref);
  require(record != nullptr);
  record->ServiceContext = &open;
  {
    WysServiceLockGuard guard(ctx);
    ShimDispatchScope dispatch(record);
    if (world & kWorldThroughFrame)
      DispatchRequest(ctx, &open, record);
    else
      ApiDispatch(ctx, &open, record);
  }
  // The call was answered and handed back to the client.
  const auto* shared = reinterpret_cast<const SHIM_IRP*>(g_irps);
  require(!(shared->Stack.Flags & SHIM_SL_PENDING));
  require(shared->Status != SHIM_STATUS_PENDING && shared->Status != WYS_SUCCESS);
  if (shared->Status != WYS_STATUS_BUFFER_TOO_SMALL) require(shared->Information == 0);

  shim->IrpView = nullptr;
  shim->BufView = nullptr;
  require(IoCloseWDM(shim));
  return 0;
}
