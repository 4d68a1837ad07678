// Detection of the processor's cryptographic instructions and the switch that turns their
// use off for the whole process.
#include <atomic>

#include "internal.h"
#include "kvcrypto/accel.h"

#if KVCRYPTO_X86
#include <cpuid.h>
#endif

namespace kvcrypto {
namespace {

CpuFeatures Detect() {
  CpuFeatures f;
#if KVCRYPTO_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const bool sse41 = (c & bit_SSE4_1) != 0;
  const bool ssse3 = (c & bit_SSSE3) != 0;
  f.aes = (c & bit_AES) != 0 && sse41;
  f.pclmul = (c & bit_PCLMUL) != 0 && sse41;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.sha = (b & bit_SHA) != 0 && sse41 && ssse3;
  }
#endif
  return f;
}

std::atomic<bool> g_accelerate{true};

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

void SetAcceleration(bool enabled) { g_accelerate.store(enabled, std::memory_order_relaxed); }

bool AccelerationEnabled() { return g_accelerate.load(std::memory_order_relaxed); }

namespace detail {

bool UseAesNi() { return AccelerationEnabled() && DetectedCpuFeatures().aes; }
bool UseShaNi() { return AccelerationEnabled() && DetectedCpuFeatures().sha; }
bool UseClmul() { return AccelerationEnabled() && DetectedCpuFeatures().pclmul; }

}  // namespace detail
}  // namespace kvcrypto
