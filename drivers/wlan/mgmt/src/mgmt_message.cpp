/*
 * Packs and unpacks management messages: a 12-byte header, whose object identifier and length are
 * big-endian but whose tag is little-endian, followed by the data.
 */
#include "talvex/mgmt_message.h"

#include <cstring>

#include "plat/byteorder.h"

size_t MgmtBuildMessage(uint8_t operation, uint32_t oid, uint16_t tag, const void* data, uint32_t n, uint8_t* out) {
  std::memset(out, 0, sizeof(MgmtHeader) + n);
  out[0] = MGMT_VERSION;
  out[1] = operation;
  plat::StoreBe32(out + 2, oid);
  out[6] = uint8_t(tag);
  out[7] = uint8_t(tag >> 8);
  plat::StoreBe32(out + 8, n);
  if (data && n) std::memcpy(out + sizeof(MgmtHeader), data, n);
  return sizeof(MgmtHeader) + n;
}

MgmtReply MgmtParseMessage(const uint8_t* message, size_t size, uint32_t capacity) {
  // Starts as a failure for the early returns below. Tag and identifier are read before the
  // version check, so a rejected message still reports them.
  MgmtReply r{NDIS_STATUS_FAILURE, 0, false, 0, 0, 0, nullptr};
  if (!message || size < sizeof(MgmtHeader)) return r;
  r.Operation = message[1];
  r.Oid = plat::LoadBe32(message + 2);
  r.Tag = uint16_t(message[6] | message[7] << 8);
  r.Length = plat::LoadBe32(message + 8);
  if (message[0] != MGMT_VERSION || r.Operation == MGMT_OP_ERROR) return r;
  if (r.Length > size - sizeof(MgmtHeader)) return r;  // cut: the ring held less than it says
  r.Trap = r.Operation == MGMT_OP_TRAP;
  if (r.Length > capacity) {
    r.Status = NDIS_STATUS_BUFFER_OVERFLOW;
    return r;
  }
  r.Status = NDIS_STATUS_SUCCESS;
  // Points into the caller's message, which must outlive the reply.
  if (r.Length) r.Data = message + sizeof(MgmtHeader);
  return r;
}
