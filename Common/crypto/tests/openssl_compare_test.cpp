// Randomised comparison with OpenSSL's libcrypto and zlib over many lengths, alignments
// and ways of splitting the input, on the accelerated and the portable path.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rc4.h>
#include <zlib.h>

#include <random>

#include "kvcrypto/crypto.h"
#include "test_util.h"

namespace {

using namespace kvcrypto;
using kvcrypto_test::ToHex;

// The generators have fixed seeds, so a failing case comes up again on the next run.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Lengths around every block and folding boundary, plus a few large ones.
std::vector<size_t> Lengths() {
  std::vector<size_t> v;
  for (size_t n = 0; n <= 300; ++n) v.push_back(n);
  // Mostly sizes at and beside powers of two. The largest, 100003, sets the size of the data
  // buffers in the tests that use this list.
  for (size_t n : {511u, 512u, 513u, 1023u, 1024u, 4095u, 4096u, 4097u, 65536u, 100003u}) {
    v.push_back(n);
  }
  return v;
}

// Reference digest in hex. OpenSSL reports the length itself, so one helper serves all three
// hashes.
std::string OpenSslDigest(const EVP_MD* md, const uint8_t* p, size_t n) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(p, n, out, &len, md, nullptr), 1);
  return ToHex(out, len);
}

// Hashes the input in random pieces to exercise the buffering between Update calls. The result
// must not depend on where the cuts fall.
template <class H>
std::string OursInPieces(const uint8_t* p, size_t n, std::mt19937& rng) {
  H h;
  size_t off = 0;
  while (off < n) {
    // A piece is 0 to 149 bytes long, so it may be empty, stay inside a 64-byte block or span more
    // than two. An empty piece just leads to another draw.
    const size_t take = std::min<size_t>(n - off, rng() % 150);
    h.Update(p + off, take);
    off += take;
  }
  uint8_t out[H::kDigestSize];
  h.Final(out);
  return ToHex(out, sizeof(out));
}

// The tests of this fixture are parameterised through BothPaths, so each body is written once and
// compares whichever path is set with the reference library.
class VsOpenSsl : public kvcrypto_test::BothPaths {};
KV_BOTH_PATHS(VsOpenSsl);

TEST_P(VsOpenSsl, DigestsOneShotAndInPieces) {
  std::mt19937 rng(1);
  // The 16 spare bytes leave room for the start offset, which is at most 15.
  const auto data = RandomBytes(rng, 100003 + 16);
  for (size_t n : Lengths()) {
    const uint8_t* p = data.data() + n % 16;  // varying alignment
    SCOPED_TRACE(n);
    uint8_t out[32];
    Sha1Digest(p, n, out);
    ASSERT_EQ(ToHex(out, 20), OpenSslDigest(EVP_sha1(), p, n));
    Sha256Digest(p, n, out);
    ASSERT_EQ(ToHex(out, 32), OpenSslDigest(EVP_sha256(), p, n));
    Md5Digest(p, n, out);
    ASSERT_EQ(ToHex(out, 16), OpenSslDigest(EVP_md5(), p, n));
    // Longer inputs are checked in one call only; the pieces stop at 4097 bytes.
    if (n <= 4097) {
      ASSERT_EQ(OursInPieces<Sha1>(p, n, rng), OpenSslDigest(EVP_sha1(), p, n));
      ASSERT_EQ(OursInPieces<Sha256>(p, n, rng), OpenSslDigest(EVP_sha256(), p, n));
      ASSERT_EQ(OursInPieces<Md5>(p, n, rng), OpenSslDigest(EVP_md5(), p, n));
    }
  }
}

// Key lengths 0 to 150 cover the empty key, the 64-byte block size and keys beyond it, which HMAC
// hashes before use.
TEST_P(VsOpenSsl, HmacAllKeyLengths) {
  std::mt19937 rng(2);
  for (size_t keyLen = 0; keyLen <= 150; ++keyLen) {
    const auto key = RandomBytes(rng, keyLen);
    const auto data = RandomBytes(rng, rng() % 300);
    SCOPED_TRACE(keyLen);
    // Sized for the longest digest, SHA-256's 32 bytes; the shorter ones use just the front of it.
    uint8_t ours[32], theirs[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    HmacSha1(key.data(), key.size(), data.data(), data.size(), ours);
    HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), theirs, &len);
    ASSERT_EQ(ToHex(ours, 20), ToHex(theirs, len));
    HmacSha256(key.data(), key.size(), data.data(), data.size(), ours);
    HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), theirs, &len);
    ASSERT_EQ(ToHex(ours, 32), ToHex(theirs, len));
    HmacMd5(key.data(), key.size(), data.data(), data.size(), ours);
    HMAC(EVP_md5(), key.data(), int(key.size()), data.data(), data.size(), theirs, &len);
    ASSERT_EQ(ToHex(ours, 16), ToHex(theirs, len));
  }
}

