// The WYStatus program: its entry calls the library's WinMain.
#include "plat/modules.h"
#include "wystatus/wystatus.h"

int main() { return wystatus::WinMain(GetModuleHandleW(nullptr), nullptr, nullptr, 1); }
