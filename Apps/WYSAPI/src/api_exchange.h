// The common way an export calls the service: a request block (the WYS_ApiRequest header
// and its data) and an answer block (header and room for the answer's data), inside the
// exchange itself when small (most calls) and on the heap otherwise, one API transport, and reading the answer with every length it states checked against
// the block it lies in. Both blocks are wiped before they are freed (profiles, options and
// credentials carry secrets).
//
// Every helper returns a status: 0, WYSAPI_STATUS_INVALID_PARAMETER (a block larger than
// one request can carry), 0xC000009A (no memory), the transport's last error (the service's
// status, a shim code, 258, WYS_ERROR_EVENT), or WYS_STATUS_BUFFER_TOO_SMALL when a
// successful answer does not carry the bytes the export reads.
#pragma once

#include "plat/types.h"

namespace wysapi {

class ApiExchange {
 public:
  ApiExchange() = default;
  ~ApiExchange();
  ApiExchange(const ApiExchange&) = delete;
  ApiExchange& operator=(const ApiExchange&) = delete;

  // Allocates and fills both blocks: the request header {session, function, 0, 0,
  // dataLength} with zero data, the answer all zero but its data-length word (capacity).
  DWORD Prepare(DWORD session, DWORD function, DWORD dataLength, DWORD capacity);
  // The request's data area (dataLength bytes) and the answer's (capacity bytes).
  BYTE* RequestData();
  BYTE* AnswerDataArea();
  // Runs the API transport: 0 or its last error.
  DWORD Run();

  // The answer after Run: its data and the length of the data it carries (its data-length
  // word, at most the capacity), and the byte count the service reported.
  const BYTE* AnswerData() const;
  DWORD AnswerDataLength() const;
  DWORD ReportedBytes() const;
  DWORD Capacity() const { return capacity_; }

 private:
  // Blocks of up to kInlineBlock bytes live here, so the small calls take no heap memory.
  static constexpr DWORD kInlineBlock = 256;
  alignas(8) BYTE inlineRequest_[kInlineBlock];
  alignas(8) BYTE inlineAnswer_[kInlineBlock];
  BYTE* request_ = nullptr;
  BYTE* answer_ = nullptr;
  DWORD requestSize_ = 0;
  DWORD answerSize_ = 0;
  DWORD capacity_ = 0;
};

// A request with data and no answer.
DWORD ApiSend(DWORD session, DWORD function, const void* data, DWORD dataLength);

// A request with optional data whose answer carries `size` bytes that go to `out`
// (WYS_STATUS_BUFFER_TOO_SMALL when it carries fewer; `out` is written only on success).
// presetFirstWord (optional): the value of the answer's first data word before the call.
DWORD ApiFetch(DWORD session, DWORD function, const void* data, DWORD dataLength, void* out, DWORD size,
               const DWORD* presetFirstWord = nullptr);

// A request without data, answered with `capacity` bytes of room, of which the `size`
// bytes at byte `offset` go to `out` (WYS_STATUS_BUFFER_TOO_SMALL when the answer does not
// carry them).
DWORD ApiFetchBytes(DWORD session, DWORD function, DWORD capacity, DWORD offset, void* out, DWORD size);
// ApiFetchBytes of the little-endian u32 at `offset`.
DWORD ApiFetchWord(DWORD session, DWORD function, DWORD capacity, DWORD offset, DWORD* value);

// The two-call size protocol of the list exports (buffer or NULL, size in bytes):
// capacity := *size with a buffer, else 0 and *size := 0; the service's 0xC0000023 sets
// *size to the bytes needed; a success copies the answer's data into the buffer and, when
// reportLength, sets *size to its length; a success without a buffer is WYS_ERROR_EMPTY_LIST.
DWORD ApiList(DWORD session, DWORD function, void* buffer, DWORD* size, bool reportLength);

}  // namespace wysapi
