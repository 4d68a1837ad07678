// Management messages as the driver writes and reads them: the 12-byte header (version,
// operation, big-endian device OID, the sequence tag in the two bytes the radio repeats,
// big-endian data length) and the data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plat/ndis_status.h"
#include "plat/radio_hostif.h"

// Writes the header and copies n data bytes (none when data is null: they stay zero) into
// out, which has room for sizeof(MgmtHeader) + n bytes; answers the message length.
size_t MgmtBuildMessage(uint8_t operation, uint32_t oid, uint16_t tag, const void* data, uint32_t n, uint8_t* out);

// A received message as the reply dispatch sees it.
struct MgmtReply {
  NDIS_STATUS Status;  // success, NDIS_STATUS_FAILURE (bad version, an error reply or a cut
                       // message) or NDIS_STATUS_BUFFER_OVERFLOW (data past the capacity)
  uint8_t Operation;
  bool Trap;
  uint32_t Oid;
  uint16_t Tag;
  uint32_t Length;      // as the header says
  const uint8_t* Data;  // inside the message; null when there is none or it is not taken
};

// Reads a message of `size` bytes from the ring: data longer than `capacity` is not taken;
// a length beyond the bytes received is a cut message.
MgmtReply MgmtParseMessage(const uint8_t* message, size_t size, uint32_t capacity);
