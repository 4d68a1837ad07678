// WYConfigEd: the configuration editor's program. Its words are the editor's command line.
#include <string>

#include "plat/device.h"
#include "plat/modules.h"
#include "plat/windows.h"
#include "startup.h"

int main(int argc, char** argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += u' ';
    line += plat::ToUtf16(argv[i]);
  }
  return WinMain(GetModuleHandleW(nullptr), nullptr, line.c_str(), SW_SHOW);
}
