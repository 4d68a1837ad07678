// Fuzzes the service side of the request shim: the 24-byte reference a device call carries
// and the checks of the client's request record (magic, stack location, lengths, slot
// reference, the event name that must carry the caller's process), over pools held in
// this process's memory, then the completion's write-back into them.
//
// Input: byte 0 chooses the major function (read, write, device control, or the byte
// itself), byte 1 a few variations of the call (see kFlag*), bytes 4-7 the device call's
// control code, bytes 8-31 the reference, bytes 32-155 the request record, placed at the
// index the reference names (index 0 when it names none), the rest the start of the
// record's slot (or of slot 0).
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
#include "plat/errors.h"
#include "server.h"

namespace {

constexpr DWORD kOpenId = 0x4000002C;
constexpr DWORD kCallerPid = 0x00001234;

constexpr BYTE kFlagShortReference = 0x01;  // the reference arrives one byte short
constexpr BYTE kFlagOtherOpen = 0x02;       // the call arrives on another open
constexpr BYTE kFlagOtherProcess = 0x04;    // the attachment already belongs to another process
constexpr BYTE kFlagTakeTwice = 0x08;       // the same reference arrives again while pending
constexpr BYTE kFlagCancel = 0x10;          // the caller cancels before the completion
constexpr BYTE kFlagInDispatch = 0x20;      // completed inside a dispatch scope
constexpr BYTE kFlagClosedFirst = 0x40;     // the open closes before the completion

alignas(64) BYTE g_irps[SHIM_IRP_POOL_SIZE];
alignas(64) BYTE g_bufs[SHIM_BUFFER_POOL_SIZE];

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

// What a taken request must look like, whatever the client wrote.
void checkTaken(PSHIM_SERVER_RECORD r, BYTE major, DWORD code, const SHIM_WIRE_REF& ref) {
  require(r->OpenId() == kOpenId && r->ProcessId() == kCallerPid);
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
  require(ShimEventNameCarriesProcess(r->EventName(), kCallerPid));
  const auto* shared = reinterpret_cast<const SHIM_IRP*>(g_irps + r->Index() * SHIM_IRP_SIZE);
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

}  // namespace

// A device of its own: the completion sets the caller's event in its namespace.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kvtest::UseFuzzDevice("shim");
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

  // The client's pools: free records everywhere but at the index the reference names.
  std::memset(g_irps, 0, sizeof g_irps);
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) {
    auto* irp = reinterpret_cast<SHIM_IRP*>(g_irps + i * SHIM_IRP_SIZE);
    irp->Magic = SHIM_IRP_MAGIC_FREE;
    irp->StackLocation = ShimStackRef(i);
  }
  const DWORD at = ref.Index < SHIM_IRP_COUNT ? ref.Index : 0;
  std::memcpy(g_irps + at * SHIM_IRP_SIZE, data + 8 + sizeof ref, SHIM_IRP_SIZE);
  SHIM_IRP irp;
  std::memcpy(&irp, g_irps + at * SHIM_IRP_SIZE, sizeof irp);
  const int slot = ShimSlotIndexOfRef(irp.SystemBuffer);
  const size_t slotData = size - kHeader;
  std::memset(g_bufs, 0, sizeof g_bufs);
  std::memcpy(g_bufs + size_t(slot < 0 ? 0 : slot) * SHIM_BUFFER_SIZE, data + kHeader, slotData);

  PSHIM_CONTEXT c = IoAttachWDM(kOpenId);
  require(c != SHIM_INVALID_CONTEXT);
  c->IrpView = g_irps;
  c->BufView = g_bufs;
  if (flags & kFlagOtherProcess) c->Server->processId = kCallerPid + 1;

  plat::devices::CallerIdentity caller;
  caller.pid = kCallerPid;
  caller.uid = 0;
  caller.openId = (flags & kFlagOtherOpen) ? kOpenId + 4 : kOpenId;
  plat::devices::EntryScope scope(caller, 0);
  const DWORD refLength = (flags & kFlagShortReference) ? sizeof ref - 1 : sizeof ref;
  PSHIM_SERVER_RECORD r = SIoReceiveRequest(c, major, code, refBytes, refLength);
  if (r) {
    require(!(flags & (kFlagShortReference | kFlagOtherOpen | kFlagOtherProcess)));
    checkTaken(r, major, code, ref);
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
      c->IrpView = nullptr;
      c->BufView = nullptr;
      require(IoCloseWDM(c));
      SIoCompleteRequest(r);
      return 0;
    }
    if (flags & kFlagInDispatch) {
      ShimDispatchScope dispatch(r);
      SIoCompleteRequest(r);
      require(!r->IsPending());
    } else {
      SIoCompleteRequest(r);
    }
    const auto* shared = reinterpret_cast<const SHIM_IRP*>(g_irps + at * SHIM_IRP_SIZE);
    require(!(shared->Stack.Flags & SHIM_SL_PENDING) && shared->Status == SHIM_STATUS_SUCCESS);
  }
  // The pools are this process's memory, not mapped views: nothing to unmap.
  c->IrpView = nullptr;
  c->BufView = nullptr;
  require(IoCloseWDM(c));
  return 0;
}
