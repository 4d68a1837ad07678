// The process's handle table.
#include "plat/handles.h"

#include <mutex>
#include <unordered_map>

#include "plat/errors.h"

namespace plat {
namespace {

// Handed-out values start at 4 and go up in steps of 4, so 0, the null handle, is never among
// them.
constexpr DWORD kFirstLocal = 4;
// One step below kFirstDeviceHandle, so values from InsertHandle cannot meet those placed from
// there up with InsertHandleAt.
constexpr DWORD kLastLocal = kFirstDeviceHandle - 4;

struct Table {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<HandleObject>> objects;
  DWORD next = kFirstLocal;
};

Table& table() {
  // Never destroyed: handles may still be closed from static destructors at exit.
  static Table* t = new Table;
  return *t;
}

DWORD valueOf(HANDLE h) { return HandleToUlong(h); }

}  // namespace

void SetInvalidHandleError() { SetLastError(ERROR_INVALID_HANDLE); }

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  // Values are handed out in a cycle so that a closed value is not reused at once.
  for (DWORD tries = 0; tries < (kLastLocal - kFirstLocal) / 4 + 1; ++tries) {
    // The loop bound is the number of values in the range, so giving up means that each one was
    // tried and found taken.
    DWORD v = t.next;
    t.next = (t.next >= kLastLocal) ? kFirstLocal : t.next + 4;
    if (t.objects.find(v) == t.objects.end()) {
      t.objects.emplace(v, std::move(object));
      return UlongToHandle(v);
    }
  }
  SetLastError(ERROR_TOO_MANY_OPEN_FILES);
  return nullptr;
}

// A value already in the table keeps its object: emplace changes nothing then and the result is
// false, with no last error set here.
bool InsertHandleAt(HANDLE value, std::shared_ptr<HandleObject> object) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.objects.emplace(valueOf(value), std::move(object)).second;
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(valueOf(h));
  if (it == t.objects.end() || h == nullptr || h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The caller gets a share of the object, which therefore outlives a CloseHandle on another
  // thread.
  return it->second;
}

std::shared_ptr<HandleObject> RemoveHandle(HANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.objects.find(valueOf(h));
  if (it == t.objects.end()) return nullptr;
  auto obj = std::move(it->second);
  t.objects.erase(it);
  return obj;
}

size_t HandleCount() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.objects.size();
}

}  // namespace plat

BOOL CloseHandle(HANDLE hObject) {
  // The entry is gone and the lock released before close() runs, so close() may use the table
  // itself, and of two racing calls just one gets the object.
  auto obj = plat::RemoveHandle(hObject);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return obj->close();
}
