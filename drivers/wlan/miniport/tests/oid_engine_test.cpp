// The OID engines under the NDIS wrapper on the simulated card: the catalogue and its rows,
// the entry checks, the engine's own answers and set rows, query-through-set, the writers,
// and the requests only the core service may make.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "oid_fixture.h"
#include "oid_internal.h"
#include "plat/radio_hostif.h"
#include "talvex/link_types.h"

using namespace oidtest;

namespace {

// ---- The catalogue -------------------------------------------------------------------------

const OidTable* tableOf(OidPart part) {
  // There is no default label, so a part outside the listed ones, like None, ends at the nullptr
  // below. partArrived reads that as a part without rows.
  switch (part) {
    case OidPart::Engine:
      return &OidEngineTable();
    case OidPart::Readings:
      return &kReadingsOidTable;
    case OidPart::Link:
      return &kLinkOidTable;
    case OidPart::Privacy:
      return &kPrivacyOidTable;
    case OidPart::Association:
      return &kAssociationOidTable;
    case OidPart::RadioSetter:
      return &kRadioSetterOidTable;
    case OidPart::Ccx:
      return &kCcxOidTable;
    case OidPart::None:
      break;
  }
  return nullptr;
}

// A part whose table has neither query nor set rows counts as not arrived. The catalogue test then
// does not demand rows for its codes, but still objects to rows that contradict the catalogue.
bool partArrived(OidPart part) {
  const OidTable* t = tableOf(part);
  return t && (t->QueryCount != 0 || t->SetCount != 0);
}

// The engine's own table comes first, followed by the part tables. A table that stood in the list
// twice would have its rows counted twice, and the catalogue test would report every code in it.
std::vector<const OidTable*> allTables() {
  std::vector<const OidTable*> tables{&OidEngineTable()};
  for (const OidTable* t : kPartOidTables) tables.push_back(t);
  return tables;
}

// The check runs both ways. The catalogue's directions are compared with the rows found, and at
// the end the codes of the rows are looked up in the catalogue, so neither side can gain a code
// alone.
TEST(OidCatalogue, EveryCodeHasExactlyTheRowsItsDirectionsName) {
  // Codes of every table's rows, counted over all tables: no code has two query rows or two
  // set rows (a second code counts as its own code).
  std::map<ULONG, int> queries, sets;
  for (const OidTable* t : allTables()) {
    for (ULONG i = 0; i < t->QueryCount; ++i) ++queries[t->Queries[i].Oid];
    for (ULONG i = 0; i < t->SetCount; ++i) {
      ++sets[t->Sets[i].Oid];
      // An Alias of 0 means the row has no second code. Counting it would make 0 look like a code
      // shared by several rows.
      if (t->Sets[i].Alias) ++sets[t->Sets[i].Alias];
    }
  }
  for (const auto& [oid, n] : queries) EXPECT_EQ(n, 1) << std::hex << "query rows of 0x" << oid;
  for (const auto& [oid, n] : sets) EXPECT_EQ(n, 1) << std::hex << "set rows of 0x" << oid;

  for (const OidCatalogueEntry& e : kOidCatalogue) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << e.Oid);
    // count is used here and not the index operator, which would insert the missing code with 0
    // and make the loops further down see it as a row.
    const bool query = queries.count(e.Oid) != 0;
    const bool set = sets.count(e.Oid) != 0;
    if (e.Direction & kOidQuery) {
      // Only the demand for a row waits for the part to arrive. The opposite demand, no row for a
      // direction the catalogue lacks, holds at once.
      if (partArrived(e.QueryPart)) {
        EXPECT_TRUE(query);
      }
    } else {
      EXPECT_FALSE(query) << "a query row for a code the catalogue does not answer";
    }
    if (e.Direction & kOidSet) {
      if (partArrived(e.SetPart)) {
        EXPECT_TRUE(set);
      }
    } else {
      EXPECT_FALSE(set) << "a set row for a code the catalogue does not carry out";
    }
    // A second code of an 802.11 set goes the way its OID's set goes.
    if (ULONG base = OidAliasBase(e.Oid)) {
      // A base of 0 means the code is not a second code. For the others the base has to be in the
      // catalogue itself, so the test stops here on a null entry before reading its Direction.
      const OidCatalogueEntry* b = OidCatalogueFind(base);
      ASSERT_NE(b, nullptr);
      // Both sides are reduced to bool so that the set bit is compared as present or absent. The
      // query bit is refused outright, because a second code stands for the set alone.
      EXPECT_EQ(bool(b->Direction & kOidSet), bool(e.Direction & kOidSet));
      EXPECT_FALSE(e.Direction & kOidQuery);
    }
  }
  // Rows answer only codes of the catalogue (and the tunnel's unlisted second code).
  for (const auto& [oid, n] : queries) EXPECT_NE(OidCatalogueFind(oid), nullptr) << std::hex << oid;
  for (const auto& [oid, n] : sets)
    if (oid != OID_TALVEX_DEVICE_TUNNEL_SET) {
      EXPECT_NE(OidCatalogueFind(oid), nullptr) << std::hex << oid;
    }
}

// ---- Entry checks and the slot ---------------------------------------------------------------

TEST_F(OidTest, SupportedListInItsOrderAndItsSize) {
  // 788 bytes are 197 codes of four bytes, so the last index is 196 and its code lies at byte 784.
  Answer a = other_->query(OID_GEN_SUPPORTED_LIST, std::vector<uint8_t>(788));
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 788u);
  for (ULONG i = 0; i < kOidSupportedCount; ++i) EXPECT_EQ(ReadLe32(a.data, 4 * i), kOidSupportedList[i]) << i;
  EXPECT_EQ(ReadLe32(a.data, 0), OID_GEN_SUPPORTED_LIST);
  EXPECT_EQ(ReadLe32(a.data, 4 * 196), 0xFF050010u);
  // One byte less gives no shortened list: the answer is whole or absent, with done at 0 and the
  // full 788 in needed.
  a = other_->query(OID_GEN_SUPPORTED_LIST, std::vector<uint8_t>(787));
  EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(a.needed, 788u);
  EXPECT_EQ(a.done, 0u);
}

