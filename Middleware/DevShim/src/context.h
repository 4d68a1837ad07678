// The per-handle context of the shim (client) and the per-open attachment (service).
//
// Lock order: the client's record lock (IrpLock) before its slot lock (BufLock); no lock
// is held across a device call. On the service side the attachment's lock is the only one
// DevShim takes; cancel routines run with it released.
#pragma once

#include <string.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "devshim/devshim.h"
#include "plat/threads.h"

namespace devshim {

enum class Role : DWORD { Client = 1, Server = 2 };

// What the client keeps of each record in its own memory: the caller's buffer never goes
// into the shared pool.
struct ClientRecord {
  enum class State : uint8_t {
    Free,       // on the shared free list
    Busy,       // taken by a call that has not returned yet
    Handed,     // reported pending (or finished at once) and waiting to be collected
    Abandoned,  // the caller gave up; freed once the service's pending bit is clear
  };
  State state = State::Free;
  DWORD sequence = 0;       // incremented for every use
  BYTE major = 0;
  void* callerBuffer = nullptr;  // device control: output buffer; read: destination
  DWORD copyLength = 0;     // bytes copied back into callerBuffer on success
  BYTE* slot = nullptr;     // the slot the call holds, or null
  DWORD slotUsed = 0;       // how far the call's input and answer reach in the slot
  WCHAR eventName[SHIM_EVENT_NAME_UNITS] = {};
};

struct ServerAttachment;

}  // namespace devshim

// The context of one handle (client: it created the pools) or of one open of the service's
// device (server: it opens the client's pools by name). The fields up to FreeBufs are those
// every shim context has; the rest belongs to the role.
struct _SHIM_CONTEXT {
  DWORD Magic = SHIM_CONTEXT_MAGIC;
  DWORD Version = 1;
  DWORD Reserved = 0;
  DWORD Key = 0;  // the device-wide open id
  ULONGLONG PoolTag = 0;  // the random part of the pool names (server: learned with the pools)

  WCHAR IrpPoolName[SHIM_POOL_NAME_UNITS] = {};
  HANDLE IrpMapping = nullptr;
  BYTE* IrpView = nullptr;
  CRITICAL_SECTION IrpLock{};
  DWORD FreeIrpCount = 0;
  SHIM_LIST_LINK FreeIrps{};

  WCHAR BufPoolName[SHIM_POOL_NAME_UNITS] = {};
  HANDLE BufMapping = nullptr;
  BYTE* BufView = nullptr;
  CRITICAL_SECTION BufLock{};
  DWORD FreeBufCount = 0;
  SHIM_LIST_LINK FreeBufs{};

  devshim::Role Role = devshim::Role::Client;
  devshim::ClientRecord Client[SHIM_IRP_COUNT];   // client role, guarded by IrpLock
  std::atomic<DWORD> Abandoned{0};                // client role: records Abandoned, changed under IrpLock
  DWORD SlotsInUse = 0;                           // client role: bit i = slot i, guarded by BufLock
  devshim::ServerAttachment* Server = nullptr;    // server role
};

namespace devshim {

// A live context of the given role, else null.
inline PSHIM_CONTEXT CheckedContext(PSHIM_CONTEXT c, Role role) {
  if (!c || c == SHIM_INVALID_CONTEXT || c->Magic != SHIM_CONTEXT_MAGIC || c->Role != role) return nullptr;
  return c;
}

// Clears memory that held a request's data (which may be a secret) in a way the compiler
// keeps even when nothing reads the memory afterwards.
inline void WipeBytes(void* p, size_t n) {
  if (p && n) explicit_bzero(p, n);
}

// Formats a pool name (a prefix such as "IRPS%08X" with the key, then the tag) into out
// (SHIM_POOL_NAME_UNITS units).
void FormatPoolName(const WCHAR* format, DWORD key, ULONGLONG tag, WCHAR* out);

// ---- Client pools (pools.cpp) ----

// Creates a client context for the device handle value `key`: both pools created under
// names with a fresh random tag (a name someone holds already makes it draw another tag),
// mapped and initialised. Null with the last error set on failure, with everything undone
// (a full disk: ERROR_DISK_FULL).
PSHIM_CONTEXT CreateClientContext(DWORD key);
// Clears, unmaps and closes both pools and frees the context.
void DestroyClientContext(PSHIM_CONTEXT c);

// The record and slot behind references into the client's own pools (null when the
// reference names none).
PSHIM_IRP IrpAt(PSHIM_CONTEXT c, DWORD index);
DWORD IndexOfIrp(PSHIM_CONTEXT c, PSHIM_IRP irp);  // SHIM_IRP_COUNT when not a record
DWORD SlotRefOf(PSHIM_CONTEXT c, const void* slot);  // 0 when not a slot start

// A call's slot, for the client calls. A free slot holds zeros (every slot starts cleared
// and each one given back is cleared as far as it was used), so taking one clears nothing;
// giving one back clears its first `used` bytes: as far as the call's input and the
// service's answer reached. Null when none is free. `first`: the slot goes to the head of
// the free list, to be taken next (the client calls: a handle whose calls come one after
// the other uses one slot, and the service, which maps a slot's pages as requests use
// them, keeps only that slot's pages of an idle handle); else to its tail (IoFreeBuffer).
BYTE* TakeSlot(PSHIM_CONTEXT c);
void GiveBackSlot(PSHIM_CONTEXT c, void* slot, DWORD used, bool first);
// Returns a record to the free list, cleared: `first`, to its head (the client calls, so that
// calls one after the other use one record, whose cache lines the client and the service
// then find warm); else to its tail (SIoFreeIrp). A record that is free already stays as it is.
void GiveBackIrp(PSHIM_CONTEXT c, DWORD index, bool first);

// ---- Process table of client handles (client_table.cpp) ----

// Enters a context under its key (the handle value) and takes it over. False when the
// value is taken or memory runs out; the context is destroyed then.
bool RegisterClientContext(PSHIM_CONTEXT c);
// The context of a handle value, kept alive while the result lives; null when unknown.
std::shared_ptr<SHIM_CONTEXT> FindClientContext(HANDLE h);
// Takes a handle's context out of the table (it is destroyed when the last user lets go).
std::shared_ptr<SHIM_CONTEXT> RemoveClientContext(HANDLE h);

}  // namespace devshim
