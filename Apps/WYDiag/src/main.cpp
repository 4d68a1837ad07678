// The WYDiag program: its entry calls the library's WinMain.
#include "plat/modules.h"
#include "wydiag/wydiag.h"

int main() { return wydiag::WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 1); }