// Each fixed answer is asked for twice, once with room to spare and once one byte short. This pins
// its value, its exact size and the size the catalogue states for it.
TEST_F(OidTest, ImmediateAnswersAndTheirSizes) {
  RadioAdapter* ad = radio();
  CardContext* c = card();
  // The vendor answer is the first three bytes of the permanent address with a zero byte behind
  // them, four bytes in all.
  const std::vector<uint8_t> vendor = {c->PermanentMac[0], c->PermanentMac[1], c->PermanentMac[2], 0};
  // Values are given as the bytes expected in the buffer, low byte first. The link speed depends
  // on the card's state: a LinkSpeed of 0 has to be answered as 20000, which in NDIS units of 100
  // bit/s is 2 Mbit/s. The totals of 1514 are the 1500 bytes of payload plus the 14-byte Ethernet
  // header.
  struct Case {
    NDIS_OID oid;
    std::vector<uint8_t> answer;
  } cases[] = {
      {OID_GEN_HARDWARE_STATUS, Le32(0)},
      {OID_GEN_MEDIA_SUPPORTED, Le32(0)},
      {OID_GEN_MEDIA_IN_USE, Le32(0)},
      {OID_GEN_MAXIMUM_LOOKAHEAD, Le32(1500)},
      {OID_GEN_MAXIMUM_FRAME_SIZE, Le32(1500)},
      {OID_GEN_LINK_SPEED, Le32(c->LinkSpeed ? c->LinkSpeed : 20000)},
      {OID_GEN_TRANSMIT_BUFFER_SPACE, Le32(48000)},
      {OID_GEN_RECEIVE_BUFFER_SPACE, Le32(12000)},
      {OID_GEN_TRANSMIT_BLOCK_SIZE, Le32(1514)},
      {OID_GEN_RECEIVE_BLOCK_SIZE, Le32(1514)},
      {OID_GEN_VENDOR_ID, vendor},
      {OID_GEN_CURRENT_LOOKAHEAD, Le32(1500)},
      {OID_GEN_DRIVER_VERSION, {DriverNdisMinorVersion(), 5}},
      {OID_GEN_MAXIMUM_TOTAL_SIZE, Le32(1514)},
      {OID_GEN_MAC_OPTIONS, Le32(13)},
      {OID_GEN_MAXIMUM_SEND_PACKETS, Le32(32)},
      {OID_GEN_VENDOR_DRIVER_VERSION, Le32(0x00030039)},
      {OID_GEN_SUPPORTED_GUIDS, std::vector<uint8_t>(28)},
      {OID_GEN_MEDIA_CAPABILITIES, Le32(3)},
      {OID_GEN_PHYSICAL_MEDIUM, Le32(0)},
      {OID_802_3_MAXIMUM_LIST_SIZE, Le32(32)},
      {OID_802_3_MAC_OPTIONS, Le32(0)},
      {OID_802_11_MEDIA_STREAM_MODE, Le32(0)},
      {OID_TALVEX_CCX_VENDOR_ID, {0x00, 0x30, 0xB4, 0x00}},
      {OID_TALVEX_MFG_BLOCK, std::vector<uint8_t>(c->FixedBlock, c->FixedBlock + kFixedBlockSize)},
      {0xFF030024, Le32(0)},
      {0xFF03002A, Le32(2)},
      {0xFF03002B, Le32(268)},
      {OID_TALVEX_INTERFACE_VERSION, Le32(0x03000001)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << k.oid);
    const ULONG size = ULONG(k.answer.size());
    // The catalogue's QuerySize is kept apart from the code that answers, so the two can drift.
    // Tying both to the same expected bytes catches a change made on one side only.
    EXPECT_EQ(OidCatalogueFind(k.oid)->QuerySize, size);
    // Three spare bytes show that done and needed report the answer's size and not the buffer's
    // length: a 4-byte answer in a 7-byte buffer gives 4 for both.
    Answer a = other_->query(k.oid, std::vector<uint8_t>(size + 3, 0xEE));
    ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(a.done, size);
    EXPECT_EQ(a.needed, size);
    EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.begin() + size), k.answer);
    a = other_->query(k.oid, std::vector<uint8_t>(size - 1, 0xEE));
    EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(a.needed, size);
    EXPECT_EQ(a.done, 0u);
    EXPECT_EQ(a.data, std::vector<uint8_t>(size - 1, 0xEE)) << "nothing written";
  }
  // These answers are given inside the call, so none of them may leave the single request slot
  // occupied.
  EXPECT_FALSE(OidIsPending(ad));

  // The build date: "Mmm dd yyyy" in 11 UTF-16 characters without a terminator.
  Answer a = other_->query(OID_TALVEX_BUILD_DATE, std::vector<uint8_t>(24, 0xEE));
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 22u);
  std::string date;
  // Character i occupies bytes 2i and 2i + 1, low byte first. The text is plain ASCII, so the high
  // byte has to be 0 and the low byte is the character.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(a.data[2 * i + 1], 0);
    date += char(a.data[2 * i]);
  }
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(date.substr(0, 3)), std::string::npos) << date;
  EXPECT_EQ(date[3], ' ');
  // Index 4 is the tens digit of the day and is blank for days 1 to 9. Index 5 holds a digit for
  // every day.
  EXPECT_TRUE(date[4] == ' ' || isdigit(date[4])) << date;
  EXPECT_TRUE(isdigit(date[5]) && date[6] == ' ' && isdigit(date[7]) && isdigit(date[10])) << date;
  EXPECT_EQ(a.data[22], 0xEE);
  EXPECT_EQ(other_->query(OID_TALVEX_BUILD_DATE, std::vector<uint8_t>(21)).needed, 22u);
}

TEST_F(OidTest, CapabilityAndVendorDescription) {
  // 128 bytes are a 16-byte header and 14 pairs of 8 bytes: 16 + 14 * 8 = 128.
  Answer a = other_->query(OID_802_11_CAPABILITY, std::vector<uint8_t>(127));
  EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(a.needed, 128u);
  a = other_->query(OID_802_11_CAPABILITY, std::vector<uint8_t>(128));
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  // The four header words are the length, the version, the number of PMKIDs and the number of
  // pairs that follow.
  EXPECT_EQ(ReadLe32(a.data, 0), 128u);
  EXPECT_EQ(ReadLe32(a.data, 4), 2u);
  EXPECT_EQ(ReadLe32(a.data, 8), 16u);
  EXPECT_EQ(ReadLe32(a.data, 12), 14u);
  // Pair i has its authentication mode at 16 + 8i and its encryption at 20 + 8i, so pair 5 is read
  // from bytes 56 and 60.
  EXPECT_EQ(ReadLe32(a.data, 16 + 8 * 5), 3u);  // (3, 6): WPA with AES
  EXPECT_EQ(ReadLe32(a.data, 20 + 8 * 5), 6u);
  // Pair 13 is the last. Its words at 120 and 124 end exactly at byte 128, and (7, 6) is WPA2-PSK
  // with AES.
  EXPECT_EQ(ReadLe32(a.data, 16 + 8 * 13), 7u);
  EXPECT_EQ(ReadLe32(a.data, 20 + 8 * 13), 6u);

  // The description is the registry text (its default here) in UTF-16 with its NUL.
  const std::u16string text = u"Veltrano, Inc.";
  // The 14 characters take 28 bytes and the terminator two more, so the expected size is 30.
  const ULONG size = ULONG(text.size() * 2 + 2);
  a = other_->query(OID_GEN_VENDOR_DESCRIPTION, std::vector<uint8_t>(size - 1));
  EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(a.needed, size);
  a = other_->query(OID_GEN_VENDOR_DESCRIPTION, std::vector<uint8_t>(size, 0xEE));
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, size);
  // The copy has one character more than the text and starts out as question marks. The closing
  // NUL compared below can therefore only have come from the answer.
  std::u16string answer(text.size() + 1, u'?');
  std::memcpy(answer.data(), a.data.data(), size);
  EXPECT_EQ(answer, text + std::u16string(1, u'\0'));
}

// The table pins which of several refusals a code gets, together with the size reported beside it.
// The same code can differ by direction: 0xFF030011 fails as a query with 2 needed, but is an
// invalid OID as a set with 0 needed.
TEST_F(OidTest, RefusalsOfBothEngines) {
  struct Case {
    NDIS_OID oid;
    bool set;
    ULONG length;
    NDIS_STATUS status;
    ULONG needed;
  } cases[] = {
      // Set-only codes queried: refused at once.
      {OID_GEN_PROTOCOL_OPTIONS, false, 4, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_GEN_MACHINE_NAME, false, 64, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_PNP_CAPABILITIES, false, 4, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_PNP_SET_POWER, false, 4, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_802_11_ADD_WEP, false, 40, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_802_11_DISASSOCIATE, false, 0, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_802_11_BSSID_LIST_SCAN, false, 4, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_802_11_ADD_KEY, false, 64, NDIS_STATUS_NOT_SUPPORTED, 4},
      {OID_802_11_TEST, false, 28, NDIS_STATUS_NOT_SUPPORTED, 4},
      // Listed but refused.
      {OID_PNP_CAPABILITIES, true, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF030010, false, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF030010, true, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF050009, false, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF05000A, true, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF030011, false, 4, NDIS_STATUS_FAILURE, 2},
      {0xFF030028, false, 4, NDIS_STATUS_FAILURE, 1},
      {0xFF020197, false, 4, NDIS_STATUS_FAILURE, 0},
      {0xFF030011, true, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF020197, true, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF030039, false, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
      {0xFF030039, true, 4, NDIS_STATUS_INVALID_OID, 0},
      {0xFF03003A, false, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
      {0xFF03003A, true, 9, NDIS_STATUS_NOT_SUPPORTED, 9},
      {0xFF03003B, false, 4, NDIS_STATUS_NOT_SUPPORTED, 0},
      // Not in the list at all.
      {0x12345678, false, 4, NDIS_STATUS_INVALID_OID, 0},
      {0x12345678, true, 4, NDIS_STATUS_INVALID_OID, 0},
      {OID_802_11_RSSI_TRIGGER, true, 4, NDIS_STATUS_INVALID_OID, 0},
  };
  // For set-only codes the needed size does not follow the request: the machine name queried with
  // 64 bytes still reports 4. 0xFF03003A differs, since its set with 9 bytes reports those 9 and
  // its query with 4 bytes reports 0.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << k.oid << (k.set ? " set" : " query"));
    Answer a = k.set ? other_->set(k.oid, std::vector<uint8_t>(k.length))
                     : other_->query(k.oid, std::vector<uint8_t>(k.length));
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.needed, k.needed);
    EXPECT_EQ(a.done, 0u);
  }
  // A refusal is final within the call. Were one to leave the slot taken, the next request would
  // be turned away as not ready.
  EXPECT_FALSE(OidIsPending(radio()));
}