TEST_P(VsOpenSsl, Pbkdf2RandomInputs) {
  std::mt19937 rng(3);
  for (int i = 0; i < 40; ++i) {
    const auto pw = RandomBytes(rng, rng() % 100);  // crosses the 64-byte key limit
    const auto salt = RandomBytes(rng, rng() % 40);
    // Starts at 1 because Pbkdf2HmacSha1 treats 0 as 1, so a zero would not be a separate case.
    const uint32_t iterations = 1 + rng() % 300;
    // From 1 to 70 bytes, so the output can need up to four 20-byte blocks with the last one cut
    // short: 70 is three whole blocks and 10 bytes.
    const size_t outLen = 1 + rng() % 70;
    std::vector<uint8_t> ours(outLen), theirs(outLen);
    Pbkdf2HmacSha1(pw.data(), pw.size(), salt.data(), salt.size(), iterations, ours.data(), outLen);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(pw.data()), int(pw.size()),
                                     salt.data(), int(salt.size()), int(iterations), int(outLen),
                                     theirs.data()),
              1);
    ASSERT_EQ(ToHex(ours), ToHex(theirs)) << i;
  }
}

// Runs one complete encryption or decryption through OpenSSL as the reference. n must be a
// multiple of 16, because padding is off and the final call fails on a partial block. iv may be
// null for ECB.
std::vector<uint8_t> OpenSslAes(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key,
                                const uint8_t* iv, const uint8_t* in, size_t n) {
  std::vector<uint8_t> out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0, fin = 0;
  EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0), 1);
  // Padding is on by default. It has to be turned off after the cipher is set and before data goes
  // in, or encryption would add a block and decryption would try to strip one.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, in, int(n)), 1);
  EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + len, &fin), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(len + fin));
  return out;
}

TEST_P(VsOpenSsl, AesEcbAndCbcManyLengths) {
  std::mt19937 rng(4);
  // Zero to 40 blocks takes in the empty input, a single block and enough blocks to run through
  // both the bulk loops and the leftovers of code that handles several at a time.
  for (size_t blocks = 0; blocks <= 40; ++blocks) {
    const size_t n = blocks * 16;
    const auto key = RandomBytes(rng, 16);
    const auto iv = RandomBytes(rng, 16);
    const auto raw = RandomBytes(rng, n + 16);
    // Shifts the input through all 16 offsets as the block count grows; the 16 extra bytes in raw
    // make room for it.
    const uint8_t* in = raw.data() + blocks % 16;
    SCOPED_TRACE(n);
    Aes128 aes(key.data());
    std::vector<uint8_t> ours(n), back(n);

    aes.EncryptEcb(in, ours.data(), n);
    ASSERT_EQ(ours, OpenSslAes(EVP_aes_128_ecb(), true, key.data(), nullptr, in, n));
    // Decrypts the random input rather than the ciphertext just made. Any 16 bytes are a valid
    // block, so decryption is tested on its own and not as a round trip.
    aes.DecryptEcb(in, back.data(), n);
    ASSERT_EQ(back, OpenSslAes(EVP_aes_128_ecb(), false, key.data(), nullptr, in, n));

    aes.EncryptCbc(iv.data(), in, ours.data(), n);
    ASSERT_EQ(ours, OpenSslAes(EVP_aes_128_cbc(), true, key.data(), iv.data(), in, n));
    aes.DecryptCbc(iv.data(), in, back.data(), n);
    ASSERT_EQ(back, OpenSslAes(EVP_aes_128_cbc(), false, key.data(), iv.data(), in, n));

    // In place.
    std::vector<uint8_t> inplace(in, in + n);
    // CBC decryption needs each ciphertext block again to unmask the next one, so working in place
    // fails if a block is overwritten too early. The separate-buffer result serves as the expected
    // value.
    aes.DecryptCbc(iv.data(), inplace.data(), inplace.data(), n);
    ASSERT_EQ(inplace, back);
  }
}

