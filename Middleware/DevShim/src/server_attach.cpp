// The service side's attachment to a client's pools: IoAttachWDM, IoCloseWDM, and the
// views of the pools, opened by name (never created) on the first request of the open.
#include <atomic>
#include <cstring>

#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "server.h"

namespace devshim {
namespace {

std::atomic<DWORD> g_attachments{0};
std::atomic<DWORD> g_mappedPools{0};
std::atomic<DWORD> g_heldRecords{0};
std::atomic<DWORD> g_refused{0};

bool openView(const WCHAR* name, DWORD size, HANDLE* mapping, BYTE** view) {
  if (*view) return true;
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!h) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Exactly the pool's size: a smaller mapping cannot be mapped this far.
  void* v = MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
  if (!v) {
    CloseHandle(h);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  *mapping = h;
  *view = static_cast<BYTE*>(v);
  ++g_mappedPools;
  return true;
}

void closeView(HANDLE* mapping, BYTE** view) {
  if (*view) {
    UnmapViewOfFile(*view);
    --g_mappedPools;
  }
  if (*mapping) CloseHandle(*mapping);
  *view = nullptr;
  *mapping = nullptr;
}

}  // namespace

void CountServer(int attachments, int mappedPools, int heldRecords, int refused) {
  g_attachments += DWORD(attachments);
  g_mappedPools += DWORD(mappedPools);
  g_heldRecords += DWORD(heldRecords);
  g_refused += DWORD(refused);
}

bool EnsureViews(PSHIM_CONTEXT c) {
  return openView(c->IrpPoolName, SHIM_IRP_POOL_SIZE, &c->IrpMapping, &c->IrpView) &&
         openView(c->BufPoolName, SHIM_BUFFER_POOL_SIZE, &c->BufMapping, &c->BufView);
}

void ReleaseAttachment(ServerAttachment* a) {
  PSHIM_CONTEXT c = a->context;
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (--a->refs > 0) return;
  }
  closeView(&c->BufMapping, &c->BufView);
  closeView(&c->IrpMapping, &c->IrpView);
  DeleteCriticalSection(&c->BufLock);
  DeleteCriticalSection(&c->IrpLock);
  c->Magic = 0;
  delete a;
  delete c;
  --g_attachments;
}

}  // namespace devshim

using namespace devshim;

KV_EXPORT PSHIM_CONTEXT IoAttachWDM(DWORD key) {
  if (key == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return SHIM_INVALID_CONTEXT;
  }
  auto* c = new (std::nothrow) SHIM_CONTEXT;
  auto* a = c ? new (std::nothrow) ServerAttachment : nullptr;
  if (!a) {
    delete c;
    SetLastError(ERROR_OUTOFMEMORY);
    return SHIM_INVALID_CONTEXT;
  }
  c->Key = key;
  c->Role = Role::Server;
  c->Server = a;
  InitializeCriticalSection(&c->IrpLock);
  InitializeCriticalSection(&c->BufLock);
  FormatPoolName(SHIM_IRP_POOL_FORMAT, key, c->IrpPoolName);
  FormatPoolName(SHIM_BUFFER_POOL_FORMAT, key, c->BufPoolName);
  a->context = c;
  // Inside the driver's Open entry this is the process that opens.
  if (plat::devices::CurrentOpenId() == key) a->processId = plat::devices::CurrentCallerProcessId();
  ServerAccess::init(a);
  ++g_attachments;
  return c;
}

KV_EXPORT BOOL IoCloseWDM(PSHIM_CONTEXT context) {
  PSHIM_CONTEXT c = CheckedContext(context, Role::Server);
  if (!c) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ServerAccess::close(c);
  return TRUE;
}

KV_EXPORT void ShimGetServerCounts(PSHIM_SERVER_COUNTS counts) {
  if (!counts) return;
  counts->Attachments = g_attachments.load();
  counts->MappedPools = g_mappedPools.load();
  counts->HeldRecords = g_heldRecords.load();
  counts->Refused = g_refused.load();
}
