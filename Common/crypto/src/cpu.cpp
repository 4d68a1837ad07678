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
  // 512-bit registers need the system to keep their state (XCR0: SSE, AVX, opmask and the
  // upper halves of ZMM0-15 and ZMM16-31).
  bool zmmState = false;
  if (c & bit_OSXSAVE) {
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    zmmState = (lo & 0xE6) == 0xE6;
  }
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.sha = (b & bit_SHA) != 0 && sse41 && ssse3;
    f.vpclmul = f.pclmul && zmmState && (b & bit_AVX512F) != 0 && (c & bit_VPCLMULQDQ) != 0;
  }
#endif
  return f;
}

std::atomic<bool> g_accelerate{true};
std::atomic<bool> g_wide{true};

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

void SetAcceleration(bool enabled) { g_accelerate.store(enabled, std::memory_order_relaxed); }

bool AccelerationEnabled() { return g_accelerate.load(std::memory_order_relaxed); }

void SetWideVectors(bool enabled) { g_wide.store(enabled, std::memory_order_relaxed); }

namespace detail {

bool UseAesNi() { return AccelerationEnabled() && DetectedCpuFeatures().aes; }
bool UseShaNi() { return AccelerationEnabled() && DetectedCpuFeatures().sha; }
bool UseClmul() { return AccelerationEnabled() && DetectedCpuFeatures().pclmul; }
bool UseVpclmul() {
  return AccelerationEnabled() && g_wide.load(std::memory_order_relaxed) && DetectedCpuFeatures().vpclmul;
}

}  // namespace detail
}  // namespace kvcrypto
