// The small stored setters called through their rows of kReadingsOidTable, as the set engine
// calls them: packet filter, multicast list, machine name, nitro time, CCKM enable.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "talvex/readings.h"

namespace {

// Returns the first row whose number or alias matches, or null. An alias of 0 means the row has
// none; without that test, looking up 0 would match every such row.
const OidSetRow* setRow(NDIS_OID oid) {
  for (ULONG i = 0; i < kReadingsOidTable.SetCount; ++i) {
    const OidSetRow& row = kReadingsOidTable.Sets[i];
    if (row.Oid == oid || (row.Alias != 0 && row.Alias == oid)) return &row;
  }
  return nullptr;
}

// The handlers run on a bare CardContext, with no NDIS binding or radio behind it, so each test
// first stores the card fields it compares later.
class ReadingsSettersTest : public ::testing::Test {
 protected:
  ReadingsSettersTest() : card_(std::make_unique<CardContext>()) {}

  struct Result {
    NDIS_STATUS status;
    ULONG needed;
  };
  // Calls the row's handler with the buffer as the set engine decodes it; a buffer shorter
  // than the row's size is what the engine refuses before dispatch.
  Result set(NDIS_OID oid, const std::vector<uint8_t>& buffer) {
    const OidSetRow* row = setRow(oid);
    EXPECT_NE(row, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the null row is reported
    // above and ended here.
    if (row == nullptr) return {NDIS_STATUS_INVALID_OID, 0};
    if (buffer.size() < row->Size) return {NDIS_STATUS_INVALID_LENGTH, row->Size};
    // The needed size starts at the row's own size. A handler that reports another one overwrites
    // it, as the multicast list and the machine name do.
    ULONG needed = row->Size;
    OidSetArgs args{};
    args.Oid = oid;
    args.Buffer = buffer.data();
    args.Length = ULONG(buffer.size());
    args.First = buffer.empty() ? 0 : buffer[0];
    // The first four bytes are read as a little-endian number. With fewer than four the value
    // stays 0, which list and name buffers can be.
    for (size_t i = 0; i < 4 && buffer.size() >= 4; ++i) args.Value |= ULONG(buffer[i]) << (8 * i);
    args.Needed = &needed;
    bool called = false;
    // The completion does nothing, because these handlers give their status as the return value;
    // the check below fails if one of them pends.
    const NDIS_STATUS s = row->Handler(
        card_.get(), args, [](void*, NDIS_STATUS) {}, &called);
    EXPECT_NE(s, NDIS_STATUS_PENDING) << "these setters end before they return";
    return {s, needed};
  }
  static std::vector<uint8_t> u32(ULONG v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

  std::unique_ptr<CardContext> card_;
};

TEST_F(ReadingsSettersTest, PacketFilter) {
  struct Case {
    ULONG filter;
    NDIS_STATUS status;
  };
  // 0x20 is the promiscuous bit, and it is refused like 0x1000 and 0x8000. An empty filter is
  // valid and stores 0. The filter starts at a nonzero value, and each refused row must find what
  // the row before it left.
  card_->Data.PacketFilter = 0x1;
  for (const Case& c :
       {Case{0x0B, NDIS_STATUS_SUCCESS}, Case{0x20, NDIS_STATUS_INVALID_DATA}, Case{0x1000, NDIS_STATUS_INVALID_DATA},
        Case{0x0080, NDIS_STATUS_SUCCESS}, Case{0x8000, NDIS_STATUS_INVALID_DATA}, Case{0, NDIS_STATUS_SUCCESS}}) {
    SCOPED_TRACE(c.filter);
    const ULONG before = card_->Data.PacketFilter;
    EXPECT_EQ(set(OID_GEN_CURRENT_PACKET_FILTER, u32(c.filter)).status, c.status);
    EXPECT_EQ(card_->Data.PacketFilter, c.status == NDIS_STATUS_SUCCESS ? c.filter : before);
  }
  EXPECT_EQ(set(OID_GEN_CURRENT_PACKET_FILTER, {1, 0}).status, NDIS_STATUS_INVALID_LENGTH);
}

TEST_F(ReadingsSettersTest, MulticastListUpToThirtyTwoAddresses) {
  struct Case {
    ULONG bytes;
    NDIS_STATUS status;
    ULONG needed;
  };
  // A list must be a whole number of addresses, at most 32: 186 bytes are 31 addresses, 198 would
  // be 33, and 7 and 5 are not multiples of 6. Success reports the full length as needed, a
  // refusal the size of one address.
  for (const Case& c : {Case{6, NDIS_STATUS_SUCCESS, 6}, Case{186, NDIS_STATUS_SUCCESS, 186},
                        Case{192, NDIS_STATUS_SUCCESS, 192}, Case{198, NDIS_STATUS_INVALID_LENGTH, 6},
                        Case{7, NDIS_STATUS_INVALID_LENGTH, 6}, Case{5, NDIS_STATUS_INVALID_LENGTH, 6}}) {
    SCOPED_TRACE(c.bytes);
    std::vector<uint8_t> list(c.bytes);
    for (size_t i = 0; i < list.size(); ++i) list[i] = uint8_t(i + 1);
    // A count and a fill that no row would produce show whether a refused list touched the table.
    // The list's own bytes start at 1 and never reach 0, so they differ from the cleared part.
    card_->Data.MulticastCount = 3;
    std::memset(card_->Data.Multicast, 0xEE, sizeof card_->Data.Multicast);
    const Result r = set(OID_802_3_MULTICAST_LIST, list);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.needed, c.needed);
    if (c.status == NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(card_->Data.MulticastCount, c.bytes / 6);
      EXPECT_EQ(std::memcmp(card_->Data.Multicast, list.data(), c.bytes), 0);
      // The rest of the table is cleared.
      const auto* table = &card_->Data.Multicast[0][0];
      for (size_t i = c.bytes; i < sizeof card_->Data.Multicast; ++i) ASSERT_EQ(table[i], 0) << i;
    } else {
      EXPECT_EQ(card_->Data.MulticastCount, 3u);  // the stored list is kept
      EXPECT_EQ(card_->Data.Multicast[0][0], 0xEE);
    }
  }
}

TEST_F(ReadingsSettersTest, MachineNameBecomesTheStationName) {
  std::memcpy(card_->Derived.StationName, "OLD-NAME", 8);
  card_->Derived.StationNameLength = 8;
  // Builds the name as NDIS passes it: two bytes per character, low byte first, with no
  // terminator.
  auto wide = [](const std::u16string& s) {
    std::vector<uint8_t> b;
    for (char16_t c : s) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    return b;
  };
  // Empty, or one byte (no whole character): nothing to store, NDIS_STATUS_RESOURCES; the
  // name stays.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{}, std::vector<uint8_t>{'A'}}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(set(OID_GEN_MACHINE_NAME, bad).status, NDIS_STATUS_RESOURCES);
    EXPECT_EQ(card_->Derived.StationNameLength, 8);
    EXPECT_EQ(std::memcmp(card_->Derived.StationName, "OLD-NAME", 8), 0);
  }
  // U+0141 has the low byte 0x41, so it is stored as 'A'. Five characters take ten bytes. The
  // comparison covers eight bytes to show that the end of the longer old name was cleared as well.
  Result r = set(OID_GEN_MACHINE_NAME, wide(u"HAND\u0141"));  // low bytes only
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.needed, 10u);
  EXPECT_EQ(card_->Derived.StationNameLength, 5);
  EXPECT_EQ(std::memcmp(card_->Derived.StationName, "HAND\x41\0\0\0", 8), 0);

