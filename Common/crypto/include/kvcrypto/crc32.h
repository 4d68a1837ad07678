// CRC-32 of IEEE 802.3 in its reflected form (polynomial 0xEDB88320), as zlib computes it.
// Uses carry-less multiplication folding when the processor has it (chosen at run time),
// slicing-by-8 tables otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvcrypto {

// Raw register update: feeds len bytes into the CRC register `state` (no inversion on the
// way in or out) and answers the new register value.
uint32_t Crc32Update(uint32_t state, const void* data, size_t len);

// The standard CRC-32: ~Crc32Update(0xFFFFFFFF, data, len); equals zlib's crc32(0, data, len).
uint32_t Crc32(const void* data, size_t len);

// The forms CRC-32 runs in: carry-less multiplication folding on 512-bit, 256-bit or 128-bit
// registers, or the slicing-by-8 tables.
enum class Crc32Form { Tables, Clmul128, Vpclmul256, Vpclmul512 };

// The form Crc32Update takes now for len bytes: the widest the processor has and the process
// allows (SetAcceleration, SetVectorBits) for which len is long enough. Its name for people
// ("vpclmul512", "vpclmul256", "pclmul128", "tables").
Crc32Form Crc32FormFor(size_t len);
const char* Crc32FormName(Crc32Form form);

}  // namespace kvcrypto
