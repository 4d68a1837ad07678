// ShimTestDrv: a stream driver (prefix SHT) for the shim's tests, loaded by a real device
// host. It serves its requests through the shim's server side as the core service does:
// an attachment per open, every request taken with SIoReceiveRequest, answered at once or
// pended and completed later by its own worker thread, cancel routines on pended requests,
// and the attachment closed when the open closes. See sht_codes.h for its control codes.
//
// Reads and writes: a write appends its data to one byte queue (completed at once); a read
// takes what the queue holds, or pends until a write brings data (the worker completes it).
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "devshim/devshim.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "sht_codes.h"

namespace {

struct OpenCtx {
  DWORD id = 0;
  PSHIM_CONTEXT shim = nullptr;
  PSHIM_SERVER_RECORD seen[SHIM_IRP_COUNT] = {};  // the records its requests came in, by index
  bool failClose = false;                         // IOCTL_SHT_FAIL_CLOSE
};

// Kinds of pended requests, kept in ServiceContext.
enum PendKind : uintptr_t { kCancellable = 1, kStubborn = 2, kRead = 3 };

struct Driver {
  std::mutex lock;  // guards everything below; taken before the shim's attachment lock
  std::condition_variable wake;
  std::condition_variable done;
  LIST_ENTRY pended;  // PEND and PEND_STUBBORN requests, oldest first
  LIST_ENTRY reads;   // pended reads, oldest first
  std::deque<BYTE> data;
  DWORD releaseCount = 0;   // work for the worker: requests to release (0xFFFFFFFF: all)
  DWORD releaseStatus = 0;
  DWORD released = 0;       // what the last release completed
  bool releasing = false;
  bool serveReads = false;
  bool stop = false;
  ShtStats stats{};
  std::thread worker;
};

Driver* g_driver = nullptr;

OpenCtx* openOf(DWORD_PTR h) { return reinterpret_cast<OpenCtx*>(h); }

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
PSHIM_SERVER_RECORD recordOf(PLIST_ENTRY e) { return ShimRecordFromListEntry(e); }

void complete(PSHIM_SERVER_RECORD r, DWORD status, DWORD information) {
  r->Status = status;
  r->Information = information;
  SIoCompleteRequest(r);
  std::lock_guard<std::mutex> g(g_driver->lock);
  ++g_driver->stats.completed;
}

// Runs when a pended request's caller cancels it or its open closes.
void cancelPended(PSHIM_SERVER_RECORD r) {
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    unlink(&r->ListEntry);
    ++g_driver->stats.cancelRoutines;
  }
  complete(r, SHIM_STATUS_CANCELLED, 0);
}

// Keeps a request to finish later; a cancellable one gets the cancel routine. Both happen
// under the driver's lock, so neither the worker nor a cancel routine sees the request
// half-pended.
void pend(PSHIM_SERVER_RECORD r, PendKind kind, PLIST_ENTRY list) {
  r->ServiceContext = reinterpret_cast<PVOID>(kind);
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    pushTail(list, &r->ListEntry);
    if (kind != kStubborn) {
      SIoSetCancelRoutine(r, cancelPended);
      // A cancel that came before the routine was set: take the routine back and finish.
      if (r->IsCancelled() && SIoSetCancelRoutine(r, nullptr)) {
        unlink(&r->ListEntry);
        cancelled = true;
      }
    }
  }
  if (cancelled) complete(r, SHIM_STATUS_CANCELLED, 0);
}

// Takes a request off a list for completion by the driver; false when a cancel owns it.
bool claim(PSHIM_SERVER_RECORD r) {
  return reinterpret_cast<uintptr_t>(r->ServiceContext) == kStubborn || SIoSetCancelRoutine(r, nullptr) != nullptr;
}

void answerPend(PSHIM_SERVER_RECORD r, DWORD status) {
  DWORD tag = 0;
  if (r->Input().size() >= 4) std::memcpy(&tag, r->Input().data(), 4);
  tag = ~tag;
  DWORD info = 0;
  if (status == 0 && r->Output().size() >= 4) {
    std::memcpy(r->Output().data(), &tag, 4);
    info = 4;
  }
  complete(r, status, info);
}

