// The module loader: LoadLibraryW, FreeLibrary, GetModuleHandleW, GetModuleFileNameW,
// GetProcAddress, and DllMain's attach and detach calls.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "internal.h"
#include "plat/device.h"

namespace plat::modi {
namespace {

// The program's own handle; modules get 0x10000000 + slot * 0x10000.
constexpr DWORD kProgramHandle = 0x00010000u;
// Handles are numbered by slot: slot 0 is 0x10000000, slot 3 is 0x10030000, and the last of the
// 0x1000 slots is 0x1FFF0000, so none can equal the program's own handle.
constexpr DWORD kFirstModuleHandle = 0x10000000u;
constexpr DWORD kHandleStep = 0x00010000u;
constexpr DWORD kSlots = 0x1000;

// One loaded library, however many references callers hold. Loader::modules owns it through a
// unique_ptr, so a raw Module* stays valid while the vector grows and dangles once the entry is
// erased.
struct Module {
  DWORD handle = 0;
  std::string stem;          // the file's name without ".so"
  std::u16string deviceName; // \Windows\<stem>.dll
  void* dl = nullptr;
  // Identifies this object to ownSymbol, which compares it with the owner of a symbol found.
  link_map* map = nullptr;
  // Null when the library defines no DllMain of its own; the attach and detach calls are then
  // skipped.
  KvDllMainProc main = nullptr;
  // Counts the LoadLibraryW calls not yet matched by FreeLibrary. The host sees one dlopen and one
  // dlclose per entry, because repeated loads only raise this count.
  int refs = 0;
};

// The loader's state. The lock is the loader lock: it is held while DllMain runs, and it is
// recursive so that DllMain may load and free modules itself.
struct Loader {
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<Module>> modules;  // in load order
  // The slot freeHandle tries first; it moves on after each try and wraps at kSlots.
  DWORD nextSlot = 0;
};

Loader& loader() {
  static Loader* l = new Loader;  // never destroyed: detaching at exit needs it
  return *l;
}

// A handle is a number in pointer form and is never dereferenced; lookups compare its low 32 bits.
HMODULE toHandle(DWORD v) { return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(v)); }
DWORD fromHandle(HMODULE h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

// The caller must hold the loader lock, also for as long as it uses the returned pointer.
Module* byHandle(Loader& l, HMODULE h) {
  for (auto& m : l.modules)
    if (m->handle == fromHandle(h)) return m.get();
  return nullptr;
}

Module* byStem(Loader& l, std::string_view stem) {
  for (auto& m : l.modules)
    if (SameAsciiNoCase(m->stem, stem)) return m.get();
  return nullptr;
}

// Goes round the slots from nextSlot, so a handle just freed is not given out again until the
// counter has come round, and a stale handle does not soon name another module. Returns 0 when all
// 0x1000 slots are taken.
DWORD freeHandle(Loader& l) {
  for (DWORD tries = 0; tries < kSlots; ++tries) {
    const DWORD v = kFirstModuleHandle + (l.nextSlot % kSlots) * kHandleStep;
    l.nextSlot = (l.nextSlot + 1) % kSlots;
    bool used = false;
    for (auto& m : l.modules) used = used || m->handle == v;
    if (!used) return v;
  }
  return 0;
}

std::string programName() {
  char buf[4096];
  // readlink writes no NUL, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? fs::path(std::string(buf, static_cast<size_t>(n))).filename().string() : "program";
}

// A symbol the object behind map defines itself (dlsym also searches its dependencies).
void* ownSymbol(void* dl, link_map* map, const char* name) {
  ::dlerror();
  void* sym = ::dlsym(dl, name);
  if (!sym) return nullptr;
  Dl_info info{};
  link_map* owner = nullptr;
  // dladdr1 tells which object holds the address. Without the comparison, a module with no DllMain
  // would get that of a library it depends on, and GetProcAddress would report the dependency's
  // symbols as the module's.
  if (!::dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != map) return nullptr;
  return sym;
}

// Erasing the entry destroys *m, so the host handle is copied first. The entry goes before
// dlclose, so static destructors run by the unload no longer find the module in the list.
void unload(Loader& l, Module* m) {
  void* dl = m->dl;
  for (auto it = l.modules.begin(); it != l.modules.end(); ++it)
    if (it->get() == m) {
      l.modules.erase(it);
      break;
    }
  ::dlclose(dl);
}

// At exit: modules still loaded get DLL_PROCESS_DETACH, the last loaded first. They are not
// unloaded: the host unloads everything after the exit handlers.
void detachAllAtExit() {
  Loader& l = loader();
  std::lock_guard<std::recursive_mutex> g(l.lock);
  while (!l.modules.empty()) {
    // The entry leaves the list before DllMain runs, and the loop looks at the list afresh each
    // time, so a DllMain that frees other modules here does not upset it. The handler is
    // registered once per load; the first run empties the list and later ones find nothing to do.
    std::unique_ptr<Module> m = std::move(l.modules.back());
    l.modules.pop_back();
    if (m->main) m->main(toHandle(m->handle), DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
  }
}

HMODULE fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace
}  // namespace plat::modi

using namespace plat::modi;

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName) return fail(ERROR_INVALID_PARAMETER);
  const std::string stem = ModuleStem(lpLibFileName);
  if (stem.empty()) return fail(ERROR_MOD_NOT_FOUND);

