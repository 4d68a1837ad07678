// The options store: defaults, the band override, older stored forms, damaged records,
// and the reserved bytes.
#include "plat/byteorder.h"
#include "store_test_support.h"
#include "wys/scrambler.h"
#include "wys/stored_tags.h"

namespace store_test {
namespace {

// Drives the store against real registry values and checks it from two sides: what GetOptions()
// hands out from memory, and what Stored() and ReadBack() find in the key without asking the
// store. options() calls Restart() when no store object exists yet, so a test can plant raw bytes
// first. A later Restart() begins afresh from the registry, and LoadOptions() follows it before
// options are read again.
class OptionsStoreTest : public StoreTest {
 protected:
  wys::OptionsStore& options() {
    if (!options_) Restart();
    return *options_;
  }
  KeySnapshot Stored() { return SnapshotKey(wys::kOptionsKey); }
  // ASSERT_EQ returns from this helper only, so a failed key creation marks the test failed but
  // does not stop it. Callers follow with Restart() and LoadOptions(), because the override is
  // applied while loading.
  void SetDisable11a(DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wys::kOperatingVarianceKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, wys::kDisable11aValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  WYS_Options ReadBack() {
    WYS_Options o{};
    wys::StoredPieceReader read = [](DWORD i, BYTE* dst, DWORD room, DWORD* got) -> BOOL {
      HKEY key;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wys::kOptionsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return FALSE;
      std::u16string name = wys::StoredPieceName(WYS_OPTIONS_PIECE_PREFIX, i);
      // Goes in as the room in dst and comes back as the byte count. After a failed query only the
      // return value tells whether dst was filled.
      DWORD size = room;
      LONG e = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, dst, &size);
      RegCloseKey(key);
      *got = size;
      return e == ERROR_SUCCESS;
    };
    // EXPECT rather than ASSERT, since gtest's ASSERT macros need a function returning void. A
    // caller comparing one field therefore also checks that the whole record decodes.
    EXPECT_EQ(wys::ReadStoredOptions(read, &o), wys::StoredStatus::kOk);
    return o;
  }
};

TEST_F(OptionsStoreTest, NoStoredOptionsGiveTheDefaultsWrittenInVersion2) {
  ASSERT_TRUE(options().LoadOptions());
  WYS_Options o, defaults;
  options().GetOptions(&o);
  wys::FillDefaultOptions(&defaults);
  // Both structs start uninitialised and are compared byte for byte, so GetOptions() and
  // FillDefaultOptions() must each write the full struct, reserved bytes included.
  EXPECT_EQ(std::memcmp(&o, &defaults, sizeof o), 0);
  KeySnapshot stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored["OPTIONSINFORMATION0"].first, DWORD(REG_BINARY));
  EXPECT_EQ(stored["OPTIONSINFORMATION0"].second.size(), 260u);
  EXPECT_EQ(stored["OPTIONSINFORMATION0"].second[0], 2);
}

TEST_F(OptionsStoreTest, Disable11aForcesTwoPointFourGigahertz) {
  options().LoadOptions();
  WYS_Options o;
  options().GetOptions(&o);
  // The default band is already 2.4 GHz only, so another band has to be stored first for the
  // override to show.
  o.dwRFBand = WYS_BAND_ALL;
  ASSERT_TRUE(options().SetOptions(o));
  SetDisable11a(1);
  Restart();
  options().LoadOptions();
  options().GetOptions(&o);
  EXPECT_EQ(o.dwRFBand, WYS_BAND_24GHZ_ONLY);
  // The forced band is written back to the registry, which is why clearing the value below does
  // not bring WYS_BAND_ALL back.
  EXPECT_EQ(ReadBack().dwRFBand, WYS_BAND_24GHZ_ONLY);
  SetDisable11a(0);
  Restart();
  options().LoadOptions();
  options().GetOptions(&o);
  EXPECT_EQ(o.dwRFBand, WYS_BAND_24GHZ_ONLY);  // stays what was stored
}

TEST_F(OptionsStoreTest, ADamagedStoredRecordIsKeptAndTheDefaultsRule) {
  options().LoadOptions();
  WYS_Options o;
  options().GetOptions(&o);
  SetText(o.pszLockPassword, u"secret");
  o.dwRFBand = WYS_BAND_ALL;
  options().SetOptions(o);
  KeySnapshot good = Stored();
  std::vector<BYTE> damaged = good["OPTIONSINFORMATION0"].second;
  // One flipped bit leaves the size and the leading version word intact, so the checksum has to
  // catch it.
  damaged[200] ^= 0x40;
  WriteRawPieces(wys::kOptionsKey, WYS_OPTIONS_PIECE_PREFIX, damaged);
  KeySnapshot before = Stored();

  LogCapture log;
  Restart();
  ASSERT_TRUE(options().LoadOptions());
  options().GetOptions(&o);
  EXPECT_EQ(Text(o.pszLockPassword), u"");
  EXPECT_EQ(o.dwRFBand, WYS_BAND_24GHZ_ONLY);
  EXPECT_EQ(Stored(), before);  // not overwritten by the defaults
  EXPECT_TRUE(log.Contains("checksum"));
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("secret"), std::string::npos);

