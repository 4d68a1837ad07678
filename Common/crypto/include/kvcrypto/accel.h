// Run-time choice between the processor's cryptographic instructions and portable code.
#pragma once

namespace kvcrypto {

// What the processor offers (detected once).
struct CpuFeatures {
  bool aes = false;     // AES-NI
  bool sha = false;     // SHA extensions (SHA-1 and SHA-256), with SSE4.1
  bool pclmul = false;  // carry-less multiply, with SSE4.1
  bool vpclmul = false;  // carry-less multiply on 512-bit registers (AVX-512), kept by the system
};
const CpuFeatures& DetectedCpuFeatures();

// Turns use of the processor's instructions on (the default) or off for the whole process.
// With it off every primitive runs its portable form; tests use this to check both.
void SetAcceleration(bool enabled);
bool AccelerationEnabled();
// Lets the accelerated forms use 512-bit registers where the processor has them (the
// default), or keeps them to 128 bits, the form every processor with the instructions runs;
// tests use this to check both.
void SetWideVectors(bool enabled);

}  // namespace kvcrypto