TEST_F(OidTest, ResetRunningAndRemovedCardRefuseEverything) {
  CardContext* c = card();
  // Both counters start at 7, a value none of the calls below would give, so a write to them can
  // be told from no write. The entry points are called directly to keep these variables in view.
  ULONG done = 7, needed = 7;
  uint8_t buffer[8] = {};
  c->ResetRunning = 1;
  // During a reset the entry check returns before it touches the counters. Removal, further down,
  // answers differently and does write them.
  EXPECT_EQ(MiniportQueryInformation(radio(), OID_GEN_LINK_SPEED, buffer, 8, &done, &needed), NDIS_STATUS_FAILURE);
  EXPECT_EQ(MiniportSetInformation(radio(), OID_GEN_CURRENT_LOOKAHEAD, buffer, 8, &done, &needed), NDIS_STATUS_FAILURE);
  EXPECT_EQ(done, 7u) << "nothing written";
  EXPECT_EQ(needed, 7u);
  // Only the power set passes during a reset.
  Answer a = other_->set(OID_PNP_SET_POWER, Le32(1));
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 4u);
  // The reset ends before the removal begins, so that the next answers can come from the removal
  // alone.
  c->ResetRunning = 0;

  c->Removed = 1;
  EXPECT_EQ(MiniportQueryInformation(radio(), OID_GEN_LINK_SPEED, buffer, 8, &done, &needed),
            NDIS_STATUS_ADAPTER_REMOVED);
  // A removed card writes both counters: done goes from 7 to 0, and needed becomes the length of
  // the request, here 8.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(needed, 8u);
  // needed is put back to 0 so that the 6 checked next must have been written by the set.
  needed = 0;
  EXPECT_EQ(MiniportSetInformation(radio(), OID_GEN_CURRENT_LOOKAHEAD, buffer, 6, &done, &needed),
            NDIS_STATUS_ADAPTER_REMOVED);
  EXPECT_EQ(needed, 6u);
  c->Removed = 0;

  // The pointers are checked on a working card: a null buffer with a length of 8 is refused here,
  // and a null done counter in the set below.
  EXPECT_EQ(MiniportQueryInformation(radio(), OID_GEN_LINK_SPEED, nullptr, 8, &done, &needed),
            NDIS_STATUS_INVALID_DATA);
  EXPECT_EQ(MiniportSetInformation(radio(), OID_GEN_CURRENT_LOOKAHEAD, buffer, 8, nullptr, &needed),
            NDIS_STATUS_INVALID_DATA);
  EXPECT_FALSE(OidIsPending(radio()));
}

// A memory access in mode 0 waits for interrupt work that the idle card does not give: the
// request stays pending until its bound.
TEST_F(OidTest, SecondRequestWhilePendingAndTheMemoryAccessBound) {
  // Interrupt work left over from the start could carry out the access and end the request early.
  // Waiting for the card to fall idle keeps the slot occupied for the checks below.
  plat::ndis::WaitIdle();
  ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x100, 8, 0})), NDIS_STATUS_PENDING);
  ASSERT_TRUE(OidIsPending(radio()));
  ULONG done = 9, needed = 9;
  uint8_t buffer[10] = {};
  // The second request is refused at once and reports its own length, 10, as needed. It neither
  // queues behind the first nor takes its place.
  EXPECT_EQ(MiniportQueryInformation(radio(), OID_GEN_LINK_SPEED, buffer, 10, &done, &needed),
            NDIS_STATUS_ADAPTER_NOT_READY);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(needed, 10u);
  needed = 0;
  EXPECT_EQ(MiniportSetInformation(radio(), OID_GEN_CURRENT_LOOKAHEAD, buffer, 4, &done, &needed),
            NDIS_STATUS_ADAPTER_NOT_READY);
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(radio()->PendingOid, OID_TALVEX_MEMORY_ACCESS) << "the first request is not disturbed";

  // The bound lies at exactly 1000 ms: after 999 the request is still open, and one more
  // millisecond ends it as a failure with nothing done.
  plat::ndis::AdvanceClock(999);
  EXPECT_FALSE(service_->completed());
  plat::ndis::AdvanceClock(1);
  Answer a = service_->finish();
  EXPECT_EQ(a.status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(a.done, 0u);
  EXPECT_FALSE(OidIsPending(radio()));
  // The slot is free again.
  EXPECT_EQ(other_->query(OID_GEN_LINK_SPEED, std::vector<uint8_t>(4)).status, NDIS_STATUS_SUCCESS);
}

// ---- Every code of the catalogue ----------------------------------------------------------------

TEST_F(OidTest, EveryCodeIsRefusedDuringAResetAndWhileARequestIsPending) {
  uint8_t buffer[64] = {};
  ULONG done = 0, needed = 0;
  card()->ResetRunning = 1;
  for (const OidCatalogueEntry& e : kOidCatalogue) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << e.Oid);
    // 77 is put in again for each code, and it is checked after both the query and the set, so a
    // write by either call would show.
    done = needed = 77;
    EXPECT_EQ(MiniportQueryInformation(radio(), e.Oid, buffer, sizeof buffer, &done, &needed), NDIS_STATUS_FAILURE);
    // The power set is left out because it passes during a reset and would really be carried out
    // here.
    if (e.Oid != OID_PNP_SET_POWER) {
      EXPECT_EQ(MiniportSetInformation(radio(), e.Oid, buffer, sizeof buffer, &done, &needed), NDIS_STATUS_FAILURE);
    }
    EXPECT_EQ(done, 77u);
    EXPECT_EQ(needed, 77u);
  }
  card()->ResetRunning = 0;

  plat::ndis::WaitIdle();
  // This request is held open on purpose, so that the whole loop below meets an occupied slot.
  ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x100, 8, 0})), NDIS_STATUS_PENDING);
  for (const OidCatalogueEntry& e : kOidCatalogue) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << e.Oid);
    // Both directions are tried even for codes that have only one, and the power set is no longer
    // spared. The slot is therefore tested before the code is looked at: every answer is not
    // ready, with the 33 bytes of the request as needed.
    for (bool set : {false, true}) {
      done = 5;
      needed = 0;
      NDIS_STATUS s = set ? MiniportSetInformation(radio(), e.Oid, buffer, 33, &done, &needed)
                          : MiniportQueryInformation(radio(), e.Oid, buffer, 33, &done, &needed);
      EXPECT_EQ(s, NDIS_STATUS_ADAPTER_NOT_READY);
      EXPECT_EQ(done, 0u);
      EXPECT_EQ(needed, 33u);
    }
  }
  EXPECT_EQ(radio()->PendingOid, OID_TALVEX_MEMORY_ACCESS);
  // Passing the bound ends the held request as a failure and gives the slot back before the test
  // is over.
  plat::ndis::AdvanceClock(kMemoryAccessBoundMs);
  EXPECT_EQ(service_->finish().status, NDIS_STATUS_FAILURE);
}

