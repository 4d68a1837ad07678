// Fuzzes the dispatcher's reading of an API call: the WYS_ApiRequest header against the
// lengths the caller sent, the function table's row, its gates and checks, the refusals
// and the completion written back through the request shim, as far as they run without a
// live service. The request arrives as a real shim record, taken from pools this process
// made as the caller does (named file mappings of the device, opened by the service by name).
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

#include "caller.h"
#include "context.h"
#include "devshim/shim_server.h"
#include "devshim/shim_wire.h"
#include "kvtest/fuzz_device.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/kernel.h"
#include "plat/mapping.h"
#include "plat/wformat.h"
#include "wys/api_request.h"
#include "wysrv/api_dispatch.h"
#include "wysrv/api_table.h"
#include "wysrv/dispatch.h"
#include "wysrv/service_context.h"

namespace {

constexpr DWORD kOpenId = 0x4000003C;
constexpr ULONGLONG kPoolTag = 0x5A17C0DE2468ACE1ull;

constexpr BYTE kWorldAdapterBound = 0x01;
constexpr BYTE kWorldServiceDisabled = 0x02;
constexpr BYTE kWorldResetting = 0x04;    // through the frame only
constexpr BYTE kWorldOpenFailed = 0x08;   // through the frame only
constexpr BYTE kWorldThroughFrame = 0x10;  // DispatchRequest rather than ApiDispatch itself

DWORD g_pid = 0;  // this process: the caller

// A client's pool: a named mapping of the device and this process's view of it.
struct Pool {
  HANDLE mapping = nullptr;
  BYTE* view = nullptr;
  bool make(const WCHAR* format, DWORD size) {
    // The name as shim_records.h lays it out: the prefix with the open id, then the tag.
    WCHAR name[SHIM_POOL_NAME_UNITS];
    const int n = wsprintfW(name, format, kOpenId);
    wsprintfW(name + n, SHIM_POOL_TAG_FORMAT, DWORD(kPoolTag >> 32), DWORD(kPoolTag));
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, size, name);
    // The last run's service let go of its pools when its open closed.
    if (!mapping || GetLastError() == ERROR_ALREADY_EXISTS) return false;
    view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size));
    return view != nullptr;
  }
  ~Pool() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
  }
};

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
void fillPools(BYTE* irps, BYTE* bufs, const uint8_t* request, DWORD inLength, DWORD outLength) {
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) {
    auto* irp = reinterpret_cast<SHIM_IRP*>(irps + i * SHIM_IRP_SIZE);
    irp->Magic = i == 0 ? SHIM_IRP_MAGIC_IN_USE : SHIM_IRP_MAGIC_FREE;
    irp->StackLocation = ShimStackRef(i);
  }
  auto* irp = reinterpret_cast<SHIM_IRP*>(irps);
  irp->SystemBuffer = ShimSlotRef(0);
  irp->Status = SHIM_STATUS_PENDING;
  wsprintfW(irp->EventName, u"IOCTLAPI%08X00000001", g_pid);
  irp->Stack.MajorFunction = SHIM_MJ_DEVICE_CONTROL;
  irp->Stack.Length = outLength;
  irp->Stack.InputLength = inLength;
  irp->Stack.IoControlCode = IOCTL_WYS_API_CALL;
  std::memcpy(bufs, request, inLength);
}

}  // namespace

// A device of its own: the completion sets the caller's event in its namespace.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("dispatch");
  g_pid = GetCurrentProcessId();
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

  Pool irps, bufs;
  require(irps.make(SHIM_IRP_POOL_FORMAT, SHIM_IRP_POOL_SIZE) &&
          bufs.make(SHIM_BUFFER_POOL_FORMAT, SHIM_BUFFER_POOL_SIZE));
  fillPools(irps.view, bufs.view, request, inLength, outLength);
  PSHIM_CONTEXT shim = IoAttachWDM(kOpenId);
  require(shim != SHIM_INVALID_CONTEXT);
  WYS_OpenContext open{};
  open.Tag = WYS_OPEN_TAG;
  open.Shim = shim;
  open.OpenId = kOpenId;

  plat::devices::CallerIdentity caller;
  caller.pid = g_pid;
  caller.openId = kOpenId;
  plat::devices::EntryScope scope(caller, 0);
  SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, kOpenId, 0, 1, DWORD(kPoolTag), DWORD(kPoolTag >> 32)};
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
  const auto* shared = reinterpret_cast<const SHIM_IRP*>(irps.view);
  require(!(shared->Stack.Flags & SHIM_SL_PENDING));
  require(shared->Status != SHIM_STATUS_PENDING && shared->Status != WYS_SUCCESS);
  if (shared->Status != WYS_STATUS_BUFFER_TOO_SMALL) require(shared->Information == 0);

  require(IoCloseWDM(shim));
  return 0;
}
