// The process's table of shim handles: device HANDLE value -> the handle's context. A
// call holds the context for its whole duration, so a CECloseHandle on another thread
// never frees pools a call is still using.
#include <mutex>
#include <unordered_map>

#include "context.h"

namespace devshim {
namespace {

struct Table {
  std::mutex lock;
  std::unordered_map<DWORD, std::shared_ptr<SHIM_CONTEXT>> contexts;
};

Table& table() {
  static auto* t = new Table;  // never destroyed: handles may be closed from exit handlers
  return *t;
}

}  // namespace

bool RegisterClientContext(PSHIM_CONTEXT c) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (t.contexts.count(c->Key)) {
    DestroyClientContext(c);
    return false;
  }
  try {
    t.contexts.emplace(c->Key, std::shared_ptr<SHIM_CONTEXT>(c, DestroyClientContext));
  } catch (...) {
    return false;  // the failed owner has destroyed c
  }
  return true;
}

std::shared_ptr<SHIM_CONTEXT> FindClientContext(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.contexts.find(HandleToUlong(h));
  return it == t.contexts.end() ? nullptr : it->second;
}

std::shared_ptr<SHIM_CONTEXT> RemoveClientContext(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.contexts.find(HandleToUlong(h));
  if (it == t.contexts.end()) return nullptr;
  auto c = std::move(it->second);
  t.contexts.erase(it);
  return c;
}

}  // namespace devshim
