// The service side's attachment to a client's pools: IoAttachWDM, IoCloseWDM, and the
// pools, opened by name (never created) on the first request of the open and accepted only
// when the open's own process created them.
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

DWORD openPool(const WCHAR* name, DWORD size, DWORD processId, HANDLE* mapping) {
  if (*mapping) return 0;
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
  if (!h) return ERROR_FILE_NOT_FOUND;
  // Anyone may create an object under a pool's name; only the open's process may have made
  // the pools its requests travel in.
  DWORD creator = 0;
  BYTE last = 0;
  DWORD error = 0;
  if (!GetFileMappingCreator(h, &creator) || creator == 0 || creator != processId)
    error = ERROR_ACCESS_DENIED;
  else if (!ReadFileMappingBytes(h, size - 1, &last, 1) && GetLastError() == ERROR_INVALID_PARAMETER)
    error = ERROR_FILE_NOT_FOUND;  // a mapping smaller than the pool (a store its client shrank
                                   // fails the requests that meet it instead)
  if (error) {
    CloseHandle(h);
    return error;
  }
  *mapping = h;
  ++g_mappedPools;
  return 0;
}

void closePool(HANDLE* mapping) {
  if (*mapping) {
    CloseHandle(*mapping);
    --g_mappedPools;
  }
  *mapping = nullptr;
}

}  // namespace

void CountServer(int attachments, int mappedPools, int heldRecords, int refused) {
  g_attachments += DWORD(attachments);
  g_mappedPools += DWORD(mappedPools);
  g_heldRecords += DWORD(heldRecords);
  g_refused += DWORD(refused);
}

DWORD OpenPools(PSHIM_CONTEXT c, ULONGLONG tag) {
  if (c->IrpMapping && c->BufMapping) return tag == c->PoolTag ? 0 : DWORD(ERROR_ACCESS_DENIED);
  c->PoolTag = tag;
  FormatPoolName(SHIM_IRP_POOL_FORMAT, c->Key, tag, c->IrpPoolName);
  FormatPoolName(SHIM_BUFFER_POOL_FORMAT, c->Key, tag, c->BufPoolName);
  const DWORD processId = c->Server->processId;
  if (DWORD error = openPool(c->IrpPoolName, SHIM_IRP_POOL_SIZE, processId, &c->IrpMapping)) return error;
  if (DWORD error = openPool(c->BufPoolName, SHIM_BUFFER_POOL_SIZE, processId, &c->BufMapping)) {
    closePool(&c->IrpMapping);
    return error;
  }
  return 0;
}

void ReleaseAttachment(ServerAttachment* a) {
  PSHIM_CONTEXT c = a->context;
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (--a->refs > 0) return;
  }
  ServerAccess::wipe(a);
  closePool(&c->BufMapping);
  closePool(&c->IrpMapping);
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
  // The pool names are known with the first request, which carries the pool tag.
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
