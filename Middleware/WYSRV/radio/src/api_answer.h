// Reading requests and writing answers of the API slots: the WYS_ApiRequest header words,
// the completion words, and the checks that keep every access inside the request's buffer.
#pragma once

#include "plat/byteorder.h"
#include "plat/types.h"
#include "wys/radio_ops.h"
#include "wys/service_codes.h"

namespace wys::radio {


inline void Complete(RadioRequest* request, DWORD status, DWORD information) {
  request->status = status;
  request->information = information;
}
inline void CompleteInputInvalid(RadioRequest* r) { Complete(r, WYS_STATUS_INVALID_INPUT, 0); }
inline void CompleteBufferTooShort(RadioRequest* r, DWORD needed) {
  Complete(r, WYS_STATUS_BUFFER_TOO_SMALL, needed);
}
inline void CompleteNotSupported(RadioRequest* r) { Complete(r, WYS_STATUS_NOT_SUPPORTED, 0); }

// TRUE when the request has a buffer; otherwise completes "Input Buffer Invalid".
inline bool HasBuffer(RadioRequest* request) {
  if (request->buffer && request->bufferSize >= WYS_API_DATA_OFFSET) return true;
  CompleteInputInvalid(request);
  return false;
}

// Writes the answer header of `dataSize` data bytes. Completes "Output Buffer Too Short"
// with the total when the caller's capacity is smaller, and "Input Buffer Invalid" when the
// buffer itself cannot hold the answer. TRUE when the header is written.
inline bool BeginAnswer(RadioRequest* request, DWORD outputSize, DWORD dataSize, DWORD function) {
  if (!HasBuffer(request)) return false;
  const DWORD total = WYS_API_REQUEST_OVERHEAD + dataSize;
  if (outputSize < total) {
    CompleteBufferTooShort(request, total);
    return false;
  }
  if (request->bufferSize < total) {
    CompleteInputInvalid(request);
    return false;
  }
  plat::StoreLe32(request->buffer + WYS_API_TOTAL_LENGTH_OFFSET, total);
  plat::StoreLe32(request->buffer + WYS_API_DATA_LENGTH_OFFSET, dataSize);
  plat::StoreLe32(request->buffer + WYS_API_FUNCTION_OFFSET, function);
  return true;
}

// The request's data and its length word, checked against what the caller sent and the
// buffer. NULL (and "Input Buffer Invalid") when the length word points outside them or is
// below `minimum`.
inline BYTE* RequestData(RadioRequest* request, DWORD minimum, DWORD* length) {
  if (!HasBuffer(request)) return nullptr;
  const DWORD sent = request->inputLength < request->bufferSize ? request->inputLength : request->bufferSize;
  if (sent < WYS_API_DATA_OFFSET) {
    CompleteInputInvalid(request);
    return nullptr;
  }
  const DWORD n = plat::LoadLe32(request->buffer + WYS_API_DATA_LENGTH_OFFSET);
  if (n < minimum || n > sent - WYS_API_DATA_OFFSET) {
    CompleteInputInvalid(request);
    return nullptr;
  }
  *length = n;
  return request->buffer + WYS_API_DATA_OFFSET;
}

// Records an adapter request's outcome in the request as the request engine does: its
// status, and the bytes written or read (or needed, for a buffer too short).
inline void CompleteFromAdapter(RadioRequest* request, DWORD status, DWORD done) {
  Complete(request, status, done);
}

}  // namespace wys::radio