  // Longer names are cut to 64 bytes (32 characters); an odd byte is dropped.
  std::vector<uint8_t> longName = wide(std::u16string(40, u'x'));
  longName.push_back('z');
  r = set(OID_GEN_MACHINE_NAME, longName);
  EXPECT_EQ(r.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(r.needed, 64u);
  EXPECT_EQ(card_->Derived.StationNameLength, 32);
  EXPECT_EQ(card_->Derived.StationName[31], 'x');
  std::vector<uint8_t> odd = wide(u"AB");
  odd.push_back('C');
  r = set(OID_GEN_MACHINE_NAME, odd);
  EXPECT_EQ(r.needed, 4u);
  EXPECT_EQ(card_->Derived.StationNameLength, 2);
}

TEST_F(ReadingsSettersTest, NitroTimeAndCckm) {
  struct Case {
    NDIS_OID oid;
    ULONG value;
    NDIS_STATUS status;
  };
  card_->Parms.NitroTime = 1400;
  // 5000 is the highest nitro time accepted and 0 is valid too, while CCKM takes 0 or 1. The rows
  // build on each other: 5001 must leave the 0 stored just before it, and so must the CCKM value
  // 2.
  for (const Case& c :
       {Case{OID_TALVEX_NITRO_TIME, 5000, NDIS_STATUS_SUCCESS}, Case{OID_TALVEX_NITRO_TIME, 0, NDIS_STATUS_SUCCESS},
        Case{OID_TALVEX_NITRO_TIME, 5001, NDIS_STATUS_INVALID_DATA},
        Case{OID_TALVEX_CCKM_ENABLE, 1, NDIS_STATUS_SUCCESS}, Case{OID_TALVEX_CCKM_ENABLE, 0, NDIS_STATUS_SUCCESS},
        Case{OID_TALVEX_CCKM_ENABLE, 2, NDIS_STATUS_INVALID_DATA}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.oid << " " << std::dec << c.value);
    const ULONG nitro = card_->Parms.NitroTime;
    const UCHAR cckm = card_->CckmEnabled;
    EXPECT_EQ(set(c.oid, u32(c.value)).status, c.status);
    // A refusal must leave both fields alone, not just the one that the OID sets.
    if (c.status != NDIS_STATUS_SUCCESS) {
      EXPECT_EQ(card_->Parms.NitroTime, nitro);
      EXPECT_EQ(card_->CckmEnabled, cckm);
    } else if (c.oid == OID_TALVEX_NITRO_TIME) {
      EXPECT_EQ(card_->Parms.NitroTime, c.value);
    } else {
      EXPECT_EQ(card_->CckmEnabled, c.value);
    }
  }
}

}  // namespace
