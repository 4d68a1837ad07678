// The component version table: its ten rows in this process, and as a client receives them
// (function 48, after the count of function 49).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "handler_test_support.h"
#include "plat/byteorder.h"
#include "wys/api_records.h"
#include "wysrv/version_handlers.h"

namespace {

using htest::Api;
using htest::ApiResult;
using htest::Bytes;

struct Row {
  std::u16string family, component, version;
  DWORD kind;
};

// Reads the field as little-endian 16-bit units up to the first zero unit. A field filled to its
// last unit has no terminator, so the loop bound is what keeps the read inside it.
std::u16string TextAt(const BYTE* p) {
  std::u16string s;
  for (size_t i = 0; i < WYS_VERSION_TEXT_UNITS; ++i) {
    char16_t c = char16_t(plat::LoadLe16(p + 2 * i));
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

std::vector<Row> Rows(const BYTE* data) {
  std::vector<Row> rows;
  const DWORD count = plat::LoadLe32(data + WYS_VERSION_COUNT_OFFSET);
  // The count comes from the data under test, so it is capped at WYS_VERSION_ROWS to keep a wrong
  // one from leading the reads past the table.
  for (DWORD i = 0; i < count && i < WYS_VERSION_ROWS; ++i) {
    const BYTE* r = data + WYS_VERSION_ROWS_OFFSET + i * WYS_VERSION_ROW_SIZE;
    Row row{TextAt(r + WYS_VERSION_ROW_FAMILY), TextAt(r + WYS_VERSION_ROW_COMPONENT),
            TextAt(r + WYS_VERSION_ROW_VERSION), plat::LoadLe32(r + WYS_VERSION_ROW_KIND)};
    // Each row opens with a header of its own, which must be all zero; a mismatch is recorded and
    // the remaining rows are still decoded.
    EXPECT_EQ(Bytes(r, r + WYS_PUBLIC_HEADER_SIZE), Bytes(WYS_PUBLIC_HEADER_SIZE, 0)) << "row " << i;
    rows.push_back(row);
  }
  return rows;
}

void ExpectTheTenRows(const BYTE* data) {
  EXPECT_EQ(Bytes(data, data + WYS_PUBLIC_HEADER_SIZE), Bytes(WYS_PUBLIC_HEADER_SIZE, 0));
  std::vector<Row> rows = Rows(data);
  const std::pair<std::u16string, std::u16string> expected[] = {
      {u"Kovane", u"Kovane"},
      {u"Kovane/Applications", u"Configuration Editor"},
      {u"Kovane/Applications", u"Login Service"},
      {u"Kovane/Drivers", u"Talvex Driver"},
      {u"Kovane/Applications", u"WY Diag"},
      {u"Kovane/Applications", u"WY Launch"},
      {u"Kovane/Applications", u"WYSAPI"},
      {u"Kovane/Middleware", u"WYSRV"},
      {u"Kovane/Applications", u"WYStatus"},
      {u"Kovane/Applications", u"Kovane Public API"},
  };
  // Fatal, because the loop below indexes expected by the row number and rows[0] and rows[7] are
  // read after it.
  ASSERT_EQ(rows.size(), std::size(expected));
  const std::regex four("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
  const std::regex five("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].family, expected[i].first);
    EXPECT_EQ(rows[i].component, expected[i].second);
    EXPECT_EQ(rows[i].kind, 0u);
    const std::string version(rows[i].version.begin(), rows[i].version.end());
    EXPECT_TRUE(std::regex_match(version, i == 0 ? five : four)) << version;
  }
  // Every component of the suite is of this build: the same version (the suite's row has a
  // fifth part).
  EXPECT_EQ(rows[0].version.substr(0, rows[7].version.size()), rows[7].version);
}

TEST(VersionTable, TenRowsOfFamilyComponentAndVersion) {
  // The non-zero fill exposes bytes the builder leaves unwritten: a skipped header, kind or text
  // terminator would not read as zero.
  Bytes data(WYS_VERSION_TABLE_SIZE, 0xCC);
  BuildVersionTable(data.data());
  ExpectTheTenRows(data.data());
}

class VersionTest : public htest::HandlerTest {};

TEST_F(VersionTest, AClientCountsTheRowsThenReadsThem) {
  ASSERT_NO_FATAL_FAILURE(Start());
  HANDLE h = Open();
  // 28 bytes is a 24-byte header and one DWORD, the count.
  ApiResult count = Api(h, WYS_API_GET_VERSION_COUNT, {}, 28);
  ASSERT_EQ(count.status, 0u);
  EXPECT_EQ(count.Function(), 49u);
  EXPECT_EQ(count.TotalLength(), 28u);
  EXPECT_EQ(count.DataWord(0), 10u);
  // One byte short of the table: the call must fail and report the needed 5404 bytes.
  ApiResult small = Api(h, WYS_API_GET_VERSION_TABLE, {}, 5403);
  EXPECT_EQ(small.status, WYS_STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.bytes, 5404u);
  ApiResult table = Api(h, WYS_API_GET_VERSION_TABLE, {}, 5404);
  ASSERT_EQ(table.status, 0u);
  // On success the byte count is 24 more than the reply's total length: 5404 + 24 = 5428.
  EXPECT_EQ(table.bytes, 5428u);
  EXPECT_EQ(table.Function(), 48u);
  EXPECT_EQ(table.TotalLength(), 5404u);
  // The data length tells the data that follows (the total less the header).
  EXPECT_EQ(table.DataLength(), 5380u);
  ExpectTheTenRows(table.Data());
}

}  // namespace