  Loader& l = loader();
  // Held until the return, DllMain included, so another thread cannot get the handle of a module
  // whose attach has not finished.
  std::lock_guard<std::recursive_mutex> g(l.lock);
  // A repeated load takes a reference without a second attach call. DllMain loading its own module
  // also ends here, since the entry is listed before the attach.
  if (Module* m = byStem(l, stem)) {
    ++m->refs;
    return toHandle(m->handle);
  }
  auto file = FindInFolder(plat::ModuleDir(), stem + ".so");
  if (!file) return fail(ERROR_MOD_NOT_FOUND);
  // Reserved before dlopen, so running out of handles leaves nothing to unload.
  const DWORD handle = freeHandle(l);
  if (!handle) return fail(ERROR_NOT_ENOUGH_MEMORY);

  ::dlerror();
  // RTLD_NOW makes an unresolved symbol fail the load here instead of at some later call.
  // RTLD_LOCAL keeps a module's symbols, DllMain among them, from resolving references in
  // libraries loaded later.
  void* dl = ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = ::dlerror();
    // Copied because the text dlerror returns may be overwritten by a later dl call.
    const std::string reason = why ? why : "unknown";
    OutputDebugStringA(("LoadLibraryW: " + file->string() + ": " + reason).c_str());
    // The host reports only text, so the error code is chosen by its wording. Anything else, such
    // as a missing dependency or an unresolved symbol, becomes ERROR_MOD_NOT_FOUND.
    const bool badFormat = reason.find("invalid ELF header") != std::string::npos ||
                           reason.find("file too short") != std::string::npos;
    return fail(badFormat ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  }
  auto m = std::make_unique<Module>();
  m->handle = handle;
  // Taken from the file found, not from the caller's spelling: loading "xyzapi" when the file is
  // XyzApi.so gives the device name \Windows\XyzApi.dll.
  m->stem = file->stem().string();
  m->deviceName = u"\\Windows\\" + plat::ToUtf16(m->stem) + u".dll";
  m->dl = dl;
  ::dlinfo(dl, RTLD_DI_LINKMAP, &m->map);
  m->main = reinterpret_cast<KvDllMainProc>(ownSymbol(dl, m->map, "DllMain"));
  m->refs = 1;
  Module* loaded = m.get();
  // Listed before DllMain is called, so that DllMain can already use its own handle with
  // GetModuleFileNameW or GetProcAddress.
  l.modules.push_back(std::move(m));
  // Registered after the module's own static objects, so that at exit DllMain's detach runs
  // before their destructors.
  std::atexit(detachAllAtExit);

