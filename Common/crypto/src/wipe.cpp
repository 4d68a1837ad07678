// Clearing of secrets that survives dead-store elimination.
#include <cstring>

#include "kvcrypto/wipe.h"

namespace kvcrypto {

void SecureWipe(void* p, size_t n) {
  if (p == nullptr || n == 0) return;
  std::memset(p, 0, n);
  // The barrier tells the compiler the cleared memory is read, so the store stays.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace kvcrypto
