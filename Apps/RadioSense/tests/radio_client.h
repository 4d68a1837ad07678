// An older radio client as RadioSense's tests play it: loads the extension by name, binds its
// two exports by name and calls the commands with its own buffers.
#pragma once

#include <vector>

#include "radiosense/radiosense.h"

namespace radioclient {

using Bytes = std::vector<BYTE>;

// One command's outcome. Unwritten words keep the marker kUnwritten, unwritten output bytes
// the marker byte kUnwrittenByte.
struct Answer {
  BOOL ok = FALSE;
  DWORD status = 0;
  DWORD returned = 0;
  Bytes output;
};
inline constexpr DWORD kUnwritten = 0xDEADBEEF;
inline constexpr BYTE kUnwrittenByte = 0xA5;

class RadioClient {
 public:
  RadioClient() = default;
  ~RadioClient() { Unload(); }
  RadioClient(const RadioClient&) = delete;
  RadioClient& operator=(const RadioClient&) = delete;

  bool Load();
  void Unload();
  BOOL Init() { return init_(); }
  // A command with an output buffer of outputLength bytes (none when noOutput).
  Answer Call(DWORD command, DWORD outputLength, const Bytes& input = {}, bool noOutput = false);
  PFN_K57DriverExtension extension() const { return extension_; }

 private:
  HMODULE module_ = nullptr;
  PFN_K57DriverInit init_ = nullptr;
  PFN_K57DriverExtension extension_ = nullptr;
};

}  // namespace radioclient
