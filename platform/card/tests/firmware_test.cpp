// The firmware images: the built-in layout, the generated files, the broken images.
#include <gtest/gtest.h>

#include "fake_bus.h"
#include "plat/byteorder.h"
#include "plat/radiofw.h"

using plat::radiofw::BuildImage;
using plat::radiofw::ImageKind;

namespace {

struct Record {
  uint32_t offset, control, length;
};

// Walks the image by its own length words: 8 bytes of header, then the data. It stops when no
// whole header is left, so a 4-byte image gives an empty list.
std::vector<Record> recordsOf(const std::vector<uint8_t>& image) {
  std::vector<Record> out;
  uint32_t at = 0;
  while (at + 8 <= image.size()) {
    Record r{at, plat::LoadLe32(image.data() + at), plat::LoadLe32(image.data() + at + 4)};
    out.push_back(r);
    at += 8 + r.length;
  }
  return out;
}

TEST(FirmwareImage, BuiltInImageHasItsSixRecordsAndLoadHeaders) {
  auto image = BuildImage(ImageKind::Builtin);
  ASSERT_EQ(image.size(), 248796u);
  auto records = recordsOf(image);
  ASSERT_EQ(records.size(), 6u);
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    const auto& want = FW_BUILTIN_LAYOUT[r];
    EXPECT_EQ(records[r].offset, want.offset);
    EXPECT_EQ(records[r].control, want.control);
    EXPECT_EQ(records[r].length, want.length);
    const uint8_t* data = image.data() + want.offset + 8;
    uint32_t payload = 0;
    // Every record but the boot stub begins with a 12-byte load header of destination, payload
    // length and entry. A 54544-byte record therefore states 54532.
    if (r > 0) {
      EXPECT_EQ(plat::LoadLe32(data), want.destination);
      EXPECT_EQ(plat::LoadLe32(data + 4), want.length - 12);
      EXPECT_EQ(plat::LoadLe32(data + 8), want.entry);
      payload = 12;
    }
    // The pattern index counts from the start of the payload, not of the record.
    for (uint32_t i = 0; payload + i < want.length; ++i)
      ASSERT_EQ(data[payload + i], plat::radiofw::PatternByte(r, i)) << i;
  }
  // The published numbers of the load headers.
  EXPECT_EQ(FW_BUILTIN_LAYOUT[1].destination + 65524, FW_BUILTIN_LAYOUT[2].destination);
  EXPECT_EQ(FW_BUILTIN_LAYOUT[5].entry, 0x8000u);
}

// Checks each broken image where it departs from the built-in one, so that the card tests fail for
// the intended reason.
TEST(FirmwareImage, BrokenImagesDifferFromTheBuiltInOneAsNamed) {
  auto truncated = recordsOf(BuildImage(ImageKind::Truncated));
  EXPECT_EQ(truncated[3].length, 54544u - 500u);
  auto empty = recordsOf(BuildImage(ImageKind::EmptyRecord));
  // The empty record is an extra one at index 3, which makes seven of the usual six.
  ASSERT_EQ(empty.size(), 7u);
  EXPECT_EQ(empty[3].length, 0u);
  EXPECT_EQ(recordsOf(BuildImage(ImageKind::ResetInMiddle))[2].control, 0x80002000u);
  EXPECT_EQ(recordsOf(BuildImage(ImageKind::ControlZero))[0].control, 0u);
  EXPECT_EQ(BuildImage(ImageKind::FourBytes).size(), 4u);
}

// Guards against files that were not generated again after the builder changed.
TEST(FirmwareImage, GeneratedFilesHoldTheImages) {
  for (const auto& f : plat::radiofw::ImageFiles()) {
    SCOPED_TRACE(f.fileName);
    EXPECT_EQ(cardtest::ReadFile(std::string(KV_FIRMWARE_DIR) + "/" + f.fileName), BuildImage(f.kind));
  }
}

}  // namespace
