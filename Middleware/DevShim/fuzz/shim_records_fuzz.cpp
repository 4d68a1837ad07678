// Fuzzes the service side of the request shim over a client's pool files: the 24-byte
// reference a device call carries, the attachment to the client's pools by the names its
// open id and pool tag make (each a named file mapping of the device, backed by its file), the checks of the client's request
// record read from that file (magic, stack location, lengths, slot reference, the event name
// that must carry the caller's process), then the completion's write-back into it.
//
// Input: byte 0 chooses the major function (read, write, device control, or the byte
// itself), byte 1 a few variations of the call (see kFlag*), bytes 4-7 the device call's
// control code, bytes 8-31 the reference, bytes 32-155 the request record, placed at the
// index the reference names (index 0 when it names none), the rest the start of the
// record's slot (or of slot 0). The harness is the client: it makes the pools under the
// names the reference gives, and the caller's process is its own (the process id
// 0x00001234 in an event name stands for it).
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
#include "server.h"

namespace {

constexpr DWORD kOpenId = 0x4000002C;
constexpr DWORD kSeedPid = 0x00001234;  // the caller's process in the seeds' event names

constexpr BYTE kFlagShortReference = 0x01;  // the reference arrives one byte short
constexpr BYTE kFlagOtherOpen = 0x02;       // the call arrives on another open
constexpr BYTE kFlagOtherProcess = 0x04;    // the attachment already belongs to another process
constexpr BYTE kFlagTakeTwice = 0x08;       // the same reference arrives again while pending
constexpr BYTE kFlagCancel = 0x10;          // the caller cancels before the completion
constexpr BYTE kFlagInDispatch = 0x20;      // completed inside a dispatch scope
constexpr BYTE kFlagClosedFirst = 0x40;     // the open closes before the completion
constexpr BYTE kFlagShrunkPool = 0x80;      // the client made its request pool one record short

DWORD g_pid = 0;  // this process: the caller

void require(bool condition) {
  if (!condition) std::abort();
}

BYTE majorOf(BYTE b) {
  switch (b % 4) {
    case 0: return SHIM_MJ_READ;
    case 1: return SHIM_MJ_WRITE;
    case 2: return SHIM_MJ_DEVICE_CONTROL;
    default: return b;
  }
}

DWORD word(const uint8_t* p) { return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24; }

// A client's pool: a named mapping of the device and this process's view of it.
struct Pool {
  HANDLE mapping = nullptr;
  BYTE* view = nullptr;
  DWORD size = 0;
  bool make(const WCHAR* name, DWORD bytes) {
    size = bytes;
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, bytes, name);
    // The last run's service let go of its pools when its open closed.
    if (!mapping || GetLastError() == ERROR_ALREADY_EXISTS) return false;
    view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes));
    return view != nullptr;
  }
  ~Pool() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
  }
};

// The seeds' caller process in an event name becomes this process.
void ownProcess(SHIM_IRP* irp) {
  WCHAR seed[9], own[9];
  wsprintfW(seed, u"%08X", kSeedPid);
  wsprintfW(own, u"%08X", g_pid);
  for (size_t i = 0; i + 8 <= SHIM_EVENT_NAME_UNITS; ++i)
    if (std::memcmp(irp->EventName + i, seed, 8 * sizeof(WCHAR)) == 0)
      std::memcpy(irp->EventName + i, own, 8 * sizeof(WCHAR));
}

// What a taken request must look like, whatever the client wrote.
void checkTaken(PSHIM_SERVER_RECORD r, BYTE major, DWORD code, const SHIM_WIRE_REF& ref, const BYTE* irps) {
  require(r->OpenId() == kOpenId && r->ProcessId() == g_pid);
  require(r->Index() == ref.Index && r->Index() < SHIM_IRP_COUNT && r->Sequence() == ref.Sequence);
  require(r->MajorFunction() == major && r->IsPending());
  if (major == SHIM_MJ_DEVICE_CONTROL) require(r->IoControlCode() == code);
  if (r->SystemBuffer()) {
    require(r->SystemBufferSize() == SHIM_BUFFER_SIZE);
    require(r->Input().size() <= SHIM_MAX_TRANSFER && r->Output().size() <= SHIM_MAX_TRANSFER);
  } else {
    require(r->Input().empty() && r->Output().empty() && r->Length() == 0 && r->InputLength() == 0);
  }
  std::u16string name(r->EventName());
  require(!name.empty() && name.size() < SHIM_EVENT_NAME_UNITS);
  require(ShimEventNameCarriesProcess(r->EventName(), g_pid));
  const auto* shared = reinterpret_cast<const SHIM_IRP*>(irps + r->Index() * SHIM_IRP_SIZE);
  require(shared->Status == SHIM_STATUS_PENDING && (shared->Stack.Flags & SHIM_SL_PENDING));
}

// A handler's answer: the whole output, and a word past it within the slot.
void answer(PSHIM_SERVER_RECORD r) {
  std::span<BYTE> out = r->Output();
  if (!out.empty()) std::memset(out.data(), 0xA5, out.size());
  if (BYTE* system = r->SystemBuffer()) system[r->SystemBufferSize() - 1] = 0x5A;
  r->Status = SHIM_STATUS_SUCCESS;
  r->Information = DWORD(out.size());
}

