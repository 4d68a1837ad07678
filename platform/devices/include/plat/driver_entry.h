// The registry entry of a stream driver built into the device host program.
#pragma once

#include <string>

#include "plat/types.h"
#include "plat/visibility.h"

KV_EXPORTS_BEGIN

namespace plat::devices {

// Writes HKEY_LOCAL_MACHINE\Drivers\BuiltIn\<key> with the driver's Dll, Prefix, Index and
// Order (values already there are replaced, others kept). False when the key could not be
// opened or a value could not be written.
bool WriteBuiltinDriverKey(const std::u16string& key, const std::u16string& dllName, const std::u16string& prefix,
                           DWORD index, DWORD order);

}  // namespace plat::devices

KV_EXPORTS_END