// Serves pended reads from the queue while both have something. Caller holds no lock.
void serveReads() {
  for (;;) {
    PSHIM_SERVER_RECORD r = nullptr;
    std::vector<BYTE> chunk;
    {
      std::lock_guard<std::mutex> g(g_driver->lock);
      if (g_driver->data.empty() || IsListEmpty(&g_driver->reads)) return;
      PLIST_ENTRY e = g_driver->reads.Flink;
      unlink(e);
      r = recordOf(e);
      if (!claim(r)) continue;
      size_t n = std::min<size_t>(r->Output().size(), g_driver->data.size());
      chunk.assign(g_driver->data.begin(), g_driver->data.begin() + long(n));
      g_driver->data.erase(g_driver->data.begin(), g_driver->data.begin() + long(n));
    }
    if (!chunk.empty()) std::memcpy(r->Output().data(), chunk.data(), chunk.size());
    complete(r, 0, DWORD(chunk.size()));
  }
}

void workerMain() {
  std::unique_lock<std::mutex> l(g_driver->lock);
  for (;;) {
    g_driver->wake.wait(l, [] { return g_driver->stop || g_driver->releasing || g_driver->serveReads; });
    if (g_driver->stop) return;
    if (g_driver->serveReads) {
      g_driver->serveReads = false;
      l.unlock();
      serveReads();
      l.lock();
    }
    if (g_driver->releasing) {
      DWORD done = 0;
      while (done < g_driver->releaseCount && !IsListEmpty(&g_driver->pended)) {
        PLIST_ENTRY e = g_driver->pended.Flink;
        unlink(e);
        PSHIM_SERVER_RECORD r = recordOf(e);
        DWORD status = g_driver->releaseStatus;
        l.unlock();
        if (claim(r)) {
          answerPend(r, status);
          ++done;
        }
        l.lock();
      }
      g_driver->released = done;
      g_driver->releasing = false;
      g_driver->done.notify_all();
    }
  }
}

DWORD countList(const LIST_ENTRY* head) {
  DWORD n = 0;
  for (const LIST_ENTRY* e = head->Flink; e != head; e = e->Flink) ++n;
  return n;
}

BOOL plainResult(PBYTE out, DWORD outLen, PDWORD actual, const void* data, DWORD size) {
  if (!out || outLen < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(out, data, size);
  if (actual) *actual = size;
  return TRUE;
}

// A request taken through the shim by the IOControl entry.
void serveIoControl(PSHIM_SERVER_RECORD r, DWORD code) {
  switch (code) {
    case IOCTL_SHT_ECHO: {
      BYTE* b = r->SystemBuffer();
      const DWORD n = b ? r->InputLength() : 0;  // read once: the loop then runs on whole words
      for (DWORD i = 0; i < n; ++i) b[i] ^= 0x5A;
      complete(r, 0, r->InputLength());
      return;
    }
    case IOCTL_SHT_SPAN_ECHO: {
      const std::span<const BYTE> in = r->Input();
      const std::span<BYTE> out = r->Output();
      const size_t n = std::min(in.size(), out.size());
      for (size_t i = 0; i < n; ++i) out[i] = BYTE(in[i] ^ 0x5A);
      complete(r, 0, DWORD(n));
      return;
    }
    case IOCTL_SHT_STASH: {
      const DWORD n = std::min<DWORD>(r->InputLength(), r->SystemBufferSize() / 2);
      if (BYTE* b = r->SystemBuffer()) std::memmove(b + r->SystemBufferSize() - n, b, n);
      complete(r, 0, 0);
      return;
    }
    case IOCTL_SHT_FAIL: {
      DWORD status = SHIM_STATUS_UNSUCCESSFUL;
      if (r->Input().size() >= 4) std::memcpy(&status, r->Input().data(), 4);
      complete(r, status, 0);
      return;
    }
    case IOCTL_SHT_PEND:
      pend(r, kCancellable, &g_driver->pended);
      return;
    case IOCTL_SHT_PEND_STUBBORN:
      pend(r, kStubborn, &g_driver->pended);
      return;
    case IOCTL_SHT_OVERRIDE: {
      DWORD statuses[2] = {SHIM_STATUS_UNSUCCESSFUL, SHIM_STATUS_UNSUCCESSFUL};
      if (r->Input().size() >= sizeof statuses) std::memcpy(statuses, r->Input().data(), sizeof statuses);
      r->Status = statuses[0];
      SIoCompleteRequest(r);
      if (r->SystemBuffer()) r->SystemBuffer()[0] = 'F';
      complete(r, statuses[1], 1);
      return;
    }
    case IOCTL_SHT_PROBE: {
      ShtProbe p{r->SystemBuffer() != nullptr ? 1u : 0u, r->SystemBufferSize(), r->InputLength(), r->OutputLength(),
                 r->IoControlCode(), r->ProcessId(), r->OpenId(), r->Sequence(), r->Index()};
      if (r->SystemBuffer()) std::memcpy(r->SystemBuffer(), &p, sizeof p);
      complete(r, 0, sizeof p);
      return;
    }
    default:
      complete(r, 0xC00000BBu, 0);
      return;
  }
}

}  // namespace

