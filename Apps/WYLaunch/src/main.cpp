// The WYLaunch program: its entry calls the library's WinMain.
#include "plat/modules.h"
#include "wylaunch/wylaunch.h"

int main() { return wylaunch::WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 1); }
