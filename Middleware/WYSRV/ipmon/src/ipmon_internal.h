// Shared inside the IP monitor module.
#pragma once

#include <string>

#include "plat/types.h"
#include "wys/options.h"

struct WYS_ServiceContext;

namespace wysipmon {

// The options in force (zeros when the store is not loaded); FALSE without a store.
BOOL ReadOptions(WYS_Options* out);
// TRUE when IP management is on in the options.
BOOL IpManagementOn();
// The adapter's name from the context, bounded to its field.
std::u16string AdapterName(const WYS_ServiceContext* ctx);
// "Comm\<adapter>\Parms\Tcpip" for the context's adapter.
std::u16string TcpipKeyPath(const WYS_ServiceContext* ctx);
// The previous IP setting forgotten (0).
void ResetPreviousIpSetting();

}  // namespace wysipmon
