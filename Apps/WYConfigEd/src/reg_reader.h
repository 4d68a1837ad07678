// The editor's settings: a read-only registry reader and the settings its windows take
// (HKEY_LOCAL_MACHINE "SOFTWARE\Ordane Technologies, Inc.\..."). The editor writes none of
// them; a key or value that cannot be read gives its default.
#pragma once

#include "plat/registry.h"
#include "plat/types.h"

class CRegReader {
 public:
  CRegReader() = default;
  // Does not close the key: every user closes it after a successful Open.
  virtual ~CRegReader() = default;

  // Opens "SOFTWARE\Ordane Technologies, Inc.\" + subkey for queries.
  BOOL Open(LPCWSTR subkey);
  // Reads a text value into buffer (capacity in bytes); a value that does not fit with its
  // terminator fails.
  BOOL ReadString(LPCWSTR name, LPWSTR buffer, DWORD capacity);
  // Reads a DWORD value of at most 4 bytes.
  BOOL ReadDword(LPCWSTR name, DWORD* value);
  BOOL Close();

 private:
  HKEY key_ = nullptr;
};

namespace wyconfiged {

inline constexpr char16_t kEditorSubkey[] = u"Configuration Editor";
inline constexpr char16_t kOperatingVarianceSubkey[] = u"KOVANE\\Operating Variance";

inline constexpr DWORD kMenuShortCutBytes = 12;  // five characters and the terminator
inline constexpr DWORD kDefaultRefreshTime = 4000;
inline constexpr DWORD kDefaultRefreshFactor = 2;

// The settings of the editor's key: the menu short-cut (upper-cased, "ALT-M" by default),
// the refresh period in milliseconds (4000) and the refresh factor (2).
struct EditorSettings {
  WCHAR menuShortCut[kMenuShortCutBytes / sizeof(WCHAR)] = u"ALT-M";
  DWORD refreshTime = kDefaultRefreshTime;
  DWORD refreshFactor = kDefaultRefreshFactor;
};
EditorSettings ReadEditorSettings();

// "Disable11a" of the operating-variance key: TRUE when present and not 0.
BOOL ReadDisable11a();

}  // namespace wyconfiged