TEST_F(OidTest, EveryCodeGoesTheWayItsDirectionsSay) {
  for (const OidCatalogueEntry& e : kOidCatalogue) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << e.Oid);
    // A query refused by the catalogue reports 4 bytes as needed, whatever the length of the
    // request, here 64.
    if (e.Direction & kOidQueryRefused) {
      Answer a = other_->query(e.Oid, std::vector<uint8_t>(64));
      EXPECT_EQ(a.status, NDIS_STATUS_NOT_SUPPORTED);
      EXPECT_EQ(a.needed, 4u);
      EXPECT_EQ(a.done, 0u);
    }
    if (!(e.Direction & (kOidQuery | kOidSet))) {
      for (bool set : {false, true}) {
        Answer a = set ? other_->set(e.Oid, std::vector<uint8_t>(64)) : other_->query(e.Oid, std::vector<uint8_t>(64));
        // A code with neither direction may still have its query refused in the other manner,
        // which was checked just above, so that one combination is skipped. OID_PNP_CAPABILITIES
        // is such a case: its query is not supported, its set is an invalid OID.
        if (set || !(e.Direction & kOidQueryRefused)) {
          EXPECT_EQ(a.status, NDIS_STATUS_INVALID_OID);
          EXPECT_EQ(a.needed, 0u);
        }
      }
    }
    // A query answer that does not fit is never a success, and a short buffer reports the size.
    if ((e.Direction & kOidQuery) && e.QuerySize > 1 && partArrived(e.QueryPart)) {
      Answer a = other_->query(e.Oid, std::vector<uint8_t>(e.QuerySize - 1));
      // The status is not fixed to one value, because some codes refuse this caller for another
      // reason first. A memory access from a binding other than the service is not accepted, for
      // example. The size is compared only when shortness was the reason.
      EXPECT_NE(a.status, NDIS_STATUS_SUCCESS);
      EXPECT_EQ(a.done, 0u);
      if (a.status == NDIS_STATUS_BUFFER_TOO_SHORT) {
        EXPECT_EQ(a.needed, e.QuerySize);
      }
    }
  }
  EXPECT_FALSE(OidIsPending(radio()));
}

// Every set row's size is checked before its handler runs, for each of its codes.
TEST_F(OidTest, EverySetRowRefusesAShortBufferWithItsSize) {
  for (const OidTable* t : allTables()) {
    for (ULONG i = 0; i < t->SetCount; ++i) {
      const OidSetRow& row = t->Sets[i];
      // A row of size 0 sets no minimum, so there is no shorter buffer to try, and 0 - 1 would
      // wrap.
      if (row.Size == 0) continue;
      // The second code must obey the same size as the first. An Alias of 0 is no code and is
      // skipped.
      for (ULONG oid : {row.Oid, row.Alias}) {
        if (oid == 0) continue;
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << oid);
        // The caller is not the core service, yet a short OID_802_11_TEST gets a length error
        // here, not a refusal of the caller. The engine compares the size before the handler can
        // ask who is calling.
        Answer a = other_->set(oid, std::vector<uint8_t>(row.Size - 1, 0xFF));
        EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
        EXPECT_EQ(a.needed, row.Size);
        EXPECT_EQ(a.done, 0u);
      }
    }
  }
  EXPECT_FALSE(OidIsPending(radio()));
}

// ---- The writer family ------------------------------------------------------------------------

// Each writer completes the request that is pending: a memory access held by its bound gives
// one to complete.
TEST_F(OidTest, WritersAnswerAndCheckTheBuffer) {
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TrafficCountersRecord counters{};
  // One field is set to a value other than zero, so that the comparison can tell a copied record
  // from an empty buffer.
  counters.DirectedBytesSent = 0x11223344;
  const auto* counterBytes = reinterpret_cast<const uint8_t*>(&counters);
  // A writer takes its answer either from value or from data and count. Byte and U16 keep the low
  // part, so 0x1FF becomes FF and 0x12345 becomes 45 23. A Rate of 0 is written as 4. Frequency
  // turns a channel into kHz: channel 6 is 2407 + 5 * 6 = 2437 MHz, channel 36 is 5000 + 5 * 36 =
  // 5180 MHz. Address copies six bytes even with a count of 0, while the lists multiply: two U32
  // entries are eight bytes.
  struct Case {
    OidWriterKind kind;
    ULONG value;
    const void* data;
    ULONG count;
    std::vector<uint8_t> answer;
  } cases[] = {
      {OidWriterKind::Byte, 0x1FF, nullptr, 0, {0xFF}},
      {OidWriterKind::U16, 0x12345, nullptr, 0, {0x45, 0x23}},
      {OidWriterKind::Rate, 0, nullptr, 0, {4, 0}},
      {OidWriterKind::Rate, 22, nullptr, 0, {22, 0}},
      {OidWriterKind::U32, 0x01020304, nullptr, 0, {4, 3, 2, 1}},
      {OidWriterKind::Frequency, 6, nullptr, 0, Le32(2437000)},
      {OidWriterKind::Frequency, 36, nullptr, 0, Le32(5180000)},
      {OidWriterKind::Address, 0, bytes, 0, {1, 2, 3, 4, 5, 6}},
      {OidWriterKind::AddressList, 0, bytes, 1, {1, 2, 3, 4, 5, 6}},
      {OidWriterKind::U32List, 0, bytes, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
      {OidWriterKind::Buffer, 0, bytes, 3, {1, 2, 3}},
      {OidWriterKind::ByteList, 0, bytes, 5, {1, 2, 3, 4, 5}},
      {OidWriterKind::Counters, 0, &counters, 176, std::vector<uint8_t>(counterBytes, counterBytes + 176)},
  };
  for (const Case& k : cases) {
    for (bool shortBuffer : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << int(k.kind) << (shortBuffer ? " short" : ""));
      const ULONG size = ULONG(k.answer.size());
      // The full case has at least the 12 bytes of the access header, the short one is one byte
      // below the answer. A Byte answer is thus tried with 12 and with 0 bytes, the counters with
      // 176 and 175.
      const ULONG length = shortBuffer ? size - 1 : std::max<ULONG>(size, 12);
      std::vector<uint8_t> request = Le32s({0x100, 0, 0});
      request.resize(std::max<ULONG>(length, 12));
      // A 12-byte header is needed for the access; the writer then sees the request's buffer.
      ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, request), NDIS_STATUS_PENDING);
      // The buffer cannot go below the 12-byte header or the access would not start, so the
      // shorter length is put into the pending request afterwards. That is the length the writer
      // compares with, even though the memory behind it is larger.
      radio()->PendingLength = length;
      OidWriterOf(k.kind)(radio(), NDIS_STATUS_SUCCESS, k.value, k.data, k.count);
      Answer a = service_->finish();
      // The needed size is reported in both cases, on success as well as when the buffer is too
      // short.
      EXPECT_EQ(a.needed, size);
      if (shortBuffer) {
        EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(a.done, 0u);
      } else {
        EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(a.done, size);
        EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.begin() + size), k.answer);
      }
      plat::ndis::AdvanceClock(kMemoryAccessBoundMs);  // the bound finds nothing pending
    }
  }
  // A failure passes through with the answer's size; with nothing pending a writer does nothing.
  ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x100, 0, 0})), NDIS_STATUS_PENDING);
  // The status handed to a writer takes precedence over its value: the 5 is not reported as
  // written, but needed still says 4.
  OidWriterOf(OidWriterKind::U32)(radio(), NDIS_STATUS_RESOURCES, 5, nullptr, 0);
  Answer a = service_->finish();
  EXPECT_EQ(a.status, NDIS_STATUS_RESOURCES);
  EXPECT_EQ(a.needed, 4u);
  EXPECT_EQ(a.done, 0u);
  // The request was completed a few lines above, so this call meets an empty slot and must not
  // complete anything a second time.
  OidWriterOf(OidWriterKind::U32)(radio(), NDIS_STATUS_SUCCESS, 5, nullptr, 0);
  plat::ndis::AdvanceClock(kMemoryAccessBoundMs);
}

