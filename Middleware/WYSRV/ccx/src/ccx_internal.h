// What the CCX layer's parts share: the kit access in force, the kit's log and the CCX trace
// category, and forgetting every port's state.
#pragma once

#include "wys/ccx.h"

namespace wys::ccx {

const KitAccess& Kit();
// A line in the kit's log at `level` and a record of the port in the CCX trace category.
void Log(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Trace(AC_PORT port, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ForgetPorts();
void ForgetKeys();

}  // namespace wys::ccx
