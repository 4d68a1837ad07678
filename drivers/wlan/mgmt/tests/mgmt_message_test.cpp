// Management messages: the bytes the driver sends, and what it makes of what it receives.
#include <gtest/gtest.h>

#include <vector>

#include "talvex/mgmt_message.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compares whole messages byte by byte, once without data and once with it. The first buffer is
// filled with 0xEE beforehand, so the zeros expected in its data area must come from the builder.
TEST(MgmtMessage, TheBytesOfARequest) {
  // A get with no data and length 6: 18 bytes whose six data bytes are zero.
  Bytes out(18, 0xEE);
  EXPECT_EQ(MgmtBuildMessage(MGMT_OP_GET, DOT11_OID_BSSID, 0x0102, nullptr, 6, out.data()), 18u);
  // The tag 0x0102 goes out low byte first, as 2 then 1, while the length 6 ends its four
  // big-endian bytes.
  EXPECT_EQ(out, (Bytes{1, 0, 0x10, 0, 0, 0x01, 0x02, 0x01, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
  const uint8_t ssid[3] = {'a', 'b', 'c'};
  Bytes set(15);
  EXPECT_EQ(MgmtBuildMessage(MGMT_OP_SET, 0x12345678, 0, ssid, 3, set.data()), 15u);
  EXPECT_EQ(set, (Bytes{1, 1, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST(MgmtMessage, RepliesAndTraps) {
  // Builds only a header with length 0, then patches in the version and length. That lets a case
  // claim 100 bytes while carrying 10, which the builder itself cannot produce. The data bytes
  // keep their 0x5A fill.
  auto message = [](uint8_t version, uint8_t op, uint32_t oid, uint32_t length, size_t dataBytes) {
    Bytes m(12 + dataBytes, 0x5A);
    MgmtBuildMessage(op, oid, 7, nullptr, 0, m.data());
    m[0] = version;
    m[8] = uint8_t(length >> 24);
    m[9] = uint8_t(length >> 16);
    m[10] = uint8_t(length >> 8);
    m[11] = uint8_t(length);
    return m;
  };
  struct Case {
    const char* what;
    Bytes m;
    uint32_t capacity;
    NDIS_STATUS status;
    bool trap;
    bool data;
  } cases[] = {
      {"a reply with data", message(1, MGMT_OP_GET, 0x10000001, 6, 6), 578, NDIS_STATUS_SUCCESS, false, true},
      {"a set's reply without data", message(1, MGMT_OP_SET, 0x10000002, 0, 0), 578, NDIS_STATUS_SUCCESS, false, false},
      {"a trap", message(1, MGMT_OP_TRAP, 0x00000001, 48, 48), 578, NDIS_STATUS_SUCCESS, true, true},
      {"an error reply", message(1, MGMT_OP_ERROR, 0x10000001, 6, 6), 578, NDIS_STATUS_FAILURE, false, false},
      {"another version", message(2, MGMT_OP_GET, 0x10000001, 6, 6), 578, NDIS_STATUS_FAILURE, false, false},
      {"data past the capacity", message(1, MGMT_OP_GET, 0x10000001, 579, 579), 578, NDIS_STATUS_BUFFER_OVERFLOW, false,
       false},
      {"exactly the capacity", message(1, MGMT_OP_GET, 0x10000001, 578, 578), 578, NDIS_STATUS_SUCCESS, false, true},
      {"a length past the bytes received", message(1, MGMT_OP_GET, 0x10000001, 100, 10), 578, NDIS_STATUS_FAILURE,
       false, false},
      {"shorter than a header", Bytes{1, 0, 0, 0}, 578, NDIS_STATUS_FAILURE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MgmtReply r = MgmtParseMessage(c.m.data(), c.m.size(), c.capacity);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Trap, c.trap);
    EXPECT_EQ(r.Data != nullptr, c.data);
    // A message shorter than the header is refused before any field is read. Each longer one, even
    // a rejected one, must report its tag and identifier, so a failure can still be matched to its
    // request.
    if (c.m.size() >= 12) {
      EXPECT_EQ(r.Tag, 7);
      EXPECT_EQ(r.Oid, uint32_t(c.m[2] << 24 | c.m[3] << 16 | c.m[4] << 8 | c.m[5]));
    }
    if (r.Data) {
      // The parser returns a pointer just past the header, not a copy.
      EXPECT_EQ(r.Data, c.m.data() + 12);
    }
  }
}

}  // namespace