TEST_F(OidTest, StatusWritersSizeOnlyAndTheTaggedAnswer) {
  // Each case holds a memory access pending, sets the counters a handler would have set, and
  // ends it through one member of the family.
  struct Case {
    OidWriterKind kind;
    NDIS_STATUS status;
    ULONG value;
    ULONG count;
    ULONG done;
    ULONG needed;
  } cases[] = {
      {OidWriterKind::StatusOnly, NDIS_STATUS_SUCCESS, 0, 0, 9, 9},
      {OidWriterKind::StatusOnly, NDIS_STATUS_FAILURE, 0, 0, 9, 9},
      {OidWriterKind::StatusOnlyScan, NDIS_STATUS_SUCCESS, 0, 0, 0, 9},
      {OidWriterKind::SizeOnly, NDIS_STATUS_SUCCESS, 0, 20, 20, 20},
      {OidWriterKind::SizeOnly, NDIS_STATUS_SUCCESS, 0, 21, 0, 21},  // longer than the buffer
      {OidWriterKind::Tagged, NDIS_STATUS_SUCCESS, 11, 0, 16, 16},
      {OidWriterKind::Tagged, NDIS_STATUS_RESOURCES, 11, 0, 0, 16},
  };
  // The pending needed counter is preset to 9 for each case. StatusOnly copies it to done even on
  // failure, and StatusOnlyScan leaves done at 0. SizeOnly replaces needed by its count. Tagged
  // reports 16, its 12-byte header and a 4-byte value.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(k.kind) << " status " << std::hex << k.status);
    // The request is five words, 20 bytes. A SizeOnly count of 20 fits exactly and 21 does not.
    // The two filler words show afterwards which bytes a writer touched.
    ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x100, 0, 0, 0xEEEEEEEE, 0xEEEEEEEE})),
              NDIS_STATUS_PENDING);
    *radio()->PendingNeeded = 9;
    OidWriterOf(k.kind)(radio(), k.status, k.value, nullptr, k.count);
    Answer a = service_->finish();
    // Only SizeOnly compares its count with the buffer and turns the success it was given into a
    // short-buffer status. The other kinds pass their status on as it is.
    const NDIS_STATUS expected =
        k.kind == OidWriterKind::SizeOnly && k.count > 20 ? NDIS_STATUS_BUFFER_TOO_SHORT : k.status;
    EXPECT_EQ(a.status, expected);
    EXPECT_EQ(a.done, k.done);
    EXPECT_EQ(a.needed, k.needed);
    if (k.kind == OidWriterKind::SizeOnly) {
      EXPECT_EQ(ReadLe32(a.data, 12), 0xEEEEEEEEu) << "the getter's data are left as they are";
    }
    if (k.kind == OidWriterKind::Tagged) {
      // The record is updated on failure too, although done is then 0: the word at 4 becomes 1 and
      // the word at 8 becomes 0. On success they are 0 and 1, with the value 11 behind them.
      const bool ok = k.status == NDIS_STATUS_SUCCESS;
      EXPECT_EQ(ReadLe32(a.data, 4), ok ? 0u : 1u);
      EXPECT_EQ(ReadLe32(a.data, 8), ok ? 1u : 0u);
      if (ok) {
        EXPECT_EQ(ReadLe32(a.data, 12), 11u);
      }
    }
    plat::ndis::AdvanceClock(kMemoryAccessBoundMs);
  }
  // The set completions report what they say.
  ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x100, 0, 0})), NDIS_STATUS_PENDING);
  *radio()->PendingNeeded = 7;
  // Both completions get the same preset of 7 as needed. The scan keeps done at 0, while the
  // generic one further down copies the 7 to done.
  OidScanDone(radio(), NDIS_STATUS_SUCCESS);
  Answer a = service_->finish();
  EXPECT_EQ(a.done, 0u);
  EXPECT_EQ(a.needed, 7u);
  ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x100, 0, 0})), NDIS_STATUS_PENDING);
  *radio()->PendingNeeded = 7;
  OidGenericDone(radio(), NDIS_STATUS_SUCCESS);
  a = service_->finish();
  EXPECT_EQ(a.done, 7u);
  ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x100, 0, 0})), NDIS_STATUS_PENDING);
  // The tunnel completion takes its size from the card's reply length. 13 is one more than the
  // 12-byte buffer, so the success passed in becomes a short-buffer status.
  card()->TunnelReplyLength = 13;
  OidTunnelDone(radio(), NDIS_STATUS_SUCCESS);
  a = service_->finish();
  EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT) << "a reply longer than the buffer";
  EXPECT_EQ(a.needed, 13u);
  EXPECT_EQ(a.done, 0u);
  plat::ndis::AdvanceClock(kMemoryAccessBoundMs);
}

// ---- Engine set rows ---------------------------------------------------------------------------

TEST_F(OidTest, SetSizeRulesAndValues) {
  // 19 bytes lie above the 12-byte minimum and are no multiple of four. The set must report all 19
  // as done and needed, not the minimum.
  std::vector<uint8_t> addresses19(19);
  addresses19[0] = 1;     // one address
  addresses19[4] = 0x02;  // type
  addresses19[10] = 0xC0;
  addresses19[14] = 0x0A;
  // The size is judged before the value: a two-byte lookahead is a length error, and 1501 in four
  // bytes is a data error because the limit is 1500. Some rows take an empty buffer and still
  // report 4. The network addresses differ again, since 11 bytes are a data error with 12 needed.
  // The power values are NDIS device states, so 3 is D2, which is known but not supported, and 9
  // is no state at all.
  struct Case {
    NDIS_OID oid;
    std::vector<uint8_t> data;
    NDIS_STATUS status;
    ULONG done;
    ULONG needed;
  } cases[] = {
      {OID_GEN_CURRENT_LOOKAHEAD, Le32(1500), NDIS_STATUS_SUCCESS, 4, 4},
      {OID_GEN_CURRENT_LOOKAHEAD, Le32(1501), NDIS_STATUS_INVALID_DATA, 0, 4},
      {OID_GEN_CURRENT_LOOKAHEAD, {1, 2}, NDIS_STATUS_INVALID_LENGTH, 0, 4},
      {OID_GEN_PROTOCOL_OPTIONS, {}, NDIS_STATUS_SUCCESS, 4, 4},
      {0xFF030025, Le32(9), NDIS_STATUS_SUCCESS, 4, 4},
      {0xFF03000E, std::vector<uint8_t>(9), NDIS_STATUS_SUCCESS, 9, 9},
      {OID_GEN_NETWORK_LAYER_ADDRESSES, std::vector<uint8_t>(11), NDIS_STATUS_INVALID_DATA, 0, 12},
      {OID_GEN_NETWORK_LAYER_ADDRESSES, std::vector<uint8_t>(12), NDIS_STATUS_SUCCESS, 12, 12},
      {OID_GEN_NETWORK_LAYER_ADDRESSES, addresses19, NDIS_STATUS_SUCCESS, 19, 19},
      {OID_802_11_ASSOCIATION_INFORMATION, std::vector<uint8_t>(39), NDIS_STATUS_INVALID_LENGTH, 0, 40},
      {OID_802_11_ASSOCIATION_INFORMATION, std::vector<uint8_t>(40), NDIS_STATUS_NOT_SUPPORTED, 0, 40},
      {0xFF03011F, std::vector<uint8_t>(40), NDIS_STATUS_NOT_SUPPORTED, 0, 40},
      {OID_802_11_TEST, std::vector<uint8_t>(27), NDIS_STATUS_INVALID_LENGTH, 0, 28},
      {OID_802_11_CONFIGURATION, std::vector<uint8_t>(31), NDIS_STATUS_INVALID_LENGTH, 0, 32},
      {OID_802_11_CONFIGURATION, Le32s({31, 100, 0, 2412000, 0, 0, 0, 0}), NDIS_STATUS_INVALID_DATA, 0, 32},
      {OID_802_11_MEDIA_STREAM_MODE, Le32(2), NDIS_STATUS_INVALID_DATA, 0, 4},
      {OID_802_11_MEDIA_STREAM_MODE, Le32(0), NDIS_STATUS_SUCCESS, 4, 4},            // already off
      {OID_802_11_MEDIA_STREAM_MODE, {}, NDIS_STATUS_SUCCESS, 4, 4},                 // no value: 0
      {OID_802_11_MEDIA_STREAM_MODE, Le32(1), NDIS_STATUS_ADAPTER_NOT_READY, 0, 4},  // disconnected
      {OID_PNP_SET_POWER, Le32(3), NDIS_STATUS_NOT_SUPPORTED, 0, 4},
      {OID_PNP_SET_POWER, Le32(9), NDIS_STATUS_INVALID_DATA, 0, 4},
      {OID_PNP_SET_POWER, {1}, NDIS_STATUS_INVALID_LENGTH, 0, 4},
      {OID_TALVEX_REGULATORY_MODE, {1, 0}, NDIS_STATUS_INVALID_LENGTH, 0, 4},
  };
  // The cases run in order on one adapter and share its state. The media stream cases rely on the
  // mode still being off and the radio still being disconnected when their turn comes.
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << k.oid << std::dec << " with " << k.data.size());
    Answer a = other_->set(k.oid, k.data);
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.done, k.done);
    EXPECT_EQ(a.needed, k.needed);
  }
  // The refused 1501 must not have been stored. The indication list is empty too, because setting
  // a mode that is already off reports no change.
  EXPECT_EQ(radio()->Lookahead, 1500u);
  EXPECT_TRUE(other_->indications().empty());
  EXPECT_EQ(card()->LastEvent[1], OID_802_11_MEDIA_STREAM_MODE);
}

