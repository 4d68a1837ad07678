// The texts of a window's children (a message box's text and its buttons), read from
// whichever process of the device owns the window.
#pragma once

#include <string>
#include <vector>

#include "plat/windows.h"

namespace kvappstest {

inline std::vector<std::u16string> ChildTexts(HWND parent) {
  std::vector<std::u16string> texts;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM p) -> BOOL {
        WCHAR t[256] = {};
        GetWindowTextW(child, t, 256);
        reinterpret_cast<std::vector<std::u16string>*>(p)->push_back(t);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

}  // namespace kvappstest
