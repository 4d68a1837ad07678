// The miniport's cryptographic primitives. The radio encrypts frames itself; the host needs
// these to derive the extra station key when a pairwise key is added ("PTKName") and to turn
// the registry's default WEP key texts into keys (MD5, RC4 with a 24-bit vector, CRC-32 and a
// cache of RC4 key schedules).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- SHA-256 and HMAC-SHA-256 -----------------------------------------------------------------

// Results of the SHA-256 and HMAC functions.
constexpr int kShaSuccess = 0;
constexpr int kShaNull = 1;        // a null argument
constexpr int kShaStateError = 3;  // input after the result was taken (kept from then on)

struct Sha256Context {
  uint32_t IntermediateHash[8];
  uint32_t LengthLow;   // message length in bits, low word
  uint32_t LengthHigh;  // and high word
  uint16_t MessageBlockIndex;
  uint8_t MessageBlock[64];
  uint8_t Computed;
  int32_t Corrupted;
};

int Sha256Reset(Sha256Context* ctx);
int Sha256Input(Sha256Context* ctx, const uint8_t* bytes, size_t length);
// Pads and finishes once; a second call gives the same digest.
int Sha256Result(Sha256Context* ctx, uint8_t out[32]);

// The hash selector of an HMAC context; SHA-256 is the only hash carried.
constexpr uint32_t kHmacHashSha256 = 2;

struct HmacSha256Context {
  uint32_t WhichSha;   // kHmacHashSha256
  uint32_t HashSize;   // 32
  uint32_t BlockSize;  // 64
  Sha256Context ShaContext;
  uint8_t KeyOuterPad[64];
};

// Starts an HMAC under key (a key longer than 64 bytes is replaced by its SHA-256 digest);
// the message is fed with Sha256Input on ctx->ShaContext.
int HmacSha256Reset(HmacSha256Context* ctx, const uint8_t* key, size_t keyLength);
int HmacSha256Result(HmacSha256Context* ctx, uint8_t out[32]);
// Reset, input and result in one call: 0 on success, non-zero when a step failed.
int HmacSha256(const uint8_t* text, size_t textLength, const uint8_t* key, size_t keyLength, uint8_t out[32]);

// The station key derived when a pairwise key is added: the first 16 bytes of HMAC-SHA-256
// of the 7 bytes "PTKName" under the key material. 0 on success.
int DerivePtkName(const uint8_t* key, size_t keyLength, uint8_t out[16]);

// ---- MD5 --------------------------------------------------------------------------------------

struct Md5Context {
  uint32_t State[4];
  uint64_t BitCount;
  uint8_t Buffer[64];
};

// The four start words; the caller initialises a context with them and a zero count.
constexpr uint32_t kMd5StartWords[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

void Md5Update(Md5Context* ctx, const uint8_t* bytes, size_t length);
// Writes the digest and wipes the context.
void Md5Final(uint8_t out[16], Md5Context* ctx);

// ---- CRC-32 -----------------------------------------------------------------------------------

// The table of the reflected CRC-32 of IEEE 802.3.
void Crc32BuildTable(uint32_t table[256]);
// crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8) per byte; no inversion before or after.
uint32_t Crc32Update(const uint32_t table[256], uint32_t crc, const uint8_t* bytes, size_t length);

// ---- RC4 and the cache of key schedules -------------------------------------------------------

constexpr size_t kRc4MaxKey = 16;

// One key schedule; the RC4 seed is the vector followed by the key (as WEP lays it out).
struct Rc4State {
  uint8_t I;
  uint8_t J;
  uint8_t KeyLength;
  uint8_t Vector[3];
  uint8_t Key[kRc4MaxKey];
  uint8_t Perm[256];
  uint8_t Reserved[2];
};
static_assert(sizeof(Rc4State) == 280);
static_assert(offsetof(Rc4State, Vector) == 3 && offsetof(Rc4State, Key) == 6 && offsetof(Rc4State, Perm) == 22);

// Runs the key schedule over vector + key (a key longer than 16 bytes is cut to 16).
void Rc4Setup(Rc4State* state, size_t keyLength, const uint8_t* key, const uint8_t vector[3]);
uint8_t Rc4NextByte(Rc4State* state);

// The cache lives in one block of caller memory:
//   0     header: the recently-used list head (link), bucket array offset (u32), bucket
//         count (u16), entry count (u16)
//   16    the CRC-32 table (256 u32)
//   1040  the entries, 296 bytes each: bucket-chain link, recently-used link, Rc4State
//   ...   the bucket array: one list head (link) per bucket
// A link is two u32 offsets into the block (next, previous), so the layout is the same on
// every host. A block of S bytes holds (S - 1040) / 328 entries and four buckets per entry.
constexpr size_t kRc4CacheHeaderSize = 16;
constexpr size_t kRc4CacheTableOffset = 16;
constexpr size_t kRc4CacheEntriesOffset = 1040;
constexpr size_t kRc4CacheEntrySize = 296;
constexpr size_t kRc4CacheLinkSize = 8;
constexpr size_t kRc4CacheBucketsPerEntry = 4;
// The block the card gives its cache.
constexpr size_t kRc4CacheCardBytes = 4000;

// Lays the cache out in memory (4-byte aligned); answers the number of entries (0 when
// size holds none or memory is not aligned).
uint8_t Rc4CacheInit(void* memory, size_t size);
// The bucket of a (key, vector) pair in a cache of bucketCount buckets.
uint16_t Rc4CacheBucket(size_t keyLength, const uint8_t* key, const uint8_t vector[3], uint16_t bucketCount);
// Copies the schedule of (key, vector) to *out: 1 when it was cached, 0 when it was computed
// (into the least recently used entry). The copy is what the caller runs.
int Rc4CacheLookup(void* cache, size_t keyLength, const uint8_t* key, const uint8_t vector[3], Rc4State* out);
// The cache's CRC-32 table.
const uint32_t* Rc4CacheCrcTable(const void* cache);

// Deciphers the data of in (length bytes, or the first length - 4 with a check value) to out
// with the schedule of (key, vector) and runs the CRC from *crc over the deciphered data,
// storing it back. With a check value (the last four bytes of in, enciphered) *crc becomes
// the complement and the answer is 1 when the deciphered check value equals it (least
// significant byte first); without one the answer is 1. The answer is 0 for a key of 0 or
// more than 16 bytes and when a check value does not fit in length.
int WepStyleDecrypt(void* cache, size_t keyLength, const uint8_t* key, const uint8_t vector[3], size_t length,
                    const uint8_t* in, uint8_t* out, uint32_t* crc, bool checkValuePresent);