TEST_F(OidTest, QueryThroughSetCompletesAsAQuery) {
  // Answered at once by the set engine.
  Answer a = other_->query(0xFF03000E, std::vector<uint8_t>(6));
  // The answer is the set's: done is the length of the request, 6 here, as the 9-byte set of the
  // same code reports 9.
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 6u);
  a = other_->query(OID_GEN_NETWORK_LAYER_ADDRESSES, std::vector<uint8_t>(12));
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  // The mark for a query carried by the set engine has to be down again once the request has
  // ended, also when it ended within the call.
  EXPECT_FALSE(radio()->PendingQuery);
  // Completed after the radio's answer, through the query completion (the wrapper notes a
  // completion of the wrong kind, which the fixture's end checks). The radio may answer
  // before the handler returns, so whether NDIS saw it pend is the thread's luck.
  a = other_->query(OID_TALVEX_REGULATORY_MODE, Le32(1));
  // The status is the only outcome checked, not whether the call pended. Both paths must end with
  // the same result and counters.
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 4u);
  EXPECT_FALSE(radio()->PendingQuery);
  // The set form of the same OID completes through the set completion.
  a = other_->set(OID_TALVEX_REGULATORY_MODE, Le32(0));
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 4u);
}

TEST_F(OidTest, MediaStreamModeFollowsWhatTheRadioTook) {
  // The media state is changed under the adapter's lock because the radio's side runs on other
  // threads. Without the connected state the set below would be refused as not ready.
  NdisAcquireSpinLock(&radio()->Lock);
  radio()->MediaState = MEDIA_STATE_CONNECT;
  NdisReleaseSpinLock(&radio()->Lock);
  Answer a = other_->set(OID_802_11_MEDIA_STREAM_MODE, Le32(1));
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 4u);
  // The mode is read back through the query, so the stored value is checked along with the set's
  // status.
  EXPECT_EQ(ReadLe32(other_->query(OID_802_11_MEDIA_STREAM_MODE, std::vector<uint8_t>(4)).data), 1u);
  auto seen = other_->indications();
  ASSERT_EQ(seen.size(), 1u);
  // The first word is the NDIS status type for a media stream change, 1, and the second is the new
  // mode.
  EXPECT_EQ(seen[0], Le32s({1, 1}));
  // Again on: nothing sent, nothing indicated.
  EXPECT_EQ(other_->set(OID_802_11_MEDIA_STREAM_MODE, Le32(1)).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(other_->indications().size(), 1u);
  // Off, asked as a query: the query completion, and the indication of the new mode.
  a = other_->query(OID_802_11_MEDIA_STREAM_MODE, Le32(0));
  EXPECT_EQ(ReadLe32(a.data), 1u) << "a query answers the mode; it does not set it";
  a = other_->set(OID_802_11_MEDIA_STREAM_MODE, Le32(0));
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  seen = other_->indications();
  // Two indications in all, one for on and one for off. The repeated set and the query in between
  // added none.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], Le32s({1, 0}));
  EXPECT_FALSE(radio()->MediaStreamMode);
}

TEST_F(OidTest, ConfigurationQueryAnswersWhatTheRadioHas) {
  Answer a = other_->query(OID_802_11_CONFIGURATION, std::vector<uint8_t>(31));
  EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(a.needed, 32u);
  a = other_->query(OID_802_11_CONFIGURATION, std::vector<uint8_t>(32, 0xEE));
  // The needed size is 32 whether or not the query succeeds, because it is known before the radio
  // is asked.
  EXPECT_EQ(a.needed, 32u);
  if (a.status == NDIS_STATUS_SUCCESS) {
    // done covers the whole 32-byte structure, although the last 16 bytes are not written. The
    // four words that are filled hold the length, the beacon period, the ATIM window and the
    // frequency.
    EXPECT_EQ(a.done, 32u);
    EXPECT_EQ(ReadLe32(a.data, 0), 32u);
    EXPECT_EQ(ReadLe32(a.data, 4), 100u);  // the radio's own beacon period
    EXPECT_EQ(ReadLe32(a.data, 8), 0u);    // ATIM window
    // The channel depends on the simulated radio, so the frequency is only required to be present.
    EXPECT_NE(ReadLe32(a.data, 12), 0u);
    EXPECT_EQ(ReadLe32(a.data, 16), 0xEEEEEEEEu) << "the frequency-hopping part is left alone";
  } else {
    // Until the channel reading answers, its failure is the query's.
    EXPECT_EQ(a.done, 0u);
  }
  EXPECT_FALSE(OidIsPending(radio()));
}

// ---- Tagged parameter -------------------------------------------------------------------------

