// Run-time choice between the processor's cryptographic instructions and portable code.
#pragma once

namespace kvcrypto {

// What the processor offers (detected once).
struct CpuFeatures {
  bool aes = false;     // AES-NI
  bool sha = false;     // SHA extensions (SHA-1 and SHA-256), with SSE4.1
  bool pclmul = false;  // carry-less multiply, with SSE4.1
  bool vpclmul256 = false;  // carry-less multiply on 256-bit registers (AVX2), kept by the system
  bool vpclmul512 = false;  // carry-less multiply on 512-bit registers (AVX-512), kept by the system
};
const CpuFeatures& DetectedCpuFeatures();

// Turns use of the processor's instructions on (the default) or off for the whole process.
// With it off every primitive runs its portable form; tests use this to check both.
void SetAcceleration(bool enabled);
bool AccelerationEnabled();
// The widest registers the accelerated forms may use: 512 bits (the default: the widest the
// processor has), 256, or 128 (the form every processor with the instructions runs). Each
// form is still chosen only where the processor has it; tests use this to check every form.
void SetVectorBits(unsigned bits);

}  // namespace kvcrypto