  // The next change replaces it.
  ASSERT_TRUE(options().SetOptions(o));
  EXPECT_EQ(ReadBack().dwRFBand, WYS_BAND_24GHZ_ONLY);
}

TEST_F(OptionsStoreTest, OlderFormIsConvertedAndItsPiecesReplaced) {
  // A version 1 record (1160 bytes in 1172 stored, three pieces) with a scrambled password.
  std::vector<BYTE> r(1172, 0);
  auto word = [&](size_t at, DWORD v) { plat::StoreLe32(r.data() + at, v); };
  word(0, 1);
  // The tag is UTF-16LE with the high bytes left zero: character 39 lands at 4 + 78 = 82, so the
  // tag fills bytes 4 to 83 and the next word starts at 84.
  for (size_t i = 0; i < 40; ++i) r[4 + 2 * i] = BYTE(wys::kOptionsRecordTag[i]);
  word(84, 0);
  word(88, 1);
  word(92, 0);
  word(96, 5);
  WCHAR scrambled[WYS_SCRAMBLED_FIELD_LEN] = {};
  ASSERT_EQ(wys::ScrambleText(u"pw", scrambled, WYS_SCRAMBLED_FIELD_LEN), 0);
  std::memcpy(r.data() + 100, scrambled, sizeof scrambled);
  word(1136, 1);
  word(1140, 0);
  r[1144] = 'C';
  r[1146] = 'A';
  word(1152, 1);
  // The checksum goes in after the last field and before the body is protected, as it covers the
  // plain bytes. It sits in the record's last word, 1156 to 1159.
  ASSERT_TRUE(wys::SetStoredRecordCrc(r.data(), 1160, 1156));
  ASSERT_TRUE(wys::ProtectStoredBody(r.data(), 1172));
  WriteRawPieces(wys::kOptionsKey, WYS_OPTIONS_PIECE_PREFIX, r);
  ASSERT_EQ(Stored().size(), 3u);

  ASSERT_TRUE(options().LoadOptions());
  WYS_Options o;
  options().GetOptions(&o);
  EXPECT_EQ(o.dwAPNetworks, 0u);
  EXPECT_EQ(o.dwAdHocNetworks, 1u);
  EXPECT_EQ(Text(o.pszLockPassword), u"pw");
  EXPECT_EQ(Text(o.pszCountryCode), u"CA");
  EXPECT_EQ(o.bAutoTimeConfig, 0u);
  KeySnapshot stored = Stored();
  // One value left means pieces 1 and 2 of the old form were deleted, not just piece 0
  // overwritten.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored["OPTIONSINFORMATION0"].second.size(), 260u);
  EXPECT_EQ(Text(ReadBack().pszLockPassword), u"pw");

  // A second start finds the current form and writes nothing.
  uint64_t before = plat::RegistryChangeCounter();
  Restart();
  options().LoadOptions();
  EXPECT_EQ(plat::RegistryChangeCounter(), before);
}

TEST_F(OptionsStoreTest, ReservedBytesLiveUntilTheNextStart) {
  options().LoadOptions();
  WYS_Options o;
  options().GetOptions(&o);
  std::memset(o.Reserved, 0x5A, sizeof o.Reserved);
  ASSERT_TRUE(options().SetOptions(o));
  WYS_Options back;
  options().GetOptions(&back);
  EXPECT_EQ(back.Reserved[0], 0x5A);
  EXPECT_EQ(back.Reserved[sizeof back.Reserved - 1], 0x5A);
  // back still holds 0x5A here, so the zeros expected below must come from the reloaded store.
  Restart();
  options().LoadOptions();
  options().GetOptions(&back);
  EXPECT_EQ(back.Reserved[0], 0);
  EXPECT_EQ(back.Reserved[sizeof back.Reserved - 1], 0);
}

TEST_F(OptionsStoreTest, ForeignValuesInTheOptionsKeyGo) {
  options().LoadOptions();
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, wys::kOptionsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  DWORD v = 1;
  RegSetValueExW(key, u"Stray", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  RegCloseKey(key);
  WYS_Options o;
  options().GetOptions(&o);
  // The options passed are the ones just read, so the key is tidied even when no option changes.
  ASSERT_TRUE(options().SetOptions(o));
  EXPECT_EQ(Stored().size(), 1u);
}

}  // namespace
}  // namespace store_test
