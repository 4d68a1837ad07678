// The PNG form of window pictures, written for speed: snapshots are taken often, of flat
// colours and text. Each row is filtered so that what repeats becomes runs of one byte (a row
// equal to the one above with the Up filter, else the Sub filter against the pixel to the
// left), and the filtered bytes are compressed as one deflate block with the fixed codes,
// where a run is a match at distance 1: no search, no tables built per picture.
#include <libdeflate.h>

#include <array>
#include <cstring>

#include "kvwin/driver.h"
#include "plat/gcc_false_positive.h"

namespace {

// The fixed literal/length codes of deflate, bit-reversed for an LSB-first bit stream, with
// their lengths; a match entry holds the length code, its extra bits and the 5-bit distance
// code 0 (distance 1), all in one.
struct Code {
  uint32_t bits;
  uint32_t count;
};

uint32_t Reverse(uint32_t code, uint32_t count) {
  uint32_t r = 0;
  for (uint32_t i = 0; i < count; ++i) r |= ((code >> i) & 1u) << (count - 1 - i);
  return r;
}

Code FixedCode(uint32_t symbol) {
  if (symbol < 144) return {Reverse(0x30 + symbol, 8), 8};
  if (symbol < 256) return {Reverse(0x190 + symbol - 144, 9), 9};
  if (symbol < 280) return {Reverse(symbol - 256, 7), 7};
  return {Reverse(0xC0 + symbol - 280, 8), 8};
}

struct Tables {
  std::array<Code, 256> literal;
  std::array<Code, 259> match;  // by length, 3 to 258
  Tables() {
    for (uint32_t b = 0; b < 256; ++b) literal[b] = FixedCode(b);
    // The first length of each length code, and its extra bits.
    static const uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (uint32_t len = 3; len <= 258; ++len) {
      int k = 28;
      while (kBase[k] > len) --k;
      Code c = FixedCode(257 + static_cast<uint32_t>(k));
      const uint32_t extra = len - kBase[k];
      // Distance code 0 is five zero bits after the length.
      match[len] = {c.bits | (extra << c.count), c.count + kExtra[k] + 5};
    }
  }
};

const Tables& FixedTables() {
  static const Tables t;
  return t;
}

class BitWriter {
 public:
  explicit BitWriter(unsigned char* out) : out_(out) {}
  void Put(uint32_t bits, uint32_t count) {
    buf_ |= static_cast<uint64_t>(bits) << n_;
    n_ += count;
    if (n_ >= 32) {
      const auto word = static_cast<uint32_t>(buf_);
      std::memcpy(out_, &word, 4);  // little-endian hosts only, as the platform is
      out_ += 4;
      buf_ >>= 32;
      n_ -= 32;
    }
  }
  unsigned char* Finish() {
    while (n_ > 0) {
      *out_++ = static_cast<unsigned char>(buf_);
      buf_ >>= 8;
      n_ = n_ > 8 ? n_ - 8 : 0;
    }
    return out_;
  }

 private:
  unsigned char* out_;
  uint64_t buf_ = 0;
  uint32_t n_ = 0;
};

// The length of the run of `b` starting at p (at most end - p).
size_t RunOf(const unsigned char* p, const unsigned char* end, unsigned char b) {
  const unsigned char* q = p;
  const uint64_t pattern = 0x0101010101010101ull * b;
  while (end - q >= 8) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    const uint64_t diff = v ^ pattern;
    if (diff) return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctzll(diff) / 8);
    q += 8;
  }
  while (q < end && *q == b) ++q;
  return static_cast<size_t>(q - p);
}

