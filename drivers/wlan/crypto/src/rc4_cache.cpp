// The cache of RC4 key schedules in one block of caller memory (layout in crypto.h). Lists
// are circular and doubly linked; a link holds the offsets of the next and previous links.
#include <cstdint>
#include <cstring>

#include "kvcrypto/wipe.h"
#include "talvex/crypto.h"

namespace {

// Keeps RC4 key schedules in a block of caller memory and deciphers with them. Each entry sits on
// the recently-used list and, once filled, on the chain of the bucket its key and vector hash to.
// Rc4CacheInit must run before a lookup; a hit moves the entry to the list's tail, a miss refills
// the one at its front. Nothing here takes a lock, so callers sharing a block must serialise.
constexpr size_t kEntryChain = 0;   // the entry's bucket-chain link
constexpr size_t kEntryRecent = 8;  // its recently-used link
constexpr size_t kEntryState = 16;  // its Rc4State
constexpr size_t kRecentHead = 0;   // the header's recently-used list head
constexpr size_t kBucketsOffsetField = 8;
constexpr size_t kBucketCountField = 12;
constexpr size_t kEntryCountField = 14;

static_assert(kEntryState + sizeof(Rc4State) == kRc4CacheEntrySize);
static_assert(kRc4CacheTableOffset + 256 * 4 == kRc4CacheEntriesOffset);
static_assert(kRc4CacheEntrySize + kRc4CacheBucketsPerEntry * kRc4CacheLinkSize == 328);

// Accesses the block by offset. It neither owns the memory nor checks bounds.
class Block {
 public:
  explicit Block(void* p) : p_(static_cast<uint8_t*>(p)) {}

  uint32_t u32(size_t at) const {
    uint32_t v;
    std::memcpy(&v, p_ + at, 4);
    return v;
  }
  void setU32(size_t at, uint32_t v) { std::memcpy(p_ + at, &v, 4); }
  uint16_t u16(size_t at) const {
    uint16_t v;
    std::memcpy(&v, p_ + at, 2);
    return v;
  }
  void setU16(size_t at, uint16_t v) { std::memcpy(p_ + at, &v, 2); }

  uint32_t next(size_t link) const { return u32(link); }
  uint32_t prev(size_t link) const { return u32(link + 4); }
  void setNext(size_t link, size_t v) { setU32(link, uint32_t(v)); }
  void setPrev(size_t link, size_t v) { setU32(link + 4, uint32_t(v)); }

  // An empty list is a head linked to itself, so inserting and unlinking need no special case.
  void makeEmpty(size_t head) {
    setNext(head, head);
    setPrev(head, head);
  }
  void insertAfter(size_t at, size_t link) {
    const size_t after = next(at);
    setNext(link, after);
    setPrev(link, at);
    setPrev(after, link);
    setNext(at, link);
  }
  void insertBefore(size_t at, size_t link) { insertAfter(prev(at), link); }
  void unlink(size_t link) {
    const size_t n = next(link), p = prev(link);
    setNext(p, n);
    setPrev(n, p);
    // A zero next offset marks a link as being on no list; Rc4CacheLookup relies on this.
    setNext(link, 0);
    setPrev(link, 0);
  }

  Rc4State* state(size_t entry) { return reinterpret_cast<Rc4State*>(p_ + entry + kEntryState); }
  size_t bucketHead(uint16_t bucket) const { return u32(kBucketsOffsetField) + size_t(bucket) * kRc4CacheLinkSize; }

 private:
  uint8_t* p_;
};

bool sameKey(const Rc4State& s, size_t keyLength, const uint8_t* key, const uint8_t vector[3]) {
  return s.KeyLength == keyLength && std::memcmp(s.Vector, vector, 3) == 0 &&
         (keyLength == 0 || std::memcmp(s.Key, key, keyLength) == 0);
}

}  // namespace

uint8_t Rc4CacheInit(void* memory, size_t size) {
  // The CRC table inside is read as 32-bit words.
  if (!memory || size < kRc4CacheEntriesOffset || reinterpret_cast<uintptr_t>(memory) % alignof(uint32_t)) return 0;
  // The card's 4000 bytes give (4000 - 1040) / 328 = 9 entries and 36 buckets; the bucket array
  // starts at 3704 and ends at 3992.
  size_t n = (size - kRc4CacheEntriesOffset) / (kRc4CacheEntrySize + kRc4CacheBucketsPerEntry * kRc4CacheLinkSize);
  // The count is returned in one byte.
  if (n > 255) n = 255;
  Block b(memory);
  Crc32BuildTable(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + kRc4CacheTableOffset));
  b.makeEmpty(kRecentHead);
  const size_t buckets = kRc4CacheEntriesOffset + n * kRc4CacheEntrySize;
  for (size_t i = 0; i < n; ++i) {
    const size_t entry = kRc4CacheEntriesOffset + i * kRc4CacheEntrySize;
    std::memset(static_cast<uint8_t*>(memory) + entry, 0, kRc4CacheEntrySize);
    b.insertBefore(kRecentHead, entry + kEntryRecent);
  }
  b.setU32(kBucketsOffsetField, uint32_t(buckets));
  b.setU16(kBucketCountField, uint16_t(n * kRc4CacheBucketsPerEntry));
  b.setU16(kEntryCountField, uint16_t(n));
  for (size_t k = 0; k < n * kRc4CacheBucketsPerEntry; ++k) b.makeEmpty(buckets + k * kRc4CacheLinkSize);
  return uint8_t(n);
}

