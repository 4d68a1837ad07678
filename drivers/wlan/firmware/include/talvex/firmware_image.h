// The radio's firmware image as the driver checks it before a download: FwImageRecords laid
// end to end (plat/radio_hostif.h), each with a control word, a length and its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plat/radio_hostif.h"

// One record as found in an image.
struct FwRecordView {
  size_t offset;  // of the record in the image
  uint32_t control;
  uint32_t length;
  const uint8_t* data;
};

enum class FwImageError {
  None,
  TooShort,          // 4 bytes or fewer
  RecordHeaderCut,   // the image ends inside a record's control and length
  RecordDataCut,     // a record's data runs past the end of the image
  ControlBits,       // bits 24-30 of a control word are set
  LoadHeaderLength,  // a record after the first is shorter than its load header, or its
                     // load header's length is not the rest of the record
};

// Checks the whole image: records that tile it exactly, control words with only the poll
// count and the reset bit, and every record after the first (the boot stub) with data
// starting with a load header whose length is the rest of its data. On success fills
// records (when given) in image order.
FwImageError FwCheckImage(const uint8_t* image, size_t length, std::vector<FwRecordView>* records = nullptr);

// A text naming the error, for the driver's log.
const char* FwImageErrorText(FwImageError error);