TEST_F(OidTest, TaggedParameterChecksItsRecord) {
  // A record is a tag, a result, a data length and then the data. For records that are well enough
  // formed, needed is the 12-byte header plus the data. The SSID of 33 gives 45 and fits its
  // 48-byte buffer, so it is refused for exceeding 32 characters and not for lack of room. The WEP
  // key of 6 bytes gives 18 and also fits, but is no valid key length. Several records start with
  // a result of 7 to show that the field is overwritten.
  struct Case {
    bool set;
    std::vector<uint8_t> record;
    NDIS_STATUS status;
    ULONG needed;
    ULONG result;  // the record's result field afterwards (0xDEADBEEF: shorter than a header)
  } cases[] = {
      {false, std::vector<uint8_t>(7), NDIS_STATUS_BUFFER_TOO_SHORT, 12, 0xDEADBEEF},
      {false, Le32s({kTagChannel, 7, 0}), NDIS_STATUS_BUFFER_TOO_SHORT, 13, 0},
      {false, Le32s({kTagSsid, 7, 0, 0}), NDIS_STATUS_INVALID_DATA, 12, 1},
      {true, std::vector<uint8_t>(11, 0x5A), NDIS_STATUS_BUFFER_TOO_SHORT, 12, 0x5A5A5A5A},
      {true, Le32s({kTagSsid, 0, 20, 0}), NDIS_STATUS_INVALID_DATA, 32, 1},   // data beyond the buffer
      {true, Le32s({0x01010199, 0, 1, 0}), NDIS_STATUS_INVALID_DATA, 0, 1},   // unknown tag
      {true, Le32s({kTagPowerMode, 0, 0}), NDIS_STATUS_INVALID_DATA, 12, 1},  // one byte needed
      {true, Le32s({kTagWepKeyNumber, 0, 1, 5}), NDIS_STATUS_INVALID_DATA, 13, 1},
      {true, Le32s({kTagWepKeyNumber, 7, 1, 2}), NDIS_STATUS_SUCCESS, 13, 0},
      {true, Le32s({kTagDefaultKey, 0, 1, 0}), NDIS_STATUS_INVALID_DATA, 13, 1},
      {true, Le32s({kTagWepKey, 0, 6, 0, 0}), NDIS_STATUS_INVALID_DATA, 18, 1},
      {true, Le32s({kTagSsid, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0}), NDIS_STATUS_INVALID_DATA, 45, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.set ? "set " : "query ") << std::hex << ReadLe32(k.record));
    Answer a =
        k.set ? other_->set(OID_TALVEX_TAGGED_PARAM, k.record) : other_->query(OID_TALVEX_TAGGED_PARAM, k.record);
    EXPECT_EQ(a.status, k.status);
    EXPECT_EQ(a.needed, k.needed);
    // The result field inside the record is checked apart from the status: 1 marks an error and 0
    // none. The channel query with a short buffer leaves 0 there, since only the room was lacking.
    EXPECT_EQ(ReadLe32(a.data, 4), k.result);
    // A record without a full header has no result field to rely on, so the buffer must come back
    // exactly as it was sent.
    if (k.record.size() < 12) {
      EXPECT_EQ(a.data, k.record) << "untouched";
    }
  }
  // Key numbers count from 1 and the stored index from 0. Of the cases above only key number 2 was
  // accepted, which gives 1. Below, 4 gives 3 and 1 gives 0.
  EXPECT_EQ(radio()->TaggedKeyIndex, 1u);
  // The second codes: 0xFF030007 queries, 0xFF030008 sets.
  EXPECT_EQ(other_->query(OID_TALVEX_TAGGED_PARAM_QUERY, Le32s({kTagChannel, 0, 0})).needed, 13u);
  EXPECT_EQ(other_->set(OID_TALVEX_TAGGED_PARAM_SET, Le32s({kTagWepKeyNumber, 0, 1, 4})).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(radio()->TaggedKeyIndex, 3u);
  // A query of the set's second code carries out the set.
  EXPECT_EQ(other_->query(OID_TALVEX_TAGGED_PARAM_SET, Le32s({kTagWepKeyNumber, 0, 1, 1})).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(radio()->TaggedKeyIndex, 0u);
}

// ---- Power -------------------------------------------------------------------------------------

TEST_F(OidTest, PowerQueryRefusesAndD0LiftsItD3StopsTheCard) {
  CardContext* c = card();
  // The refusal state is kept for the comparison after D0, which has to restore exactly this
  // value. The check below makes sure it is not the refuse-all state already, or the change could
  // not be seen.
  const ULONG before = c->Refusal;
  ASSERT_NE(before, kCardRefuseAll);
  std::vector<uint8_t> mac;
  // This request succeeds before any power query, so the later refusals of the very same request
  // can be put down to the power state.
  ASSERT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, &mac, 6), NDIS_STATUS_SUCCESS);
  Answer a = other_->query(OID_PNP_QUERY_POWER, std::vector<uint8_t>(4, 0xEE));
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.data, Le32(0));
  // Asking whether the card can sleep is not free of effects: from here on the card turns device
  // requests away until a set of D0 lifts it.
  EXPECT_EQ(c->Refusal, kCardRefuseAll);
  EXPECT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6), NDIS_STATUS_NOT_ACCEPTED);
  // Also with a buffer too short the card stops taking requests.
  EXPECT_EQ(other_->query(OID_PNP_QUERY_POWER, {}).status, NDIS_STATUS_BUFFER_TOO_SHORT);

  // A value of 1 is D0. The card was not stopped yet, so this only lifts the refusal and needs no
  // restart.
  a = other_->set(OID_PNP_SET_POWER, Le32(1));
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(c->Refusal, before);
  EXPECT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, &mac, 6), NDIS_STATUS_SUCCESS);

  // A value of 4 is D3, which goes further than the query did: the card is stopped and marked as
  // powered down, besides refusing requests.
  a = other_->set(OID_PNP_SET_POWER, Le32(4));
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 4u);
  EXPECT_EQ(c->Stopped, 1);
  EXPECT_TRUE(radio()->PoweredDown);
  EXPECT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, nullptr, 6), NDIS_STATUS_NOT_ACCEPTED);
  // D0 after D3 restarts the card and reports the restart's result.
  a = other_->set(OID_PNP_SET_POWER, Le32(1));
  // The restart may succeed or fail on the simulated card, and both are accepted. What must hold
  // is that the powered-down mark agrees with the reported status.
  EXPECT_EQ(bool(radio()->PoweredDown), a.status != NDIS_STATUS_SUCCESS);
}

// ---- The core service's own requests ------------------------------------------------------------

TEST_F(OidTest, MemoryTunnelAndTestOnlyFromTheService) {
  // The header is well formed, and the service uses the same layout with success elsewhere. The
  // refusals below can therefore only be due to the caller.
  const std::vector<uint8_t> header = Le32s({0x200, 4, HOSTBUS_ACCESS_NOW});
  EXPECT_EQ(other_->query(OID_TALVEX_MEMORY_ACCESS, header).status, NDIS_STATUS_NOT_ACCEPTED);
  EXPECT_EQ(other_->set(OID_TALVEX_MEMORY_ACCESS, header).status, NDIS_STATUS_NOT_ACCEPTED);
  EXPECT_EQ(other_->query(OID_TALVEX_DEVICE_TUNNEL, std::vector<uint8_t>(16)).status, NDIS_STATUS_NOT_ACCEPTED);
  EXPECT_EQ(other_->set(OID_TALVEX_DEVICE_TUNNEL, std::vector<uint8_t>(16)).status, NDIS_STATUS_NOT_ACCEPTED);
  EXPECT_EQ(other_->set(OID_802_11_TEST, Le32s({28, 2, 0, 0, 0, 0, 0})).status, NDIS_STATUS_NOT_ACCEPTED);
  // The host's own requests come from no binding at all.
  ULONG done = 0, needed = 0;
  // A query works in the caller's own buffer, so the constant header is copied first.
  std::vector<uint8_t> buffer = header;
  EXPECT_EQ(plat::ndis::QueryAdapter(frametest::kAdapter, OID_TALVEX_MEMORY_ACCESS, buffer.data(), 12, &done, &needed),
            NDIS_STATUS_NOT_ACCEPTED);
  // The refused test request must not have reached the indication code either.
  EXPECT_TRUE(other_->indications().empty());
}

