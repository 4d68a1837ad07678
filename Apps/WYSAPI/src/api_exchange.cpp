/*
 * Builds one service call as a pair of blocks, runs it and reads the answer only within the room
 * that was offered. The helpers follow one path: Prepare, copy in request data if there is any,
 * Run, then read. Prepare must succeed before Run or an accessor is used, because the block
 * pointers are null until then. The exchange is a local of each helper, so its destructor wipes
 * and releases both blocks on early failures too.
 */
#include "api_exchange.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string.h>

#include "devshim/shim_records.h"
#include "plat/byteorder.h"
#include "plat/errors.h"
#include "transport.h"
#include "wys/api_request.h"
#include "wysapi/wysapi.h"

namespace wysapi {
namespace {

// The most data one request or answer can carry: one shim transfer less the header.
constexpr DWORD kMaxData = SHIM_MAX_TRANSFER - WYS_API_REQUEST_OVERHEAD;

// A zero-filled block of `size` bytes: `room` (roomSize bytes) when it fits, else the heap.
BYTE* NewBlock(DWORD size, BYTE* room, DWORD roomSize) {
  if (size <= roomSize) {
    std::memset(room, 0, size);
    return room;
  }
  return new (std::nothrow) BYTE[size]();
}

// The pointer itself tells where the block lives: one that equals room is only wiped, any other
// came from the heap. explicit_bzero is used because a plain memset just before delete may be
// optimized away.
void FreeBlock(BYTE* block, DWORD size, const BYTE* room) {
  if (!block) return;
  explicit_bzero(block, size);
  if (block != room) delete[] block;
}

}  // namespace

ApiExchange::~ApiExchange() {
  FreeBlock(request_, requestSize_, inlineRequest_);
  FreeBlock(answer_, answerSize_, inlineAnswer_);
}

DWORD ApiExchange::Prepare(DWORD session, DWORD function, DWORD dataLength, DWORD capacity) {
  // Checked before the header size is added, since a length near 0xFFFFFFFF would wrap to a tiny
  // block in the sums below.
  if (dataLength > kMaxData || capacity > kMaxData) return WYSAPI_STATUS_INVALID_PARAMETER;
  requestSize_ = dataLength + WYS_API_REQUEST_OVERHEAD;
  answerSize_ = capacity + WYS_API_REQUEST_OVERHEAD;
  request_ = NewBlock(requestSize_, inlineRequest_, kInlineBlock);
  answer_ = NewBlock(answerSize_, inlineAnswer_, kInlineBlock);
  // One block may exist while the other failed; the destructor skips the null one and releases the
  // other.
  if (!request_ || !answer_) return WYS_STATUS_NO_RESOURCES;
  capacity_ = capacity;
  plat::StoreLe32(request_ + WYS_API_SESSION_OFFSET, session);
  plat::StoreLe32(request_ + WYS_API_FUNCTION_OFFSET, function);
  plat::StoreLe32(request_ + WYS_API_DATA_LENGTH_OFFSET, dataLength);
  plat::StoreLe32(answer_ + WYS_API_DATA_LENGTH_OFFSET, capacity);
  return 0;
}

BYTE* ApiExchange::RequestData() { return request_ + WYS_API_DATA_OFFSET; }

BYTE* ApiExchange::AnswerDataArea() { return answer_ + WYS_API_DATA_OFFSET; }

DWORD ApiExchange::Run() { return ApiTransport(request_, answer_) ? 0 : GetLastError(); }

const BYTE* ApiExchange::AnswerData() const { return answer_ + WYS_API_DATA_OFFSET; }

DWORD ApiExchange::AnswerDataLength() const {
  // The stated length is cut to the room offered: with a capacity of 16, a length word of 500
  // yields 16, so copies stay inside the block.
  return std::min(plat::LoadLe32(answer_ + WYS_API_DATA_LENGTH_OFFSET), capacity_);
}

// Not limited by the capacity, so it serves as a number to report and must not be used as a copy
// length.
DWORD ApiExchange::ReportedBytes() const { return plat::LoadLe32(answer_ + WYS_API_TOTAL_LENGTH_OFFSET); }

DWORD ApiSend(DWORD session, DWORD function, const void* data, DWORD dataLength) {
  ApiExchange x;
  if (DWORD status = x.Prepare(session, function, dataLength, 0)) return status;
  // With a length of 0, data may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (dataLength) std::memcpy(x.RequestData(), data, dataLength);
  return x.Run();
}

DWORD ApiFetch(DWORD session, DWORD function, const void* data, DWORD dataLength, void* out, DWORD size,
               const DWORD* presetFirstWord) {
  ApiExchange x;
  if (DWORD status = x.Prepare(session, function, dataLength, size)) return status;
  if (dataLength) std::memcpy(x.RequestData(), data, dataLength);
  // Must come after Prepare, which zeroes the area, and before Run. The size test keeps the word
  // inside the answer block.
  if (presetFirstWord && size >= 4) plat::StoreLe32(x.AnswerDataArea(), *presetFirstWord);
  if (DWORD status = x.Run()) return status;
  if (x.AnswerDataLength() < size) return WYS_STATUS_BUFFER_TOO_SMALL;
  std::memcpy(out, x.AnswerData(), size);
  return 0;
}

DWORD ApiFetchBytes(DWORD session, DWORD function, DWORD capacity, DWORD offset, void* out, DWORD size) {
  ApiExchange x;
  if (DWORD status = x.Prepare(session, function, 0, capacity)) return status;
  if (DWORD status = x.Run()) return status;
  const DWORD carried = x.AnswerDataLength();
  // Testing carried < size first keeps the subtraction from wrapping, and offset + size is never
  // formed, as it could overflow. With 10 bytes carried and a size of 4, offset 6 passes and 7 is
  // refused.
  if (carried < size || offset > carried - size) return WYS_STATUS_BUFFER_TOO_SMALL;
  std::memcpy(out, x.AnswerData() + offset, size);
  return 0;
}

DWORD ApiFetchWord(DWORD session, DWORD function, DWORD capacity, DWORD offset, DWORD* value) {
  BYTE word[4];
  if (DWORD status = ApiFetchBytes(session, function, capacity, offset, word, sizeof word)) return status;
  *value = plat::LoadLe32(word);
  return 0;
}

DWORD ApiList(DWORD session, DWORD function, void* buffer, DWORD* size, bool reportLength) {
  DWORD capacity = 0;
  if (buffer) {
    // A buffer larger than one answer can carry is offered only that much.
    capacity = std::min(*size, kMaxData);
  } else {
    *size = 0;
  }
  ApiExchange x;
  if (DWORD status = x.Prepare(session, function, 0, capacity)) return status;
  if (DWORD status = x.Run()) {
    if (status == WYS_STATUS_BUFFER_TOO_SMALL) {
      // The reported count includes the header, which the caller's buffer does not hold. A header
      // plus 424 bytes gives 424; a count no larger than the header gives 0 instead of wrapping.
      const DWORD total = x.ReportedBytes();
      *size = total > WYS_API_REQUEST_OVERHEAD ? total - WYS_API_REQUEST_OVERHEAD : 0;
    }
    return status;
  }
  if (!buffer) return WYS_ERROR_EMPTY_LIST;
  const DWORD length = x.AnswerDataLength();
  // The length is at most capacity, which is at most the caller's *size, so the copy fits the
  // buffer.
  std::memcpy(buffer, x.AnswerData(), length);
  if (reportLength) *size = length;
  return 0;
}

}  // namespace wysapi
