// RC4 over the WEP seed: the 3-byte vector followed by the key.
#include <algorithm>
#include <cstring>

#include "kvcrypto/wipe.h"
#include "talvex/crypto.h"

// Builds the RC4 permutation and draws the keystream from it. Rc4Setup must run first; each
// Rc4NextByte then changes I, J and Perm, so a schedule serves one pass and a second needs a fresh
// copy.
void Rc4Setup(Rc4State* state, size_t keyLength, const uint8_t* key, const uint8_t vector[3]) {
  keyLength = std::min(keyLength, kRc4MaxKey);
  std::memset(state, 0, sizeof *state);
  state->KeyLength = uint8_t(keyLength);
  std::memcpy(state->Vector, vector, 3);
  if (keyLength) std::memcpy(state->Key, key, keyLength);
  uint8_t seed[3 + kRc4MaxKey];
  std::memcpy(seed, vector, 3);
  if (keyLength) std::memcpy(seed + 3, key, keyLength);
  const size_t seedLength = keyLength + 3;
  for (int i = 0; i < 256; ++i) state->Perm[i] = uint8_t(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // The seed repeats as often as needed: a 13-byte key gives 16 seed bytes, used 16 times over.
    j = uint8_t(j + state->Perm[i] + seed[size_t(i) % seedLength]);
    std::swap(state->Perm[i], state->Perm[j]);
  }
  state->I = state->J = 0;
  kvcrypto::SecureWipe(seed, sizeof seed);
}

uint8_t Rc4NextByte(Rc4State* state) {
  state->I = uint8_t(state->I + 1);
  state->J = uint8_t(state->J + state->Perm[state->I]);
  std::swap(state->Perm[state->I], state->Perm[state->J]);
  return state->Perm[uint8_t(state->Perm[state->I] + state->Perm[state->J])];
}
