// WysApiTestDrv: the services API tests' stand-in for the core service, published as
// "WYS1:". It takes every request that arrives through the request shim as the service
// does (an attachment per open, SIoReceiveRequest, a dispatch scope), records it, and
// answers it as scripted: at once, later from its worker thread, or never (with or without
// a cancel routine). Closing an open drops what the driver still keeps of it, as the
// service does. See tad_codes.h.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "devshim/devshim.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "tad_codes.h"

namespace {

using Clock = std::chrono::steady_clock;

// One per open: its address is the handle WYS_Open returns, and WYS_Close frees it.
struct OpenCtx {
  DWORD id = 0;
  PSHIM_CONTEXT shim = nullptr;
};

struct Reply {
  TadReply head{};
  std::vector<BYTE> answer;
};

// What the driver remembers of a request it keeps (ServiceContext of the record).
struct Kept {
  DWORD mode = 0;
  Clock::time_point due{};
  DWORD status = 0;
  DWORD information = 0;
};

struct Driver {
  std::mutex lock;  // guards everything below; taken before the shim's own locks
  std::condition_variable wake;
  std::vector<Reply> replies;
  std::deque<std::vector<BYTE>> requests;  // TadRequest + input each, oldest first
  LIST_ENTRY kept;                         // kept requests, oldest first
  TadStats stats{};
  bool stop = false;
  std::thread worker;
};

constexpr size_t kMaxRecorded = 256;

Driver* g_driver = nullptr;

OpenCtx* openOf(DWORD_PTR h) { return reinterpret_cast<OpenCtx*>(h); }
Kept* keptOf(PSHIM_SERVER_RECORD r) { return static_cast<Kept*>(r->ServiceContext); }

// The removed entry is linked to itself, which is how cancelKept tells that it is no longer
// listed.
void unlink(PLIST_ENTRY e) {
  e->Blink->Flink = e->Flink;
  e->Flink->Blink = e->Blink;
  e->Flink = e->Blink = e;
}
void pushTail(PLIST_ENTRY head, PLIST_ENTRY e) {
  e->Flink = head;
  e->Blink = head->Blink;
  head->Blink->Flink = e;
  head->Blink = e;
}

// The remembered data is freed and the result stored before SIoCompleteRequest, because afterwards
// the record is no longer the driver's. Callers read what they need from Kept first and do not
// hold the driver's lock here.
void complete(PSHIM_SERVER_RECORD r, DWORD status, DWORD information) {
  delete keptOf(r);
  r->ServiceContext = nullptr;
  r->Status = status;
  r->Information = information;
  SIoCompleteRequest(r);
}

// A kept request's caller cancelled it, or its open closed.
void cancelKept(PSHIM_SERVER_RECORD r) {
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    // Still listed unless the driver took it off to complete it and lost the race.
    if (r->ListEntry.Flink != &r->ListEntry) {
      unlink(&r->ListEntry);
      --g_driver->stats.held;
    }
    ++g_driver->stats.cancelRoutines;
  }
  complete(r, SHIM_STATUS_CANCELLED, 0);
}

// Takes a kept request for completion by the driver; false when a cancel owns it.
bool claim(PSHIM_SERVER_RECORD r) {
  // SIoSetCancelRoutine hands back the routine it replaces, so null means a cancel already took it
  // and cancelKept completes the request. A stubborn request never had a routine and would look
  // cancelled, so its mode is tested first.
  return keptOf(r)->mode == TAD_MODE_STUBBORN || SIoSetCancelRoutine(r, nullptr) != nullptr;
}

void keep(PSHIM_SERVER_RECORD r, Kept* kept) {
  r->ServiceContext = kept;
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    pushTail(&g_driver->kept, &r->ListEntry);
    ++g_driver->stats.held;
    if (kept->mode != TAD_MODE_STUBBORN) {
      SIoSetCancelRoutine(r, cancelKept);
      // A cancel that came before the routine was installed found nothing to run, hence this
      // second look. If the swap returns the routine, the request is taken back here and completed
      // once the lock is released; if it returns null, cancelKept is on its way and does the
      // unlinking.
      if (r->IsCancelled() && SIoSetCancelRoutine(r, nullptr)) {
        unlink(&r->ListEntry);
        --g_driver->stats.held;
        cancelled = true;
      }
    }
    // The worker may be sleeping without a deadline or until a later one, so it has to work out
    // its wait again.
    g_driver->wake.notify_all();
  }
  if (cancelled) complete(r, SHIM_STATUS_CANCELLED, 0);
}