// One device call on the open, from this process, and its completion.
void run(PSHIM_CONTEXT c, BYTE major, DWORD code, BYTE flags, const uint8_t* refBytes, const SHIM_WIRE_REF& ref,
         DWORD at, const BYTE* irps) {
  plat::devices::CallerIdentity caller;
  caller.pid = g_pid;
  caller.uid = 0;
  caller.openId = (flags & kFlagOtherOpen) ? kOpenId + 4 : kOpenId;
  plat::devices::EntryScope scope(caller, 0);
  const DWORD refLength = (flags & kFlagShortReference) ? sizeof ref - 1 : sizeof ref;
  PSHIM_SERVER_RECORD r = SIoReceiveRequest(c, major, code, refBytes, refLength);
  if (r) {
    require(!(flags & (kFlagShortReference | kFlagOtherOpen | kFlagOtherProcess | kFlagShrunkPool)));
    checkTaken(r, major, code, ref, irps);
    if (flags & kFlagTakeTwice) {
      require(SIoReceiveRequest(c, major, code, refBytes, refLength) == nullptr);
      require(GetLastError() == ERROR_BUSY);
    }
    if (flags & kFlagCancel) {
      require(SIoCancelRequest(c, refBytes, refLength));
      require(r->IsCancelled());
    }
    answer(r);
    if (flags & kFlagClosedFirst) {
      // Nothing reaches the pools once the open is closed.
      require(IoCloseWDM(c));
      SIoCompleteRequest(r);
      return;
    }
    if (flags & kFlagInDispatch) {
      ShimDispatchScope dispatch(r);
      SIoCompleteRequest(r);
      require(!r->IsPending());
    } else {
      SIoCompleteRequest(r);
    }
    const auto* shared = reinterpret_cast<const SHIM_IRP*>(irps + at * SHIM_IRP_SIZE);
    require(!(shared->Stack.Flags & SHIM_SL_PENDING) && shared->Status == SHIM_STATUS_SUCCESS);
  }
  require(IoCloseWDM(c));
}

}  // namespace

// A device of its own: the completion sets the caller's event in its namespace.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("shim");
  g_pid = GetCurrentProcessId();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 8 + sizeof(SHIM_WIRE_REF) + SHIM_IRP_SIZE;
  if (size < kHeader || size > kHeader + SHIM_BUFFER_SIZE) return -1;
  const BYTE major = majorOf(data[0]);
  const BYTE flags = data[1];
  const DWORD code = word(data + 4);
  const uint8_t* refBytes = data + 8;
  SHIM_WIRE_REF ref;
  std::memcpy(&ref, refBytes, sizeof ref);

  // The service attaches to the open; its first request opens the client's pools by the
  // names the reference gives.
  PSHIM_CONTEXT c = IoAttachWDM(kOpenId);
  require(c != SHIM_INVALID_CONTEXT);
  if (flags & kFlagOtherProcess) c->Server->processId = g_pid + 1;
  const DWORD at = ref.Index < SHIM_IRP_COUNT ? ref.Index : 0;
  {
    Pool irps, bufs;
    const DWORD irpPoolSize = (flags & kFlagShrunkPool) ? SHIM_IRP_POOL_SIZE - SHIM_IRP_SIZE : SHIM_IRP_POOL_SIZE;
    const ULONGLONG tag = ULONGLONG(ref.PoolTagHigh) << 32 | ref.PoolTagLow;
    WCHAR irpName[SHIM_POOL_NAME_UNITS], bufName[SHIM_POOL_NAME_UNITS];
    devshim::FormatPoolName(SHIM_IRP_POOL_FORMAT, kOpenId, tag, irpName);
    devshim::FormatPoolName(SHIM_BUFFER_POOL_FORMAT, kOpenId, tag, bufName);
    require(irps.make(irpName, irpPoolSize) && bufs.make(bufName, SHIM_BUFFER_POOL_SIZE));
    // Free records everywhere but at the index the reference names.
    for (DWORD i = 0; i < SHIM_IRP_COUNT && (i + 1) * SHIM_IRP_SIZE <= irpPoolSize; ++i) {
      auto* free = reinterpret_cast<SHIM_IRP*>(irps.view + i * SHIM_IRP_SIZE);
      free->Magic = SHIM_IRP_MAGIC_FREE;
      free->StackLocation = ShimStackRef(i);
    }
    SHIM_IRP irp;
    std::memcpy(&irp, data + 8 + sizeof ref, sizeof irp);
    ownProcess(&irp);
    if ((at + 1) * SHIM_IRP_SIZE <= irpPoolSize) std::memcpy(irps.view + at * SHIM_IRP_SIZE, &irp, sizeof irp);
    const int slot = ShimSlotIndexOfRef(irp.SystemBuffer);
    std::memcpy(bufs.view + size_t(slot < 0 ? 0 : slot) * SHIM_BUFFER_SIZE, data + kHeader, size - kHeader);
    run(c, major, code, flags, refBytes, ref, at, irps.view);
  }
  return 0;
}
