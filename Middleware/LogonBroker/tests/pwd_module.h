// The login service as the services host loads it: the module "LogonBroker.dll" loaded by
// name in the test's process and its entries bound by name.
#pragma once

#include <gtest/gtest.h>

#include "plat/modules.h"
#include "plat/types.h"

namespace pwdtest {

struct PwdModule {
  using InitFn = DWORD_PTR (*)(DWORD_PTR);
  using DeinitFn = BOOL (*)(DWORD_PTR);
  using IoControlFn = BOOL (*)(DWORD_PTR, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD);
  using PowerFn = void (*)(DWORD_PTR);

  HMODULE module = nullptr;
  InitFn Init = nullptr;
  DeinitFn Deinit = nullptr;
  IoControlFn IOControl = nullptr;
  PowerFn PowerUp = nullptr;
  PowerFn PowerDown = nullptr;

  // Loads the module and binds the five entries; false when any is missing.
  bool Load() {
    module = LoadLibraryW(u"LogonBroker.dll");
    if (module == nullptr) return false;
    Init = reinterpret_cast<InitFn>(GetProcAddress(module, "PWD_Init"));
    Deinit = reinterpret_cast<DeinitFn>(GetProcAddress(module, "PWD_Deinit"));
    IOControl = reinterpret_cast<IoControlFn>(GetProcAddress(module, "PWD_IOControl"));
    PowerUp = reinterpret_cast<PowerFn>(GetProcAddress(module, "PWD_PowerUp"));
    PowerDown = reinterpret_cast<PowerFn>(GetProcAddress(module, "PWD_PowerDown"));
    return Init && Deinit && IOControl && PowerUp && PowerDown;
  }
  void Unload() {
    if (module != nullptr) FreeLibrary(module);
    module = nullptr;
  }
};

}  // namespace pwdtest