// Input below 8 bytes has no selector and yields TAD_ANY, so it takes a catch-all reply to match
// it.
DWORD selectorOf(PSHIM_SERVER_RECORD r) {
  auto in = r->Input();
  DWORD v = TAD_ANY;
  if (in.size() >= 8) std::memcpy(&v, in.data() + 4, 4);
  return v;
}

// Packs header and input into one block: a request with 8 input bytes takes 84 + 8 = 92 bytes in
// the list.
void record(PSHIM_SERVER_RECORD r) {
  TadRequest head{};
  head.code = r->IoControlCode();
  head.inputLength = DWORD(r->Input().size());
  head.outputLength = r->OutputLength();
  head.processId = r->ProcessId();
  head.openId = r->OpenId();
  std::memcpy(head.eventName, r->EventName(), sizeof head.eventName);
  std::vector<BYTE> bytes(sizeof head + r->Input().size());
  std::memcpy(bytes.data(), &head, sizeof head);
  if (!r->Input().empty()) std::memcpy(bytes.data() + sizeof head, r->Input().data(), r->Input().size());
  std::lock_guard<std::mutex> g(g_driver->lock);
  ++g_driver->stats.requests;
  g_driver->requests.push_back(std::move(bytes));
  if (g_driver->requests.size() > kMaxRecorded) g_driver->requests.pop_front();
}

// The reply for a request, or none (answered 0xC00000BB).
bool findReply(PSHIM_SERVER_RECORD r, Reply* out) {
  const DWORD code = r->IoControlCode();
  const DWORD selector = selectorOf(r);
  std::lock_guard<std::mutex> g(g_driver->lock);
  // Exact selectors are tried before catch-all ones, so the order in which the two were scripted
  // does not matter. The reply is copied because the list can change once the lock is released.
  for (const Reply& reply : g_driver->replies)
    if (reply.head.code == code && reply.head.selector == selector) {
      *out = reply;
      return true;
    }
  for (const Reply& reply : g_driver->replies)
    if (reply.head.code == code && reply.head.selector == TAD_ANY) {
      *out = reply;
      return true;
    }
  return false;
}

void serve(PSHIM_SERVER_RECORD r) {
  // Recorded before it is answered, so the request is already listed when its client sees the
  // answer.
  record(r);
  Reply reply;
  if (!findReply(r, &reply)) {
    complete(r, 0xC00000BBu, 0);
    return;
  }
  if (BYTE* buffer = r->SystemBuffer()) {
    // The copy is bounded by the answer, the output length and the buffer. The scripted
    // information word goes out unchanged, so it may differ from the length written here.
    size_t n = std::min<size_t>({reply.answer.size(), r->OutputLength(), r->SystemBufferSize()});
    if (n) std::memcpy(buffer, reply.answer.data(), n);
  }
  if (reply.head.mode == TAD_MODE_NOW) {
    complete(r, reply.head.status, reply.head.information);
    return;
  }
  if (reply.head.mode == TAD_MODE_SIZED) {
    // Compares the whole answer, not the part copied: a 12-byte answer with room for 8 ends in
    // 0xC0000023.
    const bool fits = r->OutputLength() >= reply.answer.size();
    complete(r, fits ? reply.head.status : 0xC0000023u, reply.head.information);
    return;
  }
  auto* kept = new Kept;
  kept->mode = reply.head.mode;
  kept->status = reply.head.status;
  kept->information = reply.head.information;
  kept->due = Clock::now() + std::chrono::milliseconds(reply.head.delayMs);
  keep(r, kept);
}

