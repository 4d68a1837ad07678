/*
 * Walks a firmware image record by record and gives the first fault as an error code, which a
 * second function turns into text. Each step checks that the record fits in the bytes left before
 * its data is read, then moves on by header and data, so a good image ends exactly at its last
 * record.
 */
#include "talvex/firmware_image.h"

#include "plat/byteorder.h"

namespace {

constexpr uint32_t kControlOtherBits = ~(FW_CONTROL_POLLS | FW_CONTROL_RESET);

}  // namespace

FwImageError FwCheckImage(const uint8_t* image, size_t length, std::vector<FwRecordView>* records) {
  if (!image || length <= 4) return FwImageError::TooShort;
  std::vector<FwRecordView> found;
  size_t position = 0;
  while (position < length) {
    if (length - position < sizeof(FwImageRecord)) return FwImageError::RecordHeaderCut;
    FwRecordView r{position, plat::LoadLe32(image + position), plat::LoadLe32(image + position + 4),
                   image + position + sizeof(FwImageRecord)};
    // Compared by subtraction, which cannot go below zero after the header check, so a huge length
    // cannot wrap a sum.
    if (r.length > length - position - sizeof(FwImageRecord)) return FwImageError::RecordDataCut;
    if (r.control & kControlOtherBits) return FwImageError::ControlBits;
    // The first record is exempt, and so is a later one without data.
    if (!found.empty() && r.length != 0) {
      if (r.length < sizeof(FwLoadHeader)) return FwImageError::LoadHeaderLength;
      if (plat::LoadLe32(r.data + 4) != r.length - sizeof(FwLoadHeader)) return FwImageError::LoadHeaderLength;
    }
    found.push_back(r);
    position += sizeof(FwImageRecord) + r.length;
  }
  // Filled only on success; after an error the caller's vector is unchanged.
  if (records) *records = std::move(found);
  return FwImageError::None;
}

const char* FwImageErrorText(FwImageError error) {
  switch (error) {
    case FwImageError::None:
      return "image ok";
    case FwImageError::TooShort:
      return "image of 4 bytes or fewer";
    case FwImageError::RecordHeaderCut:
      return "image ends inside a record header";
    case FwImageError::RecordDataCut:
      return "record data runs past the end of the image";
    case FwImageError::ControlBits:
      return "record control word has unknown bits";
    case FwImageError::LoadHeaderLength:
      return "record does not match its load header";
  }
  return "image error";
}
