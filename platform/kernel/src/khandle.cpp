// Handles to the device's kernel objects, and create-or-open by name.
#include "khandle.h"

#include "plat/errors.h"

namespace plat::kernel {

BOOL KHandle::close() {
  Guard g(*region);
  region->dropRef(ref, g);
  return TRUE;
}

HANDLE Publish(const std::shared_ptr<KHandle>& h) {
  HANDLE value = plat::InsertHandle(h);
  if (!value) {
    Guard g(*h->region);
    h->region->dropRef(h->ref, g);
    return nullptr;
  }
  h->region->s().refs[h->ref].handle.store(HandleToUlong(value), std::memory_order_relaxed);
  return value;
}

bool CheckName(LPCWSTR name, std::u16string_view* out) {
  *out = {};
  if (!name) return true;
  size_t n = 0;
  while (n <= MAX_PATH && name[n]) ++n;
  if (n > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  *out = std::u16string_view(name, n);
  return true;
}

Region* CurrentRegion() {
  Region* r = Region::current();
  if (!r) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return r;
}

bool AddHandleRef(Region& r, uint32_t obj, uint32_t gen, ObjType type, uint8_t access, uint8_t flags, Opened* out) {
  Guard g(r);
  if (!r.isLive(obj, gen, type)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  uint32_t ref = r.addRef(obj, kRefHandle, access, flags);
  if (ref == kNone) return false;
  out->obj = obj;
  out->gen = gen;
  out->ref = ref;
  out->existed = true;
  out->state = r.obj(obj).u;
  return true;
}

namespace {

// Opens object o found by name (lock held); fills out and answers true when it is of the
// type and matches. *full tells a full table (which a sweep may help) from other failures.
bool openExisting(Region& r, uint32_t o, ObjType type, const std::function<bool(const Object&)>& matches,
                  uint8_t access, uint8_t flags, Opened* out, bool* full) {
  Object& ob = r.obj(o);
  if (ob.type != static_cast<uint32_t>(type)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (matches && !matches(ob)) return false;
  uint32_t ref = r.addRef(o, kRefHandle, access, flags);
  if (ref == kNone) {
    *full = GetLastError() == ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  out->obj = o;
  out->gen = ob.gen;
  out->ref = ref;
  out->existed = true;
  out->state = ob.u;
  return true;
}

}  // namespace

bool CreateOrOpen(Region& r, ObjType type, Ns ns, std::u16string_view name, const std::function<void(Object&)>& init,
                  uint8_t access, uint8_t flags, Opened* out, const std::function<bool(const Object&)>& matches) {
  // Names of processes that died must not keep their objects alive.
  if (!name.empty()) r.sweep();
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool full = false;
    {
      Guard g(r);
      // A process past its share makes nothing and opens nothing; a sweep cannot help it.
      const DWORD refused = r.admitCharge();
      if (refused == ERROR_NOT_ENOUGH_QUOTA) {
        SetLastError(refused);
        return false;
      }
      if (!name.empty()) {
        uint32_t o = r.findName(ns, name);
        if (o != kNone) {
          if (openExisting(r, o, type, matches, access, flags, out, &full)) return true;
          if (!full) return false;
        }
      }
      // Nothing is made that the process could not keep.
      if (refused != 0) full = true;
      if (!full) {
        uint32_t o = r.newObject(type, ns, name);
        if (o != kNone) {
          Object& ob = r.obj(o);
          init(ob);
          uint32_t ref = r.addRef(o, kRefHandle, access, flags);
          if (ref != kNone) {
            out->obj = o;
            out->gen = ob.gen;
            out->ref = ref;
            out->existed = false;
            out->state = ob.u;
            return true;
          }
          r.maybeDestroy(o, g);
        }
      }
    }
    if (attempt == 0) r.sweep();  // a full table may hold what dead processes left
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return false;
}

bool OpenNamed(Region& r, ObjType type, Ns ns, LPCWSTR name, uint8_t access, uint8_t flags, Opened* out) {
  std::u16string_view nm;
  if (!CheckName(name, &nm)) return false;
  if (nm.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  r.sweep();
  Guard g(r);
  uint32_t o = r.findName(ns, nm);
  if (o == kNone) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  bool full = false;
  return openExisting(r, o, type, nullptr, access, flags, out, &full);
}

}  // namespace plat::kernel