// Completes the requests kept in TAD_MODE_LATER once they are due.
void workerMain() {
  std::unique_lock<std::mutex> l(g_driver->lock);
  while (!g_driver->stop) {
    PSHIM_SERVER_RECORD due = nullptr;
    Clock::time_point next = Clock::time_point::max();
    // Takes the first due entry in list order; if none is due, next ends up as the earliest
    // deadline. With requests due in 50 and 20 ms, the worker sleeps for 20.
    for (PLIST_ENTRY e = g_driver->kept.Flink; e != &g_driver->kept; e = e->Flink) {
      PSHIM_SERVER_RECORD r = ShimRecordFromListEntry(e);
      Kept* k = keptOf(r);
      if (k->mode != TAD_MODE_LATER) continue;
      if (k->due <= Clock::now()) {
        due = r;
        break;
      }
      next = std::min(next, k->due);
    }
    if (!due) {
      if (next == Clock::time_point::max())
        g_driver->wake.wait(l);
      else
        g_driver->wake.wait_until(l, next);
      continue;
    }
    // Taken off the list before the lock is released, so that a cancel arriving meanwhile finds a
    // self-linked entry and does not lower the held count a second time.
    unlink(&due->ListEntry);
    --g_driver->stats.held;
    l.unlock();
    if (claim(due)) complete(due, keptOf(due)->status, keptOf(due)->information);
    l.lock();
  }
}

BOOL plainAnswer(PBYTE out, DWORD outLen, PDWORD actual, const void* data, DWORD size) {
  if (!out || outLen < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, data, size);
  if (actual) *actual = size;
  return TRUE;
}

BOOL setReply(PBYTE in, DWORD inLen) {
  if (!in || inLen < sizeof(TadReply)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Reply reply;
  std::memcpy(&reply.head, in, sizeof reply.head);
  // The subtraction cannot wrap, because the check above guarantees 28 bytes: 32 bytes of input
  // allow an answer of up to 4.
  if (reply.head.answerLength > inLen - sizeof(TadReply)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  reply.answer.assign(in + sizeof(TadReply), in + sizeof(TadReply) + reply.head.answerLength);
  std::lock_guard<std::mutex> g(g_driver->lock);
  auto& all = g_driver->replies;
  all.erase(std::remove_if(all.begin(), all.end(),
                           [&](const Reply& r) {
                             return r.head.code == reply.head.code && r.head.selector == reply.head.selector;
                           }),
            all.end());
  all.push_back(std::move(reply));
  return TRUE;
}

BOOL listRequests(PBYTE out, DWORD outLen, PDWORD actual) {
  if (!out || outLen < 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(g_driver->lock);
  DWORD count = 0;
  DWORD used = 4;
  for (const auto& r : g_driver->requests) {
    // The space used never exceeds outLen, so the subtraction stays in range. With 200 bytes of
    // room and records of 92, two fit (4 + 92 + 92 = 188) and the third ends the list.
    if (r.size() > outLen - used) break;
    std::memcpy(out + used, r.data(), r.size());
    used += DWORD(r.size());
    ++count;
  }
  std::memcpy(out, &count, 4);
  if (actual) *actual = used;
  return TRUE;
}

// Completes every kept request (a late answer) with the status.
DWORD releaseAll(DWORD status) {
  std::vector<PSHIM_SERVER_RECORD> taken;
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    // The list is emptied under one hold of the lock and the requests are completed after it,
    // since completing happens unlocked. The count returned leaves out those a cancel took first.
    while (!IsListEmpty(&g_driver->kept)) {
      PLIST_ENTRY e = g_driver->kept.Flink;
      unlink(e);
      --g_driver->stats.held;
      taken.push_back(ShimRecordFromListEntry(e));
    }
  }
  DWORD n = 0;
  for (auto* r : taken)
    if (claim(r)) {
      complete(r, status, 0);
      ++n;
    }
  return n;
}

}  // namespace

extern "C" KV_EXPORT DWORD_PTR WYS_Init(DWORD_PTR) {
  g_driver = new Driver;
  // The list head must point at itself before the worker starts, because the worker walks the list
  // straight away.
  InitializeListHead(&g_driver->kept);
  g_driver->worker = std::thread(workerMain);
  return reinterpret_cast<DWORD_PTR>(g_driver);
}

extern "C" KV_EXPORT BOOL WYS_Deinit(DWORD_PTR) {
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    g_driver->stop = true;
    g_driver->wake.notify_all();
  }
  // Joined without the lock, which the worker needs in order to wake and see the stop flag; the
  // driver can be freed only after that.
  g_driver->worker.join();
  delete g_driver;
  g_driver = nullptr;
  return TRUE;
}

