// Registry values for tests, one call each, below HKEY_LOCAL_MACHINE of the current
// device. Each creates the key when needed and returns false when the value cannot be
// written.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "plat/types.h"

namespace kvtest {

bool SetDword(const std::u16string& key, const std::u16string& name, DWORD value);
bool SetText(const std::u16string& key, const std::u16string& name, const std::u16string& value);
bool SetBinary(const std::u16string& key, const std::u16string& name, const std::vector<BYTE>& value);
bool SetMultiText(const std::u16string& key, const std::u16string& name, const std::vector<std::u16string>& values);
// Removes a value; true when it is gone (also when it was never there).
bool DeleteValue(const std::u16string& key, const std::u16string& name);

// A value of any of those types: REG_DWORD, REG_SZ, REG_BINARY, REG_MULTI_SZ.
using RegValue = std::variant<DWORD, std::u16string, std::vector<BYTE>, std::vector<std::u16string>>;
bool SetValue(const std::u16string& key, const std::u16string& name, const RegValue& value);

}  // namespace kvtest