TEST_P(VsOpenSsl, Rc4KeyLengthsAndChunks) {
  std::mt19937 rng(5);
  // Runs from a single byte up to 256, the longest key the schedule uses in full.
  for (size_t keyLen : {1u, 5u, 7u, 13u, 16u, 32u, 100u, 256u}) {
    const auto key = RandomBytes(rng, keyLen);
    const auto data = RandomBytes(rng, 1000);
    RC4_KEY theirsKey;
    RC4_set_key(&theirsKey, int(keyLen), key.data());
    std::vector<uint8_t> theirs(data.size());
    RC4(&theirsKey, data.size(), data.data(), theirs.data());

    Rc4 ours(key.data(), keyLen);
    std::vector<uint8_t> out(data.size());
    size_t off = 0;
    // The reference handles the data in one call while ours takes pieces of 0 to 63 bytes, so the
    // comparison fails if the stream position is not carried between calls.
    while (off < data.size()) {
      const size_t take = std::min<size_t>(data.size() - off, rng() % 64);
      ours.Process(data.data() + off, out.data() + off, take);
      off += take;
    }
    ASSERT_EQ(out, theirs) << keyLen;
  }
}

TEST_P(VsOpenSsl, Crc32MatchesZlib) {
  std::mt19937 rng(6);
  const auto data = RandomBytes(rng, 100003 + 16);
  for (size_t n : Lengths()) {
    for (size_t align : {0u, 1u, 3u, 8u, 15u}) {
      const uint8_t* p = data.data() + align;
      // zlib's crc32 and our Crc32 both handle the initial and final inversion themselves, so
      // their results compare directly.
      ASSERT_EQ(Crc32(p, n), uint32_t(crc32(0, p, uInt(n)))) << n << "@" << align;
    }
    // Chained pieces through the raw register.
    const size_t cut = n / 3;
    // The raw register has no such inversion: it starts as all ones and is inverted once at the
    // end, after both pieces. For n below 3 the first piece is empty and must leave the register
    // unchanged.
    uint32_t reg = Crc32Update(0xFFFFFFFFu, data.data(), cut);
    reg = Crc32Update(reg, data.data() + cut, n - cut);
    ASSERT_EQ(~reg, uint32_t(crc32(0, data.data(), uInt(n)))) << n;
  }
}

// Each form of CRC-32 this processor can run, against zlib and against the tables: the 512-bit
// folds, the 256-bit folds, the 128-bit folds and the tables, over every length up to past two
// 512-bit steps and a few large ones, at several alignments, in one piece and chained through
// the raw register (a form takes over from another at the cut). Each runs where it is
// available, whatever wider form the processor has, so all of them are checked (and measured)
// on a processor with AVX-512 too.
struct CrcForm {
  // Names the form in the skip message and also becomes the suffix of the test's name.
  const char* name;
  bool accelerate;
  // The width limit handed to SetVectorBits, which keeps wider forms from being picked.
  unsigned vectorBits;
  // Whether this processor can run the form; if not, the test is skipped, not failed.
  bool available;
  Crc32Form runs;  // the form a long input takes with these settings
};

class Crc32Forms : public ::testing::TestWithParam<CrcForm> {
 protected:
  // The settings outlast a test, so they are put back to full acceleration here. This also runs
  // when an assertion ends the body early, which code at the end of the body would not.
  void TearDown() override {
    SetAcceleration(true);
    SetVectorBits(512);
  }
};

TEST_P(Crc32Forms, MatchZlibAndTheTables) {
  const CrcForm form = GetParam();
  if (!form.available) GTEST_SKIP() << "this processor has no " << form.name << " form";
  SetAcceleration(form.accelerate);
  SetVectorBits(form.vectorBits);
  // Confirms that the settings really select the form under test. Without it, a fallback to
  // another form would still give the right checksums and the test would pass without checking
  // anything new.
  ASSERT_EQ(Crc32FormFor(70000), form.runs) << Crc32FormName(Crc32FormFor(70000));
  std::mt19937 rng(8);
  // The 64 spare bytes cover the largest start offset, 63.
  const auto data = RandomBytes(rng, 70000 + 64);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 4096u, 4097u, 65535u, 65536u, 65537u, 70000u}) lengths.push_back(n);
  for (size_t n : lengths) {
    for (size_t align : {0u, 1u, 7u, 16u, 32u, 63u}) {
      const uint8_t* p = data.data() + align;
      // Acceleration is off just for the table result and then restored, so the later calls, the
      // chained ones included, run with the settings of the form.
      SetAcceleration(false);
      const uint32_t tables = Crc32(p, n);
      SetAcceleration(form.accelerate);
      SetVectorBits(form.vectorBits);
      const uint32_t ours = Crc32(p, n);
      ASSERT_EQ(ours, uint32_t(crc32(0, p, uInt(n)))) << n << "@" << align;
      ASSERT_EQ(ours, tables) << n << "@" << align;
    }
    // The cut is always odd, so the second piece starts at an odd offset: n = 512 gives 102 * 2 +
    // 1 = 205 and leaves 307 bytes. Lengths 0 and 1 give a cut of 1 and are passed over, as
    // nothing would remain for a second piece.
    const size_t cut = n / 5 * 2 + 1;
    if (cut < n) {
      uint32_t reg = Crc32Update(0xFFFFFFFFu, data.data(), cut);
      reg = Crc32Update(reg, data.data() + cut, n - cut);
      ASSERT_EQ(~reg, uint32_t(crc32(0, data.data(), uInt(n)))) << n << " cut at " << cut;
    }
  }
}

