// The program "CertKeeper.exe": its command line (the arguments joined by blanks, as the
// device passes them) handed to WinMain.
#include <string>

#include "certkeeper/certkeeper.h"
#include "plat/modules.h"
#include "plat/device.h"

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::u16string command = plat::ToUtf16(line);
  return WinMain(GetModuleHandleW(nullptr), nullptr, command.data(), SW_SHOWNORMAL);
}
