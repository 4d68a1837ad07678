// A module named RegAssist that has fnImport but no fnExport: the local export must fail
// with it and write nothing.
#include "plat/types.h"

extern "C" KV_EXPORT BOOL fnImport(LPCWSTR) { return FALSE; }
