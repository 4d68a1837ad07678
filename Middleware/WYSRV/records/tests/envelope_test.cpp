// The stored-record envelope: tags, the CRC convention, body protection and pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "fixtures/stored_fixture.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "records_test_support.h"
#include "wys/stored_record.h"
#include "wys/stored_tags.h"

namespace {

using fixture::Bytes;
using records_test::DeviceTest;

// Makes a record that carries little more than a tag, since the tag checks are the only thing
// tested with it. A null tag leaves the tag out, which gives the "none" case below.
Bytes WithTag(const char16_t* tag, size_t size = 100) {
  fixture::Record r(size);
  r.Word(0, 8);
  if (tag) r.Tag(tag);
  return r.bytes();
}

TEST(RecordTags, EachUseAcceptsItsTags) {
  const char16_t* kOther = u"KOVANE-WYSRV-PROFILE-RECORD-X3442H5CPPR8";  // one letter off
  // The registry takes either profile tag, while each file use takes just one of them. Use 4 is
  // refused even though its tag is a right one, so an unknown use must not fall through to an
  // accepting branch. The options tag is refused for the three profile uses tried.
  struct Case {
    const char16_t* tag;
    DWORD use;
    BOOL ok;
  } cases[] = {
      {wys::kProfileRecordTag, WYS_STORED_USE_SINGLE_FILE, TRUE},
      {wys::kProfileRecordTag, WYS_STORED_USE_FILE_PER_PROFILE, TRUE},
      {wys::kProfileRecordTag, WYS_STORED_USE_PROFILE_SET, FALSE},
      {wys::kProfileRecordTag, WYS_STORED_USE_REGISTRY, TRUE},
      {wys::kProfileRecordTag, 4, FALSE},
      {wys::kProfileSetRecordTag, WYS_STORED_USE_SINGLE_FILE, FALSE},
      {wys::kProfileSetRecordTag, WYS_STORED_USE_FILE_PER_PROFILE, FALSE},
      {wys::kProfileSetRecordTag, WYS_STORED_USE_PROFILE_SET, TRUE},
      {wys::kProfileSetRecordTag, WYS_STORED_USE_REGISTRY, TRUE},
      {wys::kOptionsRecordTag, WYS_STORED_USE_SINGLE_FILE, FALSE},
      {wys::kOptionsRecordTag, WYS_STORED_USE_PROFILE_SET, FALSE},
      {wys::kOptionsRecordTag, WYS_STORED_USE_REGISTRY, FALSE},
      {kOther, WYS_STORED_USE_REGISTRY, FALSE},
      {nullptr, WYS_STORED_USE_REGISTRY, FALSE},
  };
  for (const Case& c : cases) {
    Bytes b = WithTag(c.tag);
    EXPECT_EQ(wys::CheckProfileRecordTag(b.data(), b.size(), c.use), c.ok)
        << (c.tag ? records_test::Utf8(c.tag) : "none") << " use " << c.use;
  }
  Bytes options = WithTag(wys::kOptionsRecordTag);
  EXPECT_TRUE(wys::CheckOptionsRecordTag(options.data(), options.size()));
  Bytes profile = WithTag(wys::kProfileRecordTag);
  EXPECT_FALSE(wys::CheckOptionsRecordTag(profile.data(), profile.size()));
  // A record too short to hold its header has no tag.
  EXPECT_FALSE(wys::CheckProfileRecordTag(profile.data(), 83, WYS_STORED_USE_REGISTRY));
  // The tag in this buffer is right and passed above with the full size. Only the length of 83,
  // one byte less than the 84-byte header, can make the check fail.
  EXPECT_FALSE(wys::CheckOptionsRecordTag(options.data(), 83));
  EXPECT_EQ(wys::GetStoredProfileHeaderSize(), 84u);
  EXPECT_EQ(wys::GetStoredOptionsHeaderSize(), 84u);
}

TEST(StoredRecordCrc, MatchesZlibWithTheFieldTakenAsZero) {
  // The buffer is 40 bytes longer than the 260-byte record placed in it, which leaves bytes behind
  // the record to alter without touching the covered range.
  Bytes r(300);
  for (size_t i = 0; i < r.size(); ++i) r[i] = BYTE(i * 7 + 3);
  // The CRC field takes bytes 256 to 259, the last four of the record. It lies inside the range it
  // protects, so both sides have to count it as zero.
  const size_t size = 260, at = 256;
  uint32_t expected = fixture::ReferenceCrc(r, size, at);
  ASSERT_TRUE(wys::SetStoredRecordCrc(r.data(), size, at));
  EXPECT_EQ(plat::LoadLe32(r.data() + at), expected);
  // Bytes past `size` are not covered.
  r[270] ^= 0xFF;
  EXPECT_TRUE(wys::CheckStoredRecordCrc(r.data(), size, at));
  // The check uses up the stored CRC. A caller that needs the value afterwards must load it first,
  // and must set it again before the record is checked or stored another time.
  for (size_t k = at; k < at + 4; ++k) EXPECT_EQ(r[k], 0);  // the check leaves the field zero
}

TEST(StoredRecordCrc, MismatchAndFieldOutsideTheRecord) {
  Bytes r(260, 0x11);
  ASSERT_TRUE(wys::SetStoredRecordCrc(r.data(), 260, 256));
  // One flipped bit in the covered range, made after the CRC was set, is enough for a mismatch.
  r[5] ^= 1;
  EXPECT_FALSE(wys::CheckStoredRecordCrc(r.data(), 260, 256));
  // The field is cleared on a mismatch too. The OR of the four bytes is zero only if each of them
  // is.
  EXPECT_EQ(r[256] | r[257] | r[258] | r[259], 0);
  // The four-byte field must end within the record: 257 + 4 is 261, one past 260, and an offset of
  // 260 starts at the end. A record of 3 bytes has no room for the field even at offset 0, a case
  // where an unsigned size - 4 would wrap around.
  EXPECT_FALSE(wys::SetStoredRecordCrc(r.data(), 260, 257));
  EXPECT_FALSE(wys::CheckStoredRecordCrc(r.data(), 260, 260));
  EXPECT_FALSE(wys::CheckStoredRecordCrc(r.data(), 3, 0));
  EXPECT_FALSE(wys::SetStoredRecordCrc(nullptr, 260, 0));
}

class BodyProtection : public DeviceTest {};

TEST_F(BodyProtection, IsAesEcbUnderTheRecordKeyAfterThePlainHeader) {
  // The body is what follows the 84-byte header: 260 - 84 is 176 bytes, or 11 whole AES blocks of
  // 16, so no padding is involved.
  fixture::Record plain(260);
  for (size_t i = 0; i < 260; ++i) plain.bytes()[i] = BYTE(i);
  // The fixture's envelope sets a CRC first; compare against its output with the same CRC.
  Bytes expected = fixture::Envelope(plain, 260, 256, 260);
  // ProtectStoredBody does not set a CRC itself. Opening the fixture's envelope gives the plain
  // record with its CRC in place, and protecting that again must give the fixture's bytes exactly.
  Bytes mine = fixture::OpenEnvelope(expected);  // plain with the CRC in place
  ASSERT_TRUE(wys::ProtectStoredBody(mine.data(), mine.size()));
  EXPECT_EQ(mine, expected);
  EXPECT_EQ(std::memcmp(mine.data(), plain.bytes().data(), 84), 0);  // header stays plain
  ASSERT_TRUE(wys::UnprotectStoredBody(mine.data(), mine.size()));
  EXPECT_EQ(mine, fixture::OpenEnvelope(expected));
}

TEST_F(BodyProtection, RefusesBodiesThatAreNotWholeBlocks) {
  Bytes b(300, 0);
  // An empty body is refused as well as a partial block. 15 and 17 bytes lie just below and just
  // above one block, and 16 is the smallest body accepted.
  EXPECT_FALSE(wys::ProtectStoredBody(b.data(), 84));
  EXPECT_FALSE(wys::ProtectStoredBody(b.data(), 84 + 15));
  EXPECT_FALSE(wys::UnprotectStoredBody(b.data(), 84 + 17));
  // A size of 100 would be valid, being 84 + 16, so the null pointer alone causes this failure.
  EXPECT_FALSE(wys::ProtectStoredBody(nullptr, 100));
  EXPECT_TRUE(wys::ProtectStoredBody(b.data(), 84 + 16));
}

TEST_F(BodyProtection, KeyComesFromTheDeviceSetting) {
  // 32 hex digits give a 16-byte key. The fixture gets the same text directly, while the code
  // under test has to read it from the device setting.
  const char kOtherKey[] = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(plat::SetDeviceSetting("RecordProtectionKey", kOtherKey));
  fixture::Record plain(100);
  // The smallest protected record: one block of body after the header, with the CRC in its last
  // four bytes, 96 to 99.
  Bytes expected = fixture::Envelope(plain, 100, 96, 100, kOtherKey);
  Bytes mine = fixture::OpenEnvelope(expected, kOtherKey);
  ASSERT_TRUE(wys::ProtectStoredBody(mine.data(), mine.size()));
  EXPECT_EQ(mine, expected);
  // A setting that is no key makes protection fail; it does not fall back to another key. The key
  // must be settled before the first block is written, or the buffer would be left partly changed.
  ASSERT_TRUE(plat::SetDeviceSetting("RecordProtectionKey", "not a key"));
  EXPECT_FALSE(wys::ProtectStoredBody(mine.data(), mine.size()));
  EXPECT_EQ(mine, expected);  // untouched
}

// Pieces served from a table, as the registry or an export file holds them.
struct PieceSource {
  // A piece is found by its index, so a gap in the numbering is simply a key that is absent.
  std::map<DWORD, Bytes> pieces;
  // The room offered on each call, in order. It is noted before the lookup, so calls that fail are
  // recorded too.
  std::vector<DWORD> asked;
  BOOL operator()(DWORD index, BYTE* dst, DWORD room, DWORD* got) {
    asked.push_back(room);
    auto it = pieces.find(index);
    // A piece larger than the room is a failure, not a cut copy, and *got is then left unset.
    if (it == pieces.end() || it->second.size() > room) return FALSE;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The call still succeeds with a count of 0.
    if (!it->second.empty()) std::memcpy(dst, it->second.data(), it->second.size());
    *got = DWORD(it->second.size());
    return TRUE;
  }
};

// Byte i is seed + 13 * i modulo 256, so the expected content can be rebuilt from the length and
// seed alone.
Bytes Sequence(size_t n, BYTE seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = BYTE(seed + i * 13);
  return b;
}

TEST(StoredPieces, CountsAndNames) {
  // Pieces hold 512 bytes and the count rounds up: 2276 is 4 * 512 + 228, hence five. 512 and 513
  // mark the step from one piece to two, and an empty record has none.
  EXPECT_EQ(wys::StoredPieceCount(2276), 5u);
  EXPECT_EQ(wys::StoredPieceCount(260), 1u);
  EXPECT_EQ(wys::StoredPieceCount(512), 1u);
  EXPECT_EQ(wys::StoredPieceCount(513), 2u);
  EXPECT_EQ(wys::StoredPieceCount(0), 0u);
  EXPECT_EQ(wys::StoredPieceName(WYS_PROFILE_PIECE_PREFIX, 0), u"ProfileInformation0");
  EXPECT_EQ(wys::StoredPieceName(WYS_OPTIONS_PIECE_PREFIX, 12), u"OptionsInformation12");
}

TEST(StoredPieces, ReadsWholePiecesAndAsksOnlyForWhatIsMissing) {
  Bytes all = Sequence(1100, 1);
  PieceSource src;
  src.pieces[0] = Bytes(all.begin(), all.begin() + 512);
  src.pieces[1] = Bytes(all.begin() + 512, all.begin() + 1024);
  src.pieces[2] = Bytes(all.begin() + 1024, all.end());
  Bytes out(1100);
  // std::ref makes the reader work on src itself. A copied PieceSource would collect the requests
  // in its own list and leave src.asked empty.
  ASSERT_TRUE(wys::ReadStoredRecordChunks(out.data(), out.size(), std::ref(src)));
  EXPECT_EQ(out, all);
  // 1100 - 2 * 512 leaves 76, so the last request offers just the bytes still needed, not a full
  // piece.
  EXPECT_EQ(src.asked, (std::vector<DWORD>{512, 512, 76}));
}

TEST(StoredPieces, ShortPieceIsContinuedByTheNext) {
  Bytes all = Sequence(600, 9);
  PieceSource src;
  src.pieces[0] = Bytes(all.begin(), all.begin() + 100);
  src.pieces[1] = Bytes(all.begin() + 100, all.begin() + 100);  // empty
  // After 100 bytes and an empty piece, 500 are missing and this piece holds exactly 500. The
  // index moves on after every successful read, even one that brought nothing.
  src.pieces[2] = Bytes(all.begin() + 100, all.end());
  Bytes out(600);
  ASSERT_TRUE(wys::ReadStoredRecordChunks(out.data(), out.size(), std::ref(src)));
  EXPECT_EQ(out, all);
}

TEST(StoredPieces, MissingOrOverlongPieceFails) {
  Bytes all = Sequence(1100, 1);
  PieceSource missing;
  missing.pieces[0] = Bytes(all.begin(), all.begin() + 512);
  // Index 1 is absent. The piece at index 2 must not slide into its place, or the record would be
  // put together with a hole.
  missing.pieces[2] = Bytes(all.begin() + 512, all.begin() + 1024);
  Bytes out(1100);
  EXPECT_FALSE(wys::ReadStoredRecordChunks(out.data(), out.size(), std::ref(missing)));

  PieceSource overlong;  // the last piece holds more than the record needs
  overlong.pieces[0] = Bytes(all.begin(), all.begin() + 512);
  overlong.pieces[1] = Bytes(all.begin() + 512, all.begin() + 1024);
  // Only 76 bytes are still needed and this piece holds 100, so the reader itself refuses it.
  overlong.pieces[2] = Sequence(100, 3);
  EXPECT_FALSE(wys::ReadStoredRecordChunks(out.data(), out.size(), std::ref(overlong)));

  // A reader that claims more bytes than the room it was given is not believed.
  auto liar = [](DWORD, BYTE*, DWORD room, DWORD* got) -> BOOL {
    *got = room + 1;
    return TRUE;
  };
  // The first call already claims 513 bytes for a room of 512. Accepting that count would move the
  // write position further than the reader was allowed to fill.
  EXPECT_FALSE(wys::ReadStoredRecordChunks(out.data(), out.size(), liar));
  // Endless empty pieces end the read.
  auto empty = [](DWORD, BYTE*, DWORD, DWORD* got) -> BOOL {
    *got = 0;
    return TRUE;
  };
  // Success with no bytes makes no progress, so the loop needs a bound of its own beside the count
  // of missing bytes.
  EXPECT_FALSE(wys::ReadStoredRecordChunks(out.data(), out.size(), empty));
  EXPECT_FALSE(wys::ReadStoredRecordChunks(out.data(), out.size(), nullptr));
}

}  // namespace