// One entry for each form, with the widest first. Availability comes from the detected features,
// while the table form is marked available everywhere, so at least one entry runs on any machine.
INSTANTIATE_TEST_SUITE_P(Forms, Crc32Forms,
                         ::testing::Values(CrcForm{"Wide512", true, 512, DetectedCpuFeatures().vpclmul512,
                                                   Crc32Form::Vpclmul512},
                                           CrcForm{"Wide256", true, 256, DetectedCpuFeatures().vpclmul256,
                                                   Crc32Form::Vpclmul256},
                                           CrcForm{"Narrow", true, 128, DetectedCpuFeatures().pclmul,
                                                   Crc32Form::Clmul128},
                                           CrcForm{"Portable", false, 128, true, Crc32Form::Tables}),
                         [](const ::testing::TestParamInfo<CrcForm>& info) { return std::string(info.param.name); });

// The processor's 256-bit carry-less multiply is found where it has it: a CPU that reports
// VPCLMULQDQ and AVX2 (and a system that keeps their registers) runs the 256-bit form.
TEST(CpuFeatures, WideCarrylessMultiplyAsTheProcessorReportsIt) {
#if defined(__x86_64__) || defined(__i386__)
  // Asks the compiler's own CPU check, which gives the library's detection something independent
  // to be compared with.
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("vpclmulqdq"))
    GTEST_SKIP() << "this processor has no 256-bit carry-less multiply";
  EXPECT_TRUE(DetectedCpuFeatures().vpclmul256);
  EXPECT_TRUE(DetectedCpuFeatures().pclmul);
  // VPCLMULQDQ is already known to be present here, so AVX-512F alone decides whether the 512-bit
  // form is expected. The comparison works in both directions: reporting it without AVX-512F fails
  // too.
  EXPECT_EQ(DetectedCpuFeatures().vpclmul512, __builtin_cpu_supports("avx512f") != 0);
#else
  GTEST_SKIP() << "not an x86 processor";
#endif
}

// The accelerated and the portable form agree directly (they must, stored records
// written by one are read by the other on another machine).
TEST(Paths, AcceleratedEqualsPortable) {
  std::mt19937 rng(7);
  const auto data = RandomBytes(rng, 5000);
  const auto key = RandomBytes(rng, 16);
  uint8_t a[32], b[32];
  // 4992 is 312 * 16, the largest whole number of AES blocks within the 5000 bytes of data.
  std::vector<uint8_t> ea(4992), eb(4992);
  // The two start out different, so they can only match if the loop really stored results in them.
  uint32_t ca = 0, cb = 1;
  // The first pass fills a, ea and ca with acceleration on, the second b, eb and cb with it off.
  for (bool accel : {true, false}) {
    SetAcceleration(accel);
    uint8_t* out = accel ? a : b;
    Sha256Digest(data.data(), data.size(), out);
    // Built inside the loop, after the switch, so the key setup runs under the same setting as the
    // encryption.
    Aes128 aes(key.data());
    aes.EncryptEcb(data.data(), (accel ? ea : eb).data(), 4992);
    (accel ? ca : cb) = Crc32(data.data(), data.size());
  }
  // Restores the shared setting for the tests that follow, before the results are compared.
  SetAcceleration(true);
  EXPECT_EQ(ToHex(a, 32), ToHex(b, 32));
  EXPECT_EQ(ea, eb);
  EXPECT_EQ(ca, cb);
}

}  // namespace
