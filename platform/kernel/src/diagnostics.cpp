// Read-only views of the device's kernel table.
#include "plat/kernel_diag.h"

#include <unistd.h>

#include "khandle.h"

namespace plat::kernel {

int WaitersOf(HANDLE h) {
  auto k = plat::LookupHandleAs<KHandle>(h);
  if (!k) return -1;
  Region& r = *k->region;
  Guard g(r);
  if (!r.isLive(k->obj, k->gen, ObjType::Free)) return -1;
  int n = 0;
  for (uint32_t l = r.obj(k->obj).waitHead; l != kNone; l = r.thread(l / kMaxWait).links[l % kMaxWait].next) ++n;
  return n;
}

int WaitingThreads() {
  Region* r = Region::current();
  if (!r) return -1;
  Guard g(*r);
  int n = 0;
  for (uint32_t i = 0; i < r->s().h.threadHigh; ++i)
    if (r->thread(i).state == kSlotInUse && r->thread(i).waiting) ++n;
  return n;
}

int LiveObjects() {
  Region* r = Region::current();
  if (!r) return -1;
  Guard g(*r);
  return static_cast<int>(r->s().h.liveObjects);
}

ULONGLONG NextRestingSleepEnd() {
  Region* r = Region::current();
  if (!r) return 0;
  const int32_t self = static_cast<int32_t>(::gettid());
  Guard g(*r);
  uint64_t earliest = kInfinite;
  bool earliestSleeps = false;
  for (uint32_t i = 0; i < r->s().h.threadHigh; ++i) {
    const ThreadSlot& t = r->thread(i);
    if (t.state != kSlotInUse || t.tid == self) continue;
    if (!t.waiting) return 0;  // a thread at work
    if (t.deadline < earliest || (t.deadline == earliest && t.count != 0)) {
      earliest = t.deadline;
      earliestSleeps = t.count == 0;
    }
  }
  return earliest != kInfinite && earliestSleeps ? earliest : 0;
}

}  // namespace plat::kernel
