// The process's handle table. Every platform object that a HANDLE names (files, kernel
// objects, devices, find handles, ...) derives from HandleObject; CloseHandle looks the
// value up and closes it through the object's own close operation.
//
// Values: process-local handles are multiples of 4 below 0x40000000. Device opens use
// their device-wide open id, which the device host hands out in 0x40000000..0x7FFFFFFF,
// so the two never collide. Every value fits in 32 bits.
#pragma once

#include <memory>

#include "plat/types.h"

KV_EXPORTS_BEGIN

namespace plat {

enum class HandleKind {
  File,
  Find,
  Event,
  Mutex,
  Semaphore,
  Thread,
  Process,
  Mapping,
  MsgQueue,
  Device,
  Notification,
  Key,
  Other,
};

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  virtual HandleKind kind() const = 0;
  // Called once when the handle's value is closed. Returns FALSE with the last error set
  // when the close fails; the value is gone from the table either way.
  virtual BOOL close() { return TRUE; }
};

constexpr DWORD kFirstDeviceHandle = 0x40000000u;
constexpr DWORD kLastDeviceHandle = 0x7FFFFFFFu;

// Enters an object and returns its new process-local handle (NULL when the table is full).
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);

// Enters an object under a value chosen by its owner (device opens use their open id).
// Returns false when the value is already in use.
bool InsertHandleAt(HANDLE value, std::shared_ptr<HandleObject> object);

// The object behind a handle value, or null (with ERROR_INVALID_HANDLE set) when the value
// names nothing.
std::shared_ptr<HandleObject> LookupHandle(HANDLE h);

// The object behind a handle value when it is of the given type, else null with
// ERROR_INVALID_HANDLE set.
void SetInvalidHandleError();

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  auto obj = LookupHandle(h);
  T* typed = dynamic_cast<T*>(obj.get());
  if (!typed) {
    if (obj) SetInvalidHandleError();
    return nullptr;
  }
  return std::shared_ptr<T>(std::move(obj), typed);  // shares the looked-up reference
}

// Removes a handle value from the table and returns its object (without closing it), or
// null when the value names nothing.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE h);

// Number of handles the process holds (for leak checks in tests).
size_t HandleCount();

}  // namespace plat

// Closes any handle: removes it from the table and runs the object's close operation.
BOOL CloseHandle(HANDLE hObject);

KV_EXPORTS_END
