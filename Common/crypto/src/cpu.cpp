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
  // Wide registers need the system to keep their state (XCR0): SSE and AVX for 256 bits, and
  // also the opmask and the upper halves of ZMM0-15 and ZMM16-31 for 512 bits.
  bool ymmState = false, zmmState = false;
  if (c & bit_OSXSAVE) {
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymmState = (lo & 0x06) == 0x06;
    zmmState = (lo & 0xE6) == 0xE6;
  }
  const bool avx = (c & bit_AVX) != 0 && ymmState;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.sha = (b & bit_SHA) != 0 && sse41 && ssse3;
    const bool vpclmulqdq = f.pclmul && (c & bit_VPCLMULQDQ) != 0;
    f.vpclmul256 = vpclmulqdq && avx && (b & bit_AVX2) != 0;
    f.vpclmul512 = vpclmulqdq && zmmState && (b & bit_AVX512F) != 0;
  }
#endif
  return f;
}

std::atomic<bool> g_accelerate{true};
std::atomic<unsigned> g_vectorBits{512};

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

void SetAcceleration(bool enabled) { g_accelerate.store(enabled, std::memory_order_relaxed); }

bool AccelerationEnabled() { return g_accelerate.load(std::memory_order_relaxed); }

void SetVectorBits(unsigned bits) { g_vectorBits.store(bits, std::memory_order_relaxed); }

namespace detail {

bool UseAesNi() { return AccelerationEnabled() && DetectedCpuFeatures().aes; }
bool UseShaNi() { return AccelerationEnabled() && DetectedCpuFeatures().sha; }
bool UseClmul() { return AccelerationEnabled() && DetectedCpuFeatures().pclmul; }
bool UseVpclmul512() {
  return AccelerationEnabled() && g_vectorBits.load(std::memory_order_relaxed) >= 512 &&
         DetectedCpuFeatures().vpclmul512;
}
bool UseVpclmul256() {
  return AccelerationEnabled() && g_vectorBits.load(std::memory_order_relaxed) >= 256 &&
         DetectedCpuFeatures().vpclmul256;
}

}  // namespace detail
}  // namespace kvcrypto
