// The firmware images: records laid end to end, each {control, length, data}.
#include "plat/radiofw.h"

#include "plat/byteorder.h"

namespace plat::radiofw {
namespace {

// Builds a firmware image in memory, either the built-in one or a variant with one deviation.
// BuildImage walks the layout table, has recordData fill each record, applies the deviation its
// kind asks for, and appends the result here with a little-endian header.
void appendRecord(std::vector<uint8_t>* image, uint32_t control, const std::vector<uint8_t>& data) {
  size_t at = image->size();
  image->resize(at + 8 + data.size());
  StoreLe32(image->data() + at, control);
  StoreLe32(image->data() + at + 4, uint32_t(data.size()));
  std::copy(data.begin(), data.end(), image->begin() + at + 8);
}

// The data of record r of the built-in image, cut to keep bytes (all when keep is 0).
std::vector<uint8_t> recordData(int r) {
  const FwRecordLayout& l = FW_BUILTIN_LAYOUT[r];
  std::vector<uint8_t> data(l.length);
  uint32_t payloadAt = 0;
  if (r > 0) {
    StoreLe32(data.data(), l.destination);
    // The length sent excludes the load header, so l.length must be at least its size or the
    // subtraction wraps.
    StoreLe32(data.data() + 4, l.length - uint32_t(sizeof(FwLoadHeader)));
    StoreLe32(data.data() + 8, l.entry);
    payloadAt = sizeof(FwLoadHeader);
  }
  // The pattern index restarts at 0 behind the header.
  for (uint32_t i = 0; payloadAt + i < l.length; ++i) data[payloadAt + i] = PatternByte(r, i);
  return data;
}

}  // namespace

const std::vector<ImageFile>& ImageFiles() {
  static const std::vector<ImageFile> files = {
      {ImageKind::Builtin, "radiofw.bin"},
      {ImageKind::Truncated, "radiofw-truncated.bin"},
      {ImageKind::EmptyRecord, "radiofw-empty-record.bin"},
      {ImageKind::ResetInMiddle, "radiofw-reset-in-middle.bin"},
      {ImageKind::ControlZero, "radiofw-control-zero.bin"},
      {ImageKind::FourBytes, "radiofw-4-bytes.bin"},
  };
  return files;
}

std::vector<uint8_t> BuildImage(ImageKind kind) {
  std::vector<uint8_t> image;
  image.reserve(FW_IMAGE_SIZE + 8);
  for (int r = 0; r < FW_RECORD_COUNT; ++r) {
    uint32_t control = FW_BUILTIN_LAYOUT[r].control;
    std::vector<uint8_t> data = recordData(r);
    // Cutting before the append keeps the stored length equal to the shortened data, so record 4
    // would still follow directly.
    if (kind == ImageKind::Truncated && r == 3) data.resize(data.size() - 500);
    if (kind == ImageKind::ResetInMiddle && r == 2) control |= FW_CONTROL_RESET;
    if (kind == ImageKind::ControlZero && r == 0) control = 0;
    appendRecord(&image, control, data);
    // A bare 8-byte header with length 0, which the extra reserve covers.
    if (kind == ImageKind::EmptyRecord && r == 2) appendRecord(&image, 0x00002000, {});
  }
  // Leaves only record 0's control word, without its length.
  if (kind == ImageKind::FourBytes) image.resize(4);
  return image;
}

}  // namespace plat::radiofw