extern "C" KV_EXPORT DWORD_PTR SHT_Init(DWORD_PTR) {
  g_driver = new Driver;
  InitializeListHead(&g_driver->pended);
  InitializeListHead(&g_driver->reads);
  g_driver->worker = std::thread(workerMain);
  return reinterpret_cast<DWORD_PTR>(g_driver);
}

extern "C" KV_EXPORT BOOL SHT_Deinit(DWORD_PTR) {
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    g_driver->stop = true;
    g_driver->wake.notify_all();
  }
  g_driver->worker.join();
  delete g_driver;
  g_driver = nullptr;
  return TRUE;
}

extern "C" KV_EXPORT DWORD_PTR SHT_Open(DWORD_PTR, DWORD, DWORD) {
  auto* o = new OpenCtx;
  o->id = plat::devices::CurrentOpenId();
  o->shim = IoAttachWDM(o->id);
  if (o->shim == SHIM_INVALID_CONTEXT) {
    delete o;
    return 0;
  }
  std::lock_guard<std::mutex> g(g_driver->lock);
  ++g_driver->stats.liveOpens;
  ++g_driver->stats.opens;
  return reinterpret_cast<DWORD_PTR>(o);
}

extern "C" KV_EXPORT BOOL SHT_Close(DWORD_PTR h) {
  OpenCtx* o = openOf(h);
  // Cancellable requests of the open are dropped by their cancel routines...
  IoCloseWDM(o->shim);
  // ...the others the driver drops itself; nothing reaches the closed pools any more.
  std::vector<PSHIM_SERVER_RECORD> drops;
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    for (PLIST_ENTRY head : {&g_driver->pended, &g_driver->reads}) {
      for (PLIST_ENTRY e = head->Flink; e != head;) {
        PLIST_ENTRY next = e->Flink;
        if (recordOf(e)->OpenId() == o->id) {
          unlink(e);
          drops.push_back(recordOf(e));
        }
        e = next;
      }
    }
    --g_driver->stats.liveOpens;
  }
  for (auto* r : drops)
    if (claim(r)) complete(r, SHIM_STATUS_CANCELLED, 0);
  const bool fail = o->failClose;
  delete o;
  if (fail) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

