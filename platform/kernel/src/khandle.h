// The process-local side of the device's kernel objects: the handle object that names one
// object of the region, and the create-or-open logic that every named type shares.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "object_table.h"
#include "plat/handles.h"

namespace plat::kernel {

// A handle to an object of a region; holds one Ref of this process until closed.
class KHandle : public plat::HandleObject {
 public:
  KHandle(Region* r, uint32_t obj, uint32_t gen, uint32_t ref, plat::HandleKind kind, uint8_t facet = kFacetAny)
      : region(r), obj(obj), gen(gen), ref(ref), facet(facet), kind_(kind) {}
  plat::HandleKind kind() const override { return kind_; }
  BOOL close() override;
  // Whether WaitForSingleObject may name it.
  virtual bool waitable() const { return true; }
  // Called before a wait names it (processes look at their pidfd here).
  virtual void beforeWait() {}
  // Exit code of a thread or process (STILL_ACTIVE while it runs); false for other objects.
  virtual bool exitCode(DWORD* code) { (void)code; return false; }

  Region* const region;
  const uint32_t obj;
  const uint32_t gen;
  const uint32_t ref;
  const uint8_t facet;

 private:
  plat::HandleKind kind_;
};

// Enters a handle into the process's handle table and records its value beside its Ref
// (so that OpenMsgQueue can find it from another process). On failure the Ref is dropped
// and NULL returned with the last error set.
HANDLE Publish(const std::shared_ptr<KHandle>& h);

// Checks an object name: NULL or "" is unnamed; longer than MAX_PATH fails with
// ERROR_FILENAME_EXCED_RANGE.
bool CheckName(LPCWSTR name, std::u16string_view* out);

// An object with a new Ref of this process, and a copy of its state at that moment.
struct Opened {
  uint32_t obj = kNone;
  uint32_t gen = 0;
  uint32_t ref = kNone;
  bool existed = false;
  decltype(Object::u) state{};
};

// Creates an object (init fills its state), or for a name that exists in namespace ns opens
// it. Fails with ERROR_INVALID_HANDLE when another type holds the name, with the last error
// that `matches` (when given) set when it refuses the existing object, with
// ERROR_NOT_ENOUGH_QUOTA when the process holds its whole share of references, and with
// ERROR_NOT_ENOUGH_MEMORY when the table is full.
bool CreateOrOpen(Region& r, ObjType type, Ns ns, std::u16string_view name, const std::function<void(Object&)>& init,
                  uint8_t access, uint8_t flags, Opened* out,
                  const std::function<bool(const Object&)>& matches = nullptr);

// Opens a named object: ERROR_INVALID_PARAMETER for no name, ERROR_FILE_NOT_FOUND,
// ERROR_INVALID_HANDLE for another type, ERROR_NOT_ENOUGH_QUOTA or ERROR_NOT_ENOUGH_MEMORY.
bool OpenNamed(Region& r, ObjType type, Ns ns, LPCWSTR name, uint8_t access, uint8_t flags, Opened* out);

// Adds a handle Ref of this process to a live object of the given type; false (last error
// set) when the object is gone, the process holds its whole share or the table is full.
bool AddHandleRef(Region& r, uint32_t obj, uint32_t gen, ObjType type, uint8_t access, uint8_t flags, Opened* out);

// The process id behind a process handle (or GetCurrentProcess()); false with
// ERROR_INVALID_HANDLE for any other handle.
bool ProcessIdOfHandle(HANDLE h, int32_t* pid);

// The region of the current device, or null with ERROR_NOT_ENOUGH_MEMORY set.
Region* CurrentRegion();

}  // namespace plat::kernel