  if (loaded->main && !loaded->main(toHandle(handle), DLL_PROCESS_ATTACH, nullptr)) {
    loaded->main(toHandle(handle), DLL_PROCESS_DETACH, nullptr);
    unload(l, loaded);
    return fail(ERROR_DLL_INIT_FAILED);
  }
  return toHandle(handle);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  if (fromHandle(hLibModule) == kProgramHandle) return TRUE;
  Loader& l = loader();
  std::lock_guard<std::recursive_mutex> g(l.lock);
  Module* m = byHandle(l, hLibModule);
  if (!m || !hLibModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--m->refs > 0) return TRUE;
  // The module is still listed during this call, so its DllMain can still look up its own name and
  // exports; only then is it unloaded.
  if (m->main) m->main(hLibModule, DLL_PROCESS_DETACH, nullptr);
  unload(l, m);
  return TRUE;
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return toHandle(kProgramHandle);
  const std::string stem = ModuleStem(lpModuleName);
  const std::string base = LastComponent(lpModuleName);
  // The program is tried before the modules unless the name ends in ".dll". For a program "demo",
  // the names "demo" and "DEMO.EXE" give the program's handle, while "demo.dll" goes to the module
  // list.
  if (!EndsWithNoCase(base, ".dll")) {
    const std::string program = programName();
    if (SameAsciiNoCase(base, program) || SameAsciiNoCase(base, program + ".exe")) return toHandle(kProgramHandle);
  }
  Loader& l = loader();
  std::lock_guard<std::recursive_mutex> g(l.lock);
  if (Module* m = byStem(l, stem)) return toHandle(m->handle);
  return fail(ERROR_MOD_NOT_FOUND);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::u16string name;
  if (!hModule || fromHandle(hModule) == kProgramHandle) {
    name = u"\\Windows\\" + plat::ToUtf16(programName()) + u".exe";
  } else {
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    Module* m = byHandle(l, hModule);
    if (!m) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    name = m->deviceName;
  }
  if (!lpFilename || nSize == 0) {
    // A size of 0 counts as a buffer too small, even with a null pointer; a null pointer with a
    // nonzero size is a bad parameter.
    SetLastError(lpFilename || nSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Strictly less, to leave room for the NUL. "\Windows\A.dll" has 14 units: with nSize 15 it fits
  // and 14 is returned; with nSize 14, 13 units and a NUL are written and 14 is returned with the
  // error set.
  if (name.size() < nSize) {
    std::memcpy(lpFilename, name.data(), name.size() * sizeof(WCHAR));
    lpFilename[name.size()] = 0;
    return static_cast<DWORD>(name.size());
  }
  std::memcpy(lpFilename, name.data(), (nSize - 1) * sizeof(WCHAR));
  lpFilename[nSize - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  // Pointer values up to 0xFFFF are ordinals in the platform's convention and must not be read as
  // strings; this also catches NULL.
  if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);  // ordinals: modules here export by name only
    return nullptr;
  }
  void* sym = nullptr;
  if (fromHandle(hModule) == kProgramHandle) {
    // A null name gives the program itself, but dlsym on that handle also searches the libraries
    // loaded with it, so ownSymbol narrows the result to the program's own symbols.
    void* self = ::dlopen(nullptr, RTLD_NOW);
    link_map* map = nullptr;
    if (self && ::dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) sym = ownSymbol(self, map, lpProcName);
    if (self) ::dlclose(self);
  } else {
    Loader& l = loader();
    std::lock_guard<std::recursive_mutex> g(l.lock);
    Module* m = hModule ? byHandle(l, hModule) : nullptr;
    if (!m) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    sym = ownSymbol(m->dl, m->map, lpProcName);
  }
  if (!sym) SetLastError(ERROR_PROC_NOT_FOUND);
  return reinterpret_cast<FARPROC>(sym);
}

FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName) {
  // The cast picks the narrow overload, since a bare nullptr would fit both; that overload then
  // reports ERROR_PROC_NOT_FOUND.
  if (reinterpret_cast<uintptr_t>(lpProcName) <= 0xFFFF) return GetProcAddress(hModule, static_cast<LPCSTR>(nullptr));
  std::string name;
  for (const WCHAR* p = lpProcName; *p; ++p) {
    if (*p >= 0x80) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    name += static_cast<char>(*p);
  }
  return GetProcAddress(hModule, name.c_str());
}

FARPROC GetProcAddress(HMODULE hModule, LPCWSTR lpProcName) { return GetProcAddressW(hModule, lpProcName); }
