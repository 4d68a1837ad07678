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

// Made when the library loads. It outlives every exit handler (handles may be closed from
// them): only the library's finaliser below lets it go.
Table* g_table = new Table;

// Runs when the library is unloaded (the module that brought it in was freed) and, at
// process exit, after every exit handler. An empty table is freed, so loading and freeing
// a module that uses the shim loses nothing. A table that still holds handles stays: their
// pools live in the platform's handle table, which may be gone at exit, and a program that
// never closed them owns them.
__attribute__((destructor)) void freeTable() {
  Table* t = g_table;
  if (!t) return;
  {
    std::lock_guard<std::mutex> g(t->lock);
    if (!t->contexts.empty()) return;
  }
  g_table = nullptr;
  delete t;
}

}  // namespace

bool RegisterClientContext(PSHIM_CONTEXT c) {
  Table* t = g_table;
  if (!t) {
    DestroyClientContext(c);
    return false;
  }
  std::lock_guard<std::mutex> g(t->lock);
  if (t->contexts.count(c->Key)) {
    DestroyClientContext(c);
    return false;
  }
  try {
    t->contexts.emplace(c->Key, std::shared_ptr<SHIM_CONTEXT>(c, DestroyClientContext));
  } catch (...) {
    return false;  // the failed owner has destroyed c
  }
  return true;
}

std::shared_ptr<SHIM_CONTEXT> FindClientContext(HANDLE h) {
  Table* t = g_table;
  if (!t || !h || h == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<std::mutex> g(t->lock);
  auto it = t->contexts.find(HandleToUlong(h));
  return it == t->contexts.end() ? nullptr : it->second;
}

std::shared_ptr<SHIM_CONTEXT> RemoveClientContext(HANDLE h) {
  Table* t = g_table;
  if (!t || !h || h == INVALID_HANDLE_VALUE) return nullptr;
  std::lock_guard<std::mutex> g(t->lock);
  auto it = t->contexts.find(HandleToUlong(h));
  if (it == t->contexts.end()) return nullptr;
  auto c = std::move(it->second);
  t->contexts.erase(it);
  return c;
}

}  // namespace devshim