// A zlib stream of `data` (one final fixed-code block), appended to out.
void Deflate(const unsigned char* data, size_t size, std::vector<unsigned char>* out) {
  const Tables& t = FixedTables();
  const size_t start = out->size();
  // The worst case is a 9-bit literal for every byte.
  out->resize(start + 2 + size * 9 / 8 + 16 + 4);
  unsigned char* p = out->data() + start;
  *p++ = 0x78;  // deflate, 32-KB window
  *p++ = 0x01;  // fastest; (0x7801 % 31) == 0
  BitWriter w(p);
  w.Put(0x3, 3);  // the final block, fixed codes
  const unsigned char* end = data + size;
  for (const unsigned char* q = data; q < end;) {
    const unsigned char b = *q++;
    w.Put(t.literal[b].bits, t.literal[b].count);
    size_t run = RunOf(q, end, b);
    q += run;
    while (run >= 3) {
      const size_t take = run > 258 ? 258 : run;
      w.Put(t.match[take].bits, t.match[take].count);
      run -= take;
    }
    for (; run > 0; --run) w.Put(t.literal[b].bits, t.literal[b].count);
  }
  w.Put(0, 7);  // end of block (code 256: seven zero bits)
  p = w.Finish();
  const uint32_t adler = libdeflate_adler32(1, data, size);
  for (int i = 3; i >= 0; --i) *p++ = static_cast<unsigned char>(adler >> (8 * i));
  out->resize(static_cast<size_t>(p - out->data()));
}

void PutBe32(std::vector<unsigned char>* out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Appends a chunk whose data the caller has already appended after its 8-byte head at `at`.
void CloseChunk(std::vector<unsigned char>* out, size_t at) {
  const auto size = static_cast<uint32_t>(out->size() - at - 8);
  for (int i = 0; i < 4; ++i) (*out)[at + static_cast<size_t>(i)] = static_cast<unsigned char>(size >> (24 - 8 * i));
  PutBe32(out, libdeflate_crc32(0, out->data() + at + 4, size + 4));
}

size_t OpenChunk(std::vector<unsigned char>* out, const char type[4]) {
  const size_t at = out->size();
  out->insert(out->end(), 4, 0);
  out->insert(out->end(), type, type + 4);
  return at;
}

}  // namespace

namespace kvwin {

bool EncodePng(const uint32_t* pixels, int width, int height, int stride, std::vector<unsigned char>* out) {
  if (!pixels || !out || width <= 0 || height <= 0 || stride < width * 4) return false;
  // The filtered rows, kept per thread from one picture to the next: fresh large buffers
  // would cost a page fault per page every time.
  thread_local std::vector<unsigned char> filtered, previous, current;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  filtered.resize((rowBytes + 1) * static_cast<size_t>(height));
  previous.resize(rowBytes);
  current.resize(rowBytes);
  unsigned char* f = filtered.data();
  for (int y = 0; y < height; ++y) {
    const auto* px = reinterpret_cast<const uint32_t*>(reinterpret_cast<const unsigned char*>(pixels) +
                                                       static_cast<ptrdiff_t>(y) * stride);
    unsigned char* rgb = current.data();
    for (int x = 0; x < width; ++x) {
      rgb[3 * x] = static_cast<unsigned char>(px[x] >> 16);
      rgb[3 * x + 1] = static_cast<unsigned char>(px[x] >> 8);
      rgb[3 * x + 2] = static_cast<unsigned char>(px[x]);
    }
    if (y > 0 && std::memcmp(rgb, previous.data(), rowBytes) == 0) {
      *f++ = 2;  // Up: the row above again, all zeros
      std::memset(f, 0, rowBytes);
    } else {
      *f++ = 1;  // Sub: each byte less the same byte of the pixel to the left
      std::memcpy(f, rgb, 3);
      for (size_t i = 3; i < rowBytes; ++i) f[i] = static_cast<unsigned char>(rgb[i] - rgb[i - 3]);
    }
    f += rowBytes;
    current.swap(previous);
  }

  out->clear();
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  out->insert(out->end(), kSignature, kSignature + 8);
  KV_GCC_FALSE_POSITIVE_END
  size_t at = OpenChunk(out, "IHDR");
  PutBe32(out, static_cast<uint32_t>(width));
  PutBe32(out, static_cast<uint32_t>(height));
  const unsigned char rest[5] = {8, 2, 0, 0, 0};  // 8 bits, RGB, deflate, filters per row, no interlace
  out->insert(out->end(), rest, rest + 5);
  CloseChunk(out, at);
  at = OpenChunk(out, "IDAT");
  Deflate(filtered.data(), filtered.size(), out);
  CloseChunk(out, at);
  at = OpenChunk(out, "IEND");
  CloseChunk(out, at);
  return true;
}

}  // namespace kvwin
