// The message-sink module named in the service's registry entry.
#include "wysrv/sink_module.h"

#include "plat/device.h"
#include "plat/errors.h"
#include "plat/modules.h"
#include "plat/registry.h"
#include "wysrv/registration.h"
#include "wysrv/worker_threads.h"

namespace {

// Writes the debug line, then hands the message to the module's sink.
class ModuleSink : public WysMessageSink {
 public:
  explicit ModuleSink(WysMessageSink* module) : module_(module) {}
  void OnServiceMessage(DWORD kind, DWORD code, const BYTE* data, DWORD length) override {
    WysDebugMessageSink()->OnServiceMessage(kind, code, data, length);
    module_->OnServiceMessage(kind, code, data, length);
  }

 private:
  // Borrowed: deleting this wrapper leaves the module's sink alone, and the pointer is good only
  // while the library stays loaded.
  WysMessageSink* module_;
};

HMODULE g_sinkModule = nullptr;
ModuleSink* g_moduleSink = nullptr;

}  // namespace

BOOL LoadMessageSinkModule() {
  // A repeated call keeps the first module, so the single FreeLibrary at unload balances the load.
  if (g_sinkModule) return TRUE;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, WYS_DRIVER_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return TRUE;
  WCHAR name[MAX_PATH] = {};
  // One unit is held back, so the zero-filled buffer still ends in a zero when the stored text has
  // no terminator.
  DWORD size = sizeof(name) - sizeof(WCHAR);
  DWORD type = 0;
  LONG rc = RegQueryValueExW(key, WYS_MESSAGE_SINK_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ || !name[0]) return TRUE;
  HMODULE module = LoadLibraryW(name);
  auto create = module ? reinterpret_cast<PFN_WysCreateMessageSink>(GetProcAddress(module, WYS_MESSAGE_SINK_FACTORY))
                       : nullptr;
  WysMessageSink* sink = create ? create() : nullptr;
  // A failed load, a missing factory and a null sink all end here, before either global is set.
  if (!sink) {
    if (module) FreeLibrary(module);
    OutputDebugStringW(u"WYSRV: The message sink module cannot be used\r\n");
    return FALSE;
  }
  g_sinkModule = module;
  g_moduleSink = new ModuleSink(sink);
  WysSetMessageSink(g_moduleSink);
  return TRUE;
}

void UnloadMessageSinkModule() {
  if (!g_sinkModule) return;
  // The order matters: the worker threads' sink is reset first, then the wrapper goes, and the
  // library behind the module's sink is released last.
  WysSetMessageSink(nullptr);
  delete g_moduleSink;
  g_moduleSink = nullptr;
  FreeLibrary(g_sinkModule);
  g_sinkModule = nullptr;
}
