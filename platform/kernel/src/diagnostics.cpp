// Read-only views of the device's kernel table.
#include "plat/kernel_diag.h"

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

}  // namespace plat::kernel
