/*
 * Loads the extension and binds its two exports, then runs commands through buffers pre-filled
 * with marker values, so a test can tell what the extension wrote from what it left alone.
 */
#include "radio_client.h"

#include "plat/modules.h"

namespace radioclient {

bool RadioClient::Load() {
  module_ = LoadLibraryW(RADIOSENSE_MODULE_NAME);
  if (!module_) return false;
  init_ = reinterpret_cast<PFN_K57DriverInit>(GetProcAddress(module_, "K57DriverInit"));
  extension_ = reinterpret_cast<PFN_K57DriverExtension>(GetProcAddress(module_, "K57DriverExtension"));
  return init_ && extension_;
}

// The two function pointers keep their old values, so neither may be called before another
// successful Load.
void RadioClient::Unload() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
}

Answer RadioClient::Call(DWORD command, DWORD outputLength, const Bytes& input, bool noOutput) {
  Answer a;
  a.status = kUnwritten;
  a.returned = kUnwritten;
  a.output.assign(outputLength, kUnwrittenByte);
  Bytes in = input;
  a.ok = extension_(0, command, 0, 0, 0, in.empty() ? nullptr : in.data(), DWORD(in.size()),
                    noOutput ? nullptr : a.output.data(), outputLength, &a.returned, &a.status);
  return a;
}

}  // namespace radioclient