extern "C" KV_EXPORT DWORD_PTR WYS_Open(DWORD_PTR, DWORD, DWORD) {
  auto* o = new OpenCtx;
  o->id = plat::devices::CurrentOpenId();
  o->shim = IoAttachWDM(o->id);
  // Requests are received through the attachment, so an open without one is refused with a zero
  // handle.
  if (o->shim == SHIM_INVALID_CONTEXT) {
    delete o;
    return 0;
  }
  std::lock_guard<std::mutex> g(g_driver->lock);
  ++g_driver->stats.opens;
  ++g_driver->stats.liveOpens;
  return reinterpret_cast<DWORD_PTR>(o);
}

extern "C" KV_EXPORT BOOL WYS_Close(DWORD_PTR h) {
  OpenCtx* o = openOf(h);
  // The cancellable requests of the open are dropped by their cancel routines...
  IoCloseWDM(o->shim);
  // ...the stubborn ones by the driver.
  std::vector<PSHIM_SERVER_RECORD> drops;
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    for (PLIST_ENTRY e = g_driver->kept.Flink; e != &g_driver->kept;) {
      // Fetched first, because unlink points the entry at itself and the walk would not get past
      // it.
      PLIST_ENTRY next = e->Flink;
      PSHIM_SERVER_RECORD r = ShimRecordFromListEntry(e);
      if (r->OpenId() == o->id) {
        unlink(e);
        --g_driver->stats.held;
        drops.push_back(r);
      }
      e = next;
    }
    --g_driver->stats.liveOpens;
  }
  for (auto* r : drops)
    if (claim(r)) {
      complete(r, SHIM_STATUS_CANCELLED, 0);
      std::lock_guard<std::mutex> g(g_driver->lock);
      ++g_driver->stats.dropped;
    }
  delete o;
  return TRUE;
}

extern "C" KV_EXPORT BOOL WYS_IOControl(DWORD_PTR h, DWORD code, PBYTE in, DWORD inLen, PBYTE out, DWORD outLen,
                                        PDWORD actual) {
  OpenCtx* o = openOf(h);
  switch (code) {
    case IOCTL_SHIM_CANCEL: {
      {
        std::lock_guard<std::mutex> g(g_driver->lock);
        ++g_driver->stats.cancelRequests;
      }
      // Called after the lock is released, since cancelKept takes the same lock and the mutex is
      // not recursive.
      return SIoCancelRequest(o->shim, in, inLen);
    }
    case TAD_SET_REPLY:
      return setReply(in, inLen);
    // Kept requests and the counters survive a reset.
    case TAD_RESET: {
      std::lock_guard<std::mutex> g(g_driver->lock);
      g_driver->replies.clear();
      g_driver->requests.clear();
      return TRUE;
    }
    case TAD_REQUESTS:
      return listRequests(out, outLen, actual);
    case TAD_STATS: {
      TadStats s;
      {
        std::lock_guard<std::mutex> g(g_driver->lock);
        s = g_driver->stats;
      }
      return plainAnswer(out, outLen, actual, &s, sizeof s);
    }
    case TAD_RELEASE: {
      DWORD status = 0;
      if (in && inLen >= 4) std::memcpy(&status, in, 4);
      DWORD n = releaseAll(status);
      return plainAnswer(out, outLen, actual, &n, sizeof n);
    }
    default:
      break;
  }
  PSHIM_SERVER_RECORD r = SIoReceiveRequest(o->shim, SHIM_MJ_DEVICE_CONTROL, code, in, inLen);
  if (!r) return FALSE;
  ShimDispatchScope scope(r);
  serve(r);
  // Says that the request was taken; its outcome travels in the record's status, and a kept
  // request has none yet.
  return TRUE;
}
