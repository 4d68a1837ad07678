// The driver's check of a firmware image before it downloads anything: the built-in image and
// the generator's broken ones, and images cut or changed by hand.
#include <gtest/gtest.h>

#include <vector>

#include "plat/byteorder.h"
#include "plat/gcc_false_positive.h"
#include "plat/radiofw.h"
#include "talvex/firmware_image.h"

namespace {

using plat::radiofw::BuildImage;
using plat::radiofw::ImageKind;

TEST(FirmwareImage, TheBuiltInImageHasItsSixRecords) {
  const std::vector<uint8_t> image = BuildImage(ImageKind::Builtin);
  ASSERT_EQ(image.size(), FW_IMAGE_SIZE);
  std::vector<FwRecordView> records;
  ASSERT_EQ(FwCheckImage(image.data(), image.size(), &records), FwImageError::None);
  // Each offset is the one before plus the 8-byte record header and the data: 0 + 8 + 228 = 236,
  // then 236 + 8 + 65536 = 65780. Only the first record has bit 31 set in its control word.
  const struct {
    size_t offset;
    uint32_t control;
    uint32_t length;
  } expected[] = {{0, 0x80002000, 228},    {236, 0x2000, 65536},  {65780, 0x2000, 65536},
                  {131324, 0x2000, 54544}, {185876, 0x2000, 140}, {186024, 0x2000, 62764}};
  ASSERT_EQ(records.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].offset, expected[i].offset);
    EXPECT_EQ(records[i].control, expected[i].control);
    EXPECT_EQ(records[i].length, expected[i].length);
  }
  // The last record's load header names the entry point.
  EXPECT_EQ(plat::LoadLe32(records[5].data + 8), 0x8000u);
}

// What the driver can judge by itself; the card refuses the rest of the broken images.
TEST(FirmwareImage, GeneratedImages) {
  // Truncated answers LoadHeaderLength, not RecordDataCut: the record lengths still fit the bytes
  // there, but a load header disagrees with its record. The kinds expected to give None have
  // records that tile the image, and a record without data is allowed.
  const struct {
    ImageKind kind;
    FwImageError error;
  } cases[] = {
      {ImageKind::Truncated, FwImageError::LoadHeaderLength}, {ImageKind::EmptyRecord, FwImageError::None},
      {ImageKind::ResetInMiddle, FwImageError::None},         {ImageKind::ControlZero, FwImageError::None},
      {ImageKind::FourBytes, FwImageError::TooShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    const std::vector<uint8_t> image = BuildImage(c.kind);
    // No vector is passed, so this also covers a check that only wants the verdict.
    EXPECT_EQ(FwCheckImage(image.data(), image.size()), c.error);
  }
}

TEST(FirmwareImage, ImagesChangedByHand) {
  const std::vector<uint8_t> good = BuildImage(ImageKind::Builtin);
  // Each case changes a copy of the good image in one place, so that the named error is the first
  // one the check can meet.
  const struct {
    const char* what;
    std::vector<uint8_t> image;
    FwImageError error;
  } cases[] = {
      {"empty", {}, FwImageError::TooShort},
      {"cut inside the last record's data", std::vector<uint8_t>(good.begin(), good.end() - 1),
       FwImageError::RecordDataCut},
      {"three bytes after the last record",
       [&] {
         auto v = good;
         // Three bytes cannot hold the 8-byte record header.
         v.insert(v.end(), {1, 2, 3});
         return v;
       }(),
       FwImageError::RecordHeaderCut},
      {"unknown control bits",
       [&] {
         auto v = good;
         // 236 is where the second record starts. The value keeps the 0x2000 of the good control
         // word and adds bit 24, the lowest of the forbidden ones.
         plat::StoreLe32(v.data() + 236, 0x01002000);
         return v;
       }(),
       FwImageError::ControlBits},
      {"a record length past the end",
       [&] {
         auto v = good;
         // Byte 4 is the length of the first record; the value is far beyond the bytes left.
         plat::StoreLe32(v.data() + 4, 0xFFFFFFF0u);
         return v;
       }(),
       FwImageError::RecordDataCut},
      {"a record after the stub shorter than a load header",
       [&] {
         // The first 236 bytes are the whole stub, 8 of header and 228 of data, so the new record
         // starts on a record boundary.
         std::vector<uint8_t> v(good.begin(), good.begin() + 236);
         // Little-endian control 0x2000, length 4 and four data bytes. The record fits the image
         // exactly, so only the load header check can refuse it.
         const uint8_t tiny[] = {0, 0x20, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4};
         KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
         v.insert(v.end(), std::begin(tiny), std::end(tiny));
         KV_GCC_FALSE_POSITIVE_END
         return v;
       }(),
       FwImageError::LoadHeaderLength},
      {"the stub alone", std::vector<uint8_t>(good.begin(), good.begin() + 236), FwImageError::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FwCheckImage(c.image.data(), c.image.size()), c.error);
  }
  EXPECT_STREQ(FwImageErrorText(FwImageError::TooShort), "image of 4 bytes or fewer");
}

}  // namespace
