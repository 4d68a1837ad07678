// The tests' message-sink module WysTestSink: named by the service's registry value
// "MessageSink", it appends every message the service's worker threads take to a named
// mapping that the test reads (under a named mutex), in the order they were taken.
#pragma once

#include "plat/types.h"
#include "wys/service_codes.h"

inline constexpr const char16_t TSK_MODULE[] = u"WysTestSink.dll";
inline constexpr const char16_t TSK_MAPPING[] = u"WysTestSinkMessages";
inline constexpr const char16_t TSK_MUTEX[] = u"WysTestSinkLock";
inline constexpr DWORD TSK_CAPACITY = 512;

struct TskMessage {
  DWORD kind;
  DWORD code;
  DWORD length;
  BYTE data[WYS_MESSAGE_DATA_SIZE];
};

// count messages kept (at most TSK_CAPACITY); dropped ones past the capacity.
struct TskLog {
  DWORD count;
  DWORD dropped;
  TskMessage messages[TSK_CAPACITY];
};
