// Clearing of secrets that the compiler cannot remove as a dead store.
#pragma once

#include <cstddef>

namespace kvcrypto {

void SecureWipe(void* p, size_t n);

}  // namespace kvcrypto