extern "C" KV_EXPORT BOOL SHT_IOControl(DWORD_PTR h, DWORD code, PBYTE in, DWORD inLen, PBYTE out, DWORD outLen,
                                        PDWORD actual) {
  OpenCtx* o = openOf(h);
  switch (code) {
    case IOCTL_SHIM_CANCEL: {
      {
        std::lock_guard<std::mutex> g(g_driver->lock);
        ++g_driver->stats.cancelRequests;
      }
      return SIoCancelRequest(o->shim, in, inLen);
    }
    case IOCTL_SHT_RELEASE: {
      DWORD args[2] = {0, 0};
      if (in && inLen >= sizeof args) std::memcpy(args, in, sizeof args);
      std::unique_lock<std::mutex> l(g_driver->lock);
      g_driver->done.wait(l, [] { return !g_driver->releasing; });
      g_driver->releaseCount = args[0] ? args[0] : 0xFFFFFFFFu;
      g_driver->releaseStatus = args[1];
      g_driver->releasing = true;
      g_driver->wake.notify_all();
      g_driver->done.wait(l, [] { return !g_driver->releasing; });
      DWORD n = g_driver->released;
      l.unlock();
      return plainResult(out, outLen, actual, &n, sizeof n);
    }
    case IOCTL_SHT_STATS: {
      SHIM_SERVER_COUNTS c{};
      ShimGetServerCounts(&c);
      ShtStats s;
      {
        std::lock_guard<std::mutex> g(g_driver->lock);
        s = g_driver->stats;
        s.pended = countList(&g_driver->pended) + countList(&g_driver->reads);
      }
      s.attachments = c.Attachments;
      s.mappedPools = c.MappedPools;
      s.heldRecords = c.HeldRecords;
      s.refused = c.Refused;
      s.slotCopies = c.SlotCopies;
      return plainResult(out, outLen, actual, &s, sizeof s);
    }
    case IOCTL_SHT_REFUSE:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    case IOCTL_SHT_FAIL_CLOSE:
      o->failClose = true;
      if (actual) *actual = 0;
      return TRUE;
    case IOCTL_SHT_PLAIN_ECHO: {
      DWORD n = inLen < outLen ? inLen : outLen;
      if (n && in && out) std::memcpy(out, in, n);
      if (actual) *actual = n;
      return TRUE;
    }
    case IOCTL_SHT_RESIDUE: {
      // Looks into the service's copies of requests that are finished: what a copy still
      // holds once its request is done is what the service leaves lying in its memory.
      DWORD hits = 0;
      for (PSHIM_SERVER_RECORD r : o->seen) {
        if (!r || r->IsPending() || !in || !inLen) continue;
        const BYTE* b = std::as_const(*r).SystemBuffer();
        if (b && std::search(b, b + r->SystemBufferSize(), in, in + inLen) != b + r->SystemBufferSize()) ++hits;
      }
      return plainResult(out, outLen, actual, &hits, sizeof hits);
    }
    default:
      break;
  }
  PSHIM_SERVER_RECORD r = SIoReceiveRequestForDispatch(o->shim, SHIM_MJ_DEVICE_CONTROL, code, in, inLen);
  if (!r) {
    DWORD error = GetLastError();
    std::lock_guard<std::mutex> g(g_driver->lock);
    g_driver->stats.lastRefusal = error;
    SetLastError(error);
    return FALSE;
  }
  o->seen[r->Index()] = r;
  ShimDispatchScope scope(r);
  serveIoControl(r, code);
  return TRUE;
}

extern "C" KV_EXPORT DWORD SHT_Read(DWORD_PTR h, LPVOID buffer, DWORD count) {
  PSHIM_SERVER_RECORD r = SIoReceiveRequest(openOf(h)->shim, SHIM_MJ_READ, 0, buffer, count);
  if (r) openOf(h)->seen[r->Index()] = r;
  if (!r) {
    DWORD error = GetLastError();
    std::lock_guard<std::mutex> g(g_driver->lock);
    g_driver->stats.lastRefusal = error;
    SetLastError(error);
    return 0xFFFFFFFFu;
  }
  if (r->Output().empty()) {
    complete(r, 0, 0);
    return 0;
  }
  std::vector<BYTE> chunk;
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    if (!g_driver->data.empty() && IsListEmpty(&g_driver->reads)) {
      size_t n = std::min<size_t>(r->Output().size(), g_driver->data.size());
      chunk.assign(g_driver->data.begin(), g_driver->data.begin() + long(n));
      g_driver->data.erase(g_driver->data.begin(), g_driver->data.begin() + long(n));
    }
  }
  if (chunk.empty()) {
    // Nothing to read yet: the worker completes it when a write brings data.
    pend(r, kRead, &g_driver->reads);
    return 0;
  }
  std::memcpy(r->Output().data(), chunk.data(), chunk.size());
  complete(r, 0, DWORD(chunk.size()));
  return DWORD(chunk.size());
}

extern "C" KV_EXPORT DWORD SHT_Write(DWORD_PTR h, LPCVOID buffer, DWORD count) {
  PSHIM_SERVER_RECORD r = SIoReceiveRequest(openOf(h)->shim, SHIM_MJ_WRITE, 0, buffer, count);
  if (r) openOf(h)->seen[r->Index()] = r;
  if (!r) {
    DWORD error = GetLastError();
    std::lock_guard<std::mutex> g(g_driver->lock);
    g_driver->stats.lastRefusal = error;
    SetLastError(error);
    return 0xFFFFFFFFu;
  }
  DWORD n = DWORD(r->Input().size());
  {
    std::lock_guard<std::mutex> g(g_driver->lock);
    g_driver->data.insert(g_driver->data.end(), r->Input().begin(), r->Input().end());
    g_driver->serveReads = true;
    g_driver->wake.notify_all();
  }
  complete(r, 0, n);
  return n;
}
