// RadioLoopDrv: the stand-in for "WYS1:" of the loop-back tests (see loop_codes.h).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include "devshim/devshim.h"
#include "loop_codes.h"
#include "plat/devices.h"
#include "plat/errors.h"

namespace {

// The state of one open handle. The late thread works on a request of this handle, so it must be
// joined before the context is deleted.
struct OpenCtx {
  PSHIM_CONTEXT shim = nullptr;
  std::thread late;  // completes a pended query
};

// Guards the log, which all opens share: the tests read it through a handle other than the one
// being recorded.
std::mutex g_lock;
LoopLog g_log;

// Keeps the last eight calls in a ring: the ninth call, with count 8, goes to slot 0 again. It
// runs before the request is completed, so a client whose call has returned finds it in the log.
void Record(PSHIM_SERVER_RECORD r, bool set) {
  std::lock_guard<std::mutex> hold(g_lock);
  LoopCall& c = g_log.calls[g_log.count % 8];
  // A reused slot still holds an older call; clearing it leaves a query's data bytes zero.
  c = LoopCall{};
  c.set = set ? 1 : 0;
  c.oid = r->IoControlCode();
  c.length = set ? r->InputLength() : r->OutputLength();
  if (set) std::memcpy(c.data, r->Input().data(), std::min<size_t>(r->Input().size(), sizeof(c.data)));
  std::memcpy(c.eventName, r->EventName(), sizeof(c.eventName));
  ++g_log.count;
}

// The result must be in the record before it is completed, because completion hands it to the
// waiting caller.
void Complete(PSHIM_SERVER_RECORD r, DWORD status, DWORD information) {
  r->Status = status;
  r->Information = information;
  SIoCompleteRequest(r);
}

void Answer(PSHIM_SERVER_RECORD r, const void* data, DWORD size) {
  std::span<BYTE> out = r->Output();
  if (out.size() < size) {
    Complete(r, 0xC0010016u, size);  // buffer too short: the bytes needed
    return;
  }
  std::memcpy(out.data(), data, size);
  Complete(r, 0, size);
}

void Serve(OpenCtx* o, PSHIM_SERVER_RECORD r) {
  const DWORD oid = r->IoControlCode();
  // No output buffer means a set, even for an OID that is also queried below.
  if (r->OutputLength() == 0) {
    Record(r, true);
    // A refused set reports 0 bytes; every other set succeeds and reports its whole input.
    Complete(r, oid == LOOP_OID_REFUSED_SET ? LOOP_REFUSAL : 0, oid == LOOP_OID_REFUSED_SET ? 0 : r->InputLength());
    return;
  }
  Record(r, false);
  switch (oid) {
    case 0xFF030032u: {  // the country code
      const char code[4] = {'D', 'E', 0, 0};
      Answer(r, code, 4);
      return;
    }
    case 0xFF030026u: {  // the channel
      const DWORD channel = 6;
      Answer(r, &channel, 4);
      return;
    }
    case LOOP_OID_PENDED:
      // Assigning to a thread that is still joinable ends the process, so an earlier one is joined
      // first.
      if (o->late.joinable()) o->late.join();
      // Serve returns while the request is still open, and the thread completes it after 20 ms.
      o->late = std::thread([r] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const DWORD khz[2] = {2412000, 2437000};
        Answer(r, khz, sizeof(khz));
      });
      return;
    default:
      Complete(r, 0xC00000BBu, 0);
  }
}

}  // namespace

extern "C" KV_EXPORT DWORD_PTR WYS_Init(DWORD_PTR) { return 1; }
extern "C" KV_EXPORT BOOL WYS_Deinit(DWORD_PTR) { return TRUE; }

extern "C" KV_EXPORT DWORD_PTR WYS_Open(DWORD_PTR, DWORD, DWORD) {
  auto* o = new OpenCtx;
  o->shim = IoAttachWDM(plat::devices::CurrentOpenId());
  // A failed attach frees the context and returns 0, which refuses the open.
  if (o->shim == SHIM_INVALID_CONTEXT) {
    delete o;
    return 0;
  }
  return reinterpret_cast<DWORD_PTR>(o);
}

extern "C" KV_EXPORT BOOL WYS_Close(DWORD_PTR h) {
  auto* o = reinterpret_cast<OpenCtx*>(h);
  // The thread must finish before the shim context closes, since it completes its request through
  // it.
  if (o->late.joinable()) o->late.join();
  IoCloseWDM(o->shim);
  delete o;
  return TRUE;
}

extern "C" KV_EXPORT BOOL WYS_IOControl(DWORD_PTR h, DWORD code, PBYTE in, DWORD inLen, PBYTE out, DWORD outLen,
                             PDWORD actual) {
  auto* o = reinterpret_cast<OpenCtx*>(h);
  // Handled before the shim sees the call, so reading the log needs no request record and does not
  // add to the log.
  if (code == IOCTL_LOOP_LOG) {
    if (!out || outLen < sizeof(LoopLog)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    std::memcpy(out, &g_log, sizeof(g_log));
    if (actual) *actual = sizeof(g_log);
    return TRUE;
  }
  if (code == IOCTL_SHIM_CANCEL) return SIoCancelRequest(o->shim, in, inLen);
  PSHIM_SERVER_RECORD r = SIoReceiveRequest(o->shim, SHIM_MJ_DEVICE_CONTROL, code, in, inLen);
  // Without a record there is nothing to complete, so the call itself fails.
  if (!r) return FALSE;
  ShimDispatchScope scope(r);
  Serve(o, r);
  // TRUE even for a refused or pended request, whose outcome travels in the record.
  return TRUE;
}