// Folds the key from its last byte into two alternating bytes, then adds the vector bytes. For key
// bytes 1 to 13 and vector 1, 2, 3 the fold gives 0x0E0F, the sum is 3605, and with 36 buckets the
// answer is 5.
uint16_t Rc4CacheBucket(size_t keyLength, const uint8_t* key, const uint8_t vector[3], uint16_t bucketCount) {
  uint8_t acc[2] = {0, 0};
  for (size_t t = 0; t < keyLength; ++t) acc[t % 2] ^= key[keyLength - 1 - t];
  uint16_t sum = uint16_t(acc[0] | acc[1] << 8);
  sum = uint16_t(sum + vector[2]);
  sum = uint16_t(sum + vector[1]);
  sum = uint16_t(sum + vector[0]);
  return bucketCount ? uint16_t(sum % bucketCount) : 0;
}

const uint32_t* Rc4CacheCrcTable(const void* cache) {
  return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(cache) + kRc4CacheTableOffset);
}

int Rc4CacheLookup(void* cache, size_t keyLength, const uint8_t* key, const uint8_t vector[3], Rc4State* out) {
  Block b(cache);
  const uint16_t buckets = b.u16(kBucketCountField);
  // Without a usable cache, or with a key too long to store, the schedule is computed straight
  // into out.
  if (keyLength > kRc4MaxKey || b.u16(kEntryCountField) == 0 || buckets == 0) {
    Rc4Setup(out, keyLength, key, vector);
    return 0;
  }
  const size_t head = b.bucketHead(Rc4CacheBucket(keyLength, key, vector, buckets));
  for (size_t link = b.next(head); link != head; link = b.next(link)) {
    const size_t entry = link - kEntryChain;
    if (!sameKey(*b.state(entry), keyLength, key, vector)) continue;
    // Reinserting before the head makes it the most recently used.
    b.unlink(entry + kEntryRecent);
    b.insertBefore(kRecentHead, entry + kEntryRecent);
    // Running RC4 alters the permutation, so the caller gets a copy and the cached schedule stays
    // at its start.
    std::memcpy(out, b.state(entry), sizeof *out);
    return 1;
  }
  // The least recently used entry takes the new schedule.
  const size_t entry = b.next(kRecentHead) - kEntryRecent;
  b.unlink(entry + kEntryRecent);
  // An entry that was never filled has a zero chain link and is on no bucket. A filled one must
  // leave its old chain before the insertion below overwrites its links.
  if (b.next(entry + kEntryChain) != 0) b.unlink(entry + kEntryChain);
  Rc4Setup(b.state(entry), keyLength, key, vector);
  b.insertBefore(kRecentHead, entry + kEntryRecent);
  b.insertAfter(head, entry + kEntryChain);
  std::memcpy(out, b.state(entry), sizeof *out);
  return 0;
}

int WepStyleDecrypt(void* cache, size_t keyLength, const uint8_t* key, const uint8_t vector[3], size_t length,
                    const uint8_t* in, uint8_t* out, uint32_t* crc, bool checkValuePresent) {
  if (!cache || !crc || keyLength == 0 || keyLength > kRc4MaxKey) return 0;
  if (checkValuePresent && length < 4) return 0;
  Rc4State s;
  Rc4CacheLookup(cache, keyLength, key, vector, &s);
  // The enciphered check value, when present, takes up the last 4 bytes.
  const size_t data = checkValuePresent ? length - 4 : length;
  // The check value continues the same keystream, so the data must be deciphered first and in
  // order. The output is written even if the check fails later.
  for (size_t k = 0; k < data; ++k) out[k] = in[k] ^ Rc4NextByte(&s);
  *crc = Crc32Update(Rc4CacheCrcTable(cache), *crc, out, data);
  int ok = 1;
  if (checkValuePresent) {
    *crc = ~*crc;
    for (size_t k = 0; k < 4; ++k)
      if (uint8_t(in[data + k] ^ Rc4NextByte(&s)) != uint8_t(*crc >> (8 * k))) ok = 0;
  }
  // The local schedule holds the key, so it is wiped; the cache keeps its own copy.
  kvcrypto::SecureWipe(&s, sizeof s);
  return ok;
}
