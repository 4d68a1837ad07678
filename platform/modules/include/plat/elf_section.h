// Named sections of the binaries on the host, read from their files: how a program finds
// what another binary carries (its version record, its resources) without loading it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "plat/visibility.h"

KV_EXPORTS_BEGIN
namespace plat {

// The bytes of the ELF section `name` (with data in the file) of a host file; nothing when the
// file cannot be read, is not a little-endian ELF file, has no such section, or the section is
// larger than maxBytes.
std::optional<std::vector<unsigned char>> ReadElfSection(const std::filesystem::path& hostPath, const char* name,
                                                         size_t maxBytes);

}  // namespace plat
KV_EXPORTS_END