TEST_F(OidTest, MemoryAccessWritesTheCopyAndReadsItBack) {
  // The header words are the address, the byte count and the access mode. The six data bytes
  // follow at offset 12, which makes the 18 bytes reported as done.
  std::vector<uint8_t> write = Le32s({0x300, 6, HOSTBUS_ACCESS_NOW});
  for (uint8_t b : {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}) write.push_back(b);
  Answer a = service_->set(OID_TALVEX_MEMORY_ACCESS, write);
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 18u);
  a = service_->query(OID_TALVEX_MEMORY_ACCESS, Le32s({0x300, 6, HOSTBUS_ACCESS_NOW}));
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  // A read counts only the data. The bytes are returned from the start of the buffer, over the
  // header that asked for them, which is why a 12-byte request can hold a 6-byte answer.
  EXPECT_EQ(a.done, 6u);
  EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.begin() + 6),
            (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));

  // Inner lengths are checked against the buffer.
  a = service_->set(OID_TALVEX_MEMORY_ACCESS, Le32s({0x300, 100, HOSTBUS_ACCESS_NOW, 0}));
  EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
  // The write needs its header and the data it announces: 12 + 100 = 112, far beyond the 16 bytes
  // sent.
  EXPECT_EQ(a.needed, 112u);
  a = service_->set(OID_TALVEX_MEMORY_ACCESS, Le32s({0x300, 8}));
  EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
  EXPECT_EQ(a.needed, 12u);
  a = service_->query(OID_TALVEX_MEMORY_ACCESS, Le32s({0x300, 64, HOSTBUS_ACCESS_NOW}));
  EXPECT_EQ(a.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  // A read needs 64 and not 76, since the header is overwritten by the answer and takes no room of
  // its own.
  EXPECT_EQ(a.needed, 64u);
  // The buffer is large enough for these 8 bytes, so the failure comes from the address range: the
  // access would run from 0x7FFFC to 0x80004.
  a = service_->query(OID_TALVEX_MEMORY_ACCESS, Le32s({0x7FFFC, 8, HOSTBUS_ACCESS_NOW}));
  EXPECT_EQ(a.status, NDIS_STATUS_FAILURE) << "beyond the memory-access area";
  // The byte count is 0, so nothing but the unknown mode 7 can be the reason for the refusal.
  a = service_->set(OID_TALVEX_MEMORY_ACCESS, Le32s({0x300, 0, 7}));
  EXPECT_EQ(a.status, NDIS_STATUS_INVALID_DATA);

  // A deferred write is carried out by the interrupt work from the driver's copy, and its
  // result is the request's.
  write = Le32s({0x310, 2, HOSTBUS_ACCESS_DEFERRED, 0xB2B1});
  // The data word makes the buffer 16 bytes long. Cutting it to 14 leaves the header and the two
  // announced bytes, B1 and B2 in memory order.
  write.resize(14);
  ASSERT_EQ(service_->start(true, OID_TALVEX_MEMORY_ACCESS, write), NDIS_STATUS_PENDING);
  // The interrupt work is called by hand, because the idle card gives none. It completes the
  // pending set, which finish then collects.
  OidMemoryAccessInterrupt(radio());
  a = service_->finish();
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 14u);
  a = service_->query(OID_TALVEX_MEMORY_ACCESS, Le32s({0x310, 2, HOSTBUS_ACCESS_NOW}));
  EXPECT_EQ(a.data[0], 0xB1);
  EXPECT_EQ(a.data[1], 0xB2);

  // A deferred read is carried out by the next interrupt work, here the one of a device
  // request's reply.
  ASSERT_EQ(service_->start(false, OID_TALVEX_MEMORY_ACCESS, Le32s({0x300, 4, HOSTBUS_ACCESS_DEFERRED})),
            NDIS_STATUS_PENDING);
  std::vector<uint8_t> mac;
  // This request goes straight to the card and not through the OID slot, so it can run while the
  // read is pending.
  ASSERT_EQ(request(kCardGet, DOT11_OID_MAC_ADDRESS, &mac, 6), NDIS_STATUS_SUCCESS);
  a = service_->finish();
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 4u);
  // The bytes written at 0x300 are still there, since the deferred write covered only 0x310 and
  // 0x311.
  EXPECT_EQ(std::vector<uint8_t>(a.data.begin(), a.data.begin() + 4), (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
}

TEST_F(OidTest, TunnelPassesTheBufferToTheRadio) {
  std::vector<uint8_t> buffer(16);
  // Rising values from 0x40 to 0x4F make a shifted or shortened reply visible, which equal bytes
  // would not.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(0x40 + i);
  Answer a = service_->query(OID_TALVEX_DEVICE_TUNNEL, buffer);
  ASSERT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 16u);
  EXPECT_EQ(a.data, buffer) << "the simulated radio answers what it was sent";
  a = service_->query(OID_TALVEX_DEVICE_TUNNEL, std::vector<uint8_t>(11));
  // A tunnel buffer that is too small is not accepted, rather than reported as too short. The sets
  // of 8 bytes below get the same status with 0 needed.
  EXPECT_EQ(a.status, NDIS_STATUS_NOT_ACCEPTED);
  for (NDIS_OID oid : {OID_TALVEX_DEVICE_TUNNEL, OID_TALVEX_DEVICE_TUNNEL_SET}) {
    SCOPED_TRACE(oid);
    a = service_->set(oid, buffer);
    EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
    // For a set, done and needed report the length of the radio's reply and not the length of the
    // buffer sent.
    EXPECT_EQ(a.done, card()->TunnelReplyLength);
    EXPECT_EQ(a.needed, card()->TunnelReplyLength);
    a = service_->set(oid, std::vector<uint8_t>(8));
    EXPECT_EQ(a.status, NDIS_STATUS_NOT_ACCEPTED);
    EXPECT_EQ(a.needed, 0u);
  }
}

TEST_F(OidTest, TestIndicationsWithTheirLengthChecked) {
  // The record holds its own length, a type and the event. Type 2 carries the signal strength, and
  // 0xFFFFFFC4 is -60 as a signed number.
  std::vector<uint8_t> rssi = Le32s({28, 2, 0xFFFFFFC4, 0, 0, 0, 0});
  Answer a = service_->set(OID_802_11_TEST, rssi);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(a.done, 28u);
  // The inner length of 20 covers the two leading words and 12 bytes of event, although the buffer
  // is 28 bytes long.
  std::vector<uint8_t> auth = Le32s({20, 1, 0x11, 0x22, 0x33, 0, 0});
  a = service_->set(0xFF030120, auth);
  EXPECT_EQ(a.status, NDIS_STATUS_SUCCESS);
  auto seen = service_->indications();
  ASSERT_EQ(seen.size(), 2u);
  // The signal strength is indicated as one word, not with the rest of the 28-byte record. The
  // authentication event above it in type is indicated as its 20 - 8 = 12 bytes, without the
  // padding.
  EXPECT_EQ(seen[0], Le32(0xFFFFFFC4));
  EXPECT_EQ(seen[1], Le32s({0x11, 0x22, 0x33}));
  a = service_->set(OID_802_11_TEST, Le32s({40, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a.status, NDIS_STATUS_INVALID_LENGTH);
  // The record claims 40 bytes in a 28-byte buffer, and needed reports the claimed length.
  EXPECT_EQ(a.needed, 40u);
  a = service_->set(OID_802_11_TEST, Le32s({28, 3, 0, 0, 0, 0, 0}));
  EXPECT_EQ(a.status, NDIS_STATUS_INVALID_DATA);
  // Still the two from before: neither the record with the wrong length nor the one with the
  // unknown type 3 was indicated.
  EXPECT_EQ(service_->indications().size(), 2u);
}

// The link part's rows through the engines: the statistics block and the event history are
// answered whole, a full-sized event-history query switches the key-event recording by its
// first word, a short one changes nothing, and the network-time setting reads back.
TEST_F(OidTest, LinkRowsAnswerTheStatisticsTheEventHistoryAndTheNetworkTime) {
  CardContext* c = card();
  // One byte is marked so that the block compared below is not all zeros and a copy can be told
  // from an untouched buffer.
  c->Link.Statistics[0] = 0x5A;
  Answer stats = service_->query(OID_TALVEX_RADIO_STATISTICS, std::vector<uint8_t>(kStatisticsBlockSize));
  ASSERT_EQ(stats.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(stats.done, kStatisticsBlockSize);
  EXPECT_EQ(stats.data, std::vector<uint8_t>(c->Link.Statistics, c->Link.Statistics + kStatisticsBlockSize));

  std::vector<uint8_t> history(kEventHistorySize, 0);
  // The history query also takes input: the first word of the buffer, here 1, is read before the
  // answer is written over it.
  history[0] = 1;
  EXPECT_EQ(service_->query(OID_TALVEX_EVENT_HISTORY, history).status, NDIS_STATUS_SUCCESS);
  EXPECT_TRUE(c->Link.KeyEventRecording);
  // The first word is 0 and would switch the recording off if it were heeded. The size has to be
  // checked before the switch for the recording to stay on.
  Answer shortOne = service_->query(OID_TALVEX_EVENT_HISTORY, {0, 0, 0, 0});
  EXPECT_EQ(shortOne.status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(shortOne.needed, kEventHistorySize);
  EXPECT_TRUE(c->Link.KeyEventRecording);  // unchanged
  // The answers go to a buffer of their own, so only the first word has to change here before the
  // same vector is sent again.
  history[0] = 0;
  EXPECT_EQ(service_->query(OID_TALVEX_EVENT_HISTORY, history).status, NDIS_STATUS_SUCCESS);
  EXPECT_FALSE(c->Link.KeyEventRecording);

  EXPECT_EQ(service_->set(OID_TALVEX_NETWORK_TIME, {1, 0, 0, 0}).status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(service_->query(OID_TALVEX_NETWORK_TIME, {0, 0, 0, 0}).data, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(service_->set(OID_TALVEX_NETWORK_TIME, {7, 0, 0, 0}).status, NDIS_STATUS_SUCCESS);  // taken, no change
  // The earlier setting of 1 is still the one read back, so the success of the set with 7 says
  // nothing about the value in force.
  EXPECT_EQ(service_->query(OID_TALVEX_NETWORK_TIME, {0, 0, 0, 0}).data, (std::vector<uint8_t>{1, 0, 0, 0}));
}

}  // namespace
