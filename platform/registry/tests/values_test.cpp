// Values: types and exact bytes, the size protocol, names, enumeration, deletion.
#include <cstring>

#include "plat/device.h"
#include "regtest.h"

namespace {

using namespace regtest;

// Exercises value storage through the Reg calls and the plat bulk calls, each test starting from
// an empty key on a fresh device. Values are written singly or in bulk, then read back by name
// through Get and by index through RegEnumValueW. Enumeration follows creation order, so the order
// of the writes in a test is part of what it expects. The bulk tests also read the change counter,
// the key's change stamp and the write sequence around a call, which shows whether a call with
// nothing to change really left the store alone.
class Values : public RegistryTest {
 protected:
  // The device is a member of the base fixture, so it is built before SetUp runs and destroyed
  // after TearDown. The key is therefore opened and closed while its device exists.
  void SetUp() override { key_ = Create(HKEY_LOCAL_MACHINE, u"Software\\Values"); }
  void TearDown() override { RegCloseKey(key_); }
  HKEY key_ = nullptr;
};

// Each int is cut to its low byte. Multi-byte numbers are spelled little-endian, so {7, 0, 0, 0}
// is the DWORD 7.
std::vector<BYTE> Bytes(std::initializer_list<int> b) {
  std::vector<BYTE> v;
  for (int x : b) v.push_back(static_cast<BYTE>(x));
  return v;
}

// The key's value names in the order enumeration gives them.
std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    DWORD cch = 32;
    // Any error ends the loop, not just ERROR_NO_MORE_ITEMS. The list is complete only for keys
    // whose names have at most 31 units, since the 32 given in cch include the terminator.
    if (RegEnumValueW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, cch);
  }
  return names;
}

TEST_F(Values, EveryTypeKeepsExactlyItsBytes) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"none", REG_NONE, {}},
      {u"none with data", REG_NONE, Bytes({1, 2, 3})},
      {u"sz", REG_SZ, Sz(u"Connection Timeout.")},
      {u"empty sz", REG_SZ, {}},
      {u"sz odd bytes", REG_SZ, Bytes({'a', 0, 'b'})},  // stored as given, no terminator added
      {u"expand", REG_EXPAND_SZ, Sz(u"%Windows%\\x")},
      {u"binary", REG_BINARY, Payload(7, 9)},
      {u"binary zeros", REG_BINARY, std::vector<BYTE>(33, 0)},
      {u"empty binary", REG_BINARY, {}},
      {u"dword", REG_DWORD, Bytes({0x98, 0x3a, 0, 0})},
      {u"multi", REG_MULTI_SZ, Bytes({'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0})},
      {u"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
      {u"custom type", 0x1234, Bytes({0xff})},
      {u"large", REG_BINARY, Payload(1, 1, 100000)},
  };
  // All values are written before the first is read, so a later write that disturbed an earlier
  // value would show.
  for (const auto& c : cases) ASSERT_EQ(SetBytes(key_, c.name, c.type, c.data), ERROR_SUCCESS) << plat::ToUtf8(c.name);
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::ToUtf8(c.name));
    // The type starts as 0xdead, which no case uses, so a call that failed to fill it in could not
    // pass by chance.
    DWORD type = 0xdead, size = 0;
    // Size only.
    ASSERT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    // Type only.
    type = 0xdead;
    // Leaving out both buffer and size is a valid query for the type alone. A buffer without a
    // size is an error, as MissingValuesAndBadArguments checks.
    EXPECT_EQ(RegQueryValueExW(key_, c.name, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    // Data.
    std::vector<BYTE> got;
    // Get calls twice, first for the size and then for the data. For the empty values the second
    // call has a buffer of zero bytes and must still succeed.
    ASSERT_EQ(Get(key_, c.name, &got), ERROR_SUCCESS);
    EXPECT_EQ(got, c.data);
  }
}

TEST_F(Values, TheSizeProtocol) {
  // Payload makes 512 bytes by default, so 511 below is one byte short, 512 fits exactly and 600
  // leaves room to spare.
  std::vector<BYTE> value = Payload(3, 4);
  ASSERT_EQ(SetBytes(key_, u"ProfileInformation0", REG_BINARY, value), ERROR_SUCCESS);
  struct Case {
    DWORD buffer;
    LONG result;
  } cases[] = {{0, ERROR_MORE_DATA}, {1, ERROR_MORE_DATA}, {511, ERROR_MORE_DATA}, {512, ERROR_SUCCESS},
               {600, ERROR_SUCCESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffer);
    // The real buffer has 600 bytes whatever size the call is told. A write past the stated size
    // thus stays inside the vector and shows up as a changed 0xCC.
    std::vector<BYTE> buf(600, 0xCC);
    DWORD size = c.buffer, type = 0;
    EXPECT_EQ(RegQueryValueExW(key_, u"ProfileInformation0", nullptr, &type, buf.data(), &size), c.result);
    // The last error follows the returned code on success too, so a call that works leaves
    // ERROR_SUCCESS there. No other registry call may come between the two lines.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.result));
    EXPECT_EQ(size, 512u) << "the size word always tells the true size";
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    if (c.result == ERROR_SUCCESS) {
      EXPECT_TRUE(std::equal(value.begin(), value.end(), buf.begin()));
      EXPECT_EQ(buf[512], 0xCC) << "nothing written past the value";
    } else {
      EXPECT_EQ(buf, std::vector<BYTE>(600, 0xCC)) << "nothing copied into a buffer that is too small";
    }
  }
}

TEST_F(Values, MissingValuesAndBadArguments) {
  std::vector<BYTE> data;
  BYTE buf[8];
  DWORD size = 8, reserved = 0;
  EXPECT_EQ(Get(key_, u"absent", &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The value does not exist, yet the answer is ERROR_INVALID_PARAMETER and not
  // ERROR_FILE_NOT_FOUND: bad arguments are reported ahead of a missing value.
  EXPECT_EQ(RegQueryValueExW(key_, u"absent", nullptr, nullptr, buf, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExW(key_, u"absent", &reserved, nullptr, buf, &size), ERROR_INVALID_PARAMETER);
  // Null data is accepted only together with a size of 0, which stores an empty value.
  EXPECT_EQ(RegSetValueExW(key_, u"x", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key_, u"x", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"absent"), ERROR_FILE_NOT_FOUND);
  // A name may have 16383 units, not counting the terminator; one more is refused as a bad
  // parameter.
  std::u16string longest(16383, u'v'), tooLong(16384, u'v');
  EXPECT_EQ(SetDword(key_, longest.c_str(), 1), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(key_, tooLong.c_str(), 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(Values, UnnamedValueIsNullOrEmptyName) {
  // Null and the empty string name the same value. It is written through one form and read through
  // both, then deleted as null and looked up as the empty string.
  ASSERT_EQ(SetBytes(key_, nullptr, REG_SZ, Sz(u"dflt")), ERROR_SUCCESS);
  std::vector<BYTE> a, b;
  EXPECT_EQ(Get(key_, u"", &a), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, nullptr, &b), ERROR_SUCCESS);
  EXPECT_EQ(a, Sz(u"dflt"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(RegDeleteValueW(key_, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, u"", &a), ERROR_FILE_NOT_FOUND);
}

TEST_F(Values, NamesIgnoreCaseAndAReplacedValueKeepsItsPlaceAndName) {
  for (const char16_t* n : {u"Alpha", u"\u00c9t\u00e9", u"Gamma"}) ASSERT_EQ(SetDword(key_, n, 1), ERROR_SUCCESS);
  // This name equals the second one under the fold, accented letters included. The write replaces
  // type and data but must leave the stored spelling and the position in the enumeration as they
  // were.
  ASSERT_EQ(SetBytes(key_, u"\u00e9T\u00c9", REG_SZ, Sz(u"replaced")), ERROR_SUCCESS);
  std::vector<BYTE> data;
  DWORD type = 0;
  ASSERT_EQ(Get(key_, u"\u00c9T\u00c9", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(data, Sz(u"replaced"));
  EXPECT_EQ(Get(key_, u"ALPHA", &data), ERROR_SUCCESS);
  // Only case is ignored: a trailing space makes a different name.
  EXPECT_EQ(Get(key_, u"alpha ", &data), ERROR_FILE_NOT_FOUND);

  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    DWORD cch = 32;
    // The loop is written out here, unlike in ValueNames, because the error that ends it is
    // checked as well.
    LONG e = RegEnumValueW(key_, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) {
      EXPECT_EQ(e, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(name, cch);
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"\u00c9t\u00e9", u"Gamma"}));
}

TEST_F(Values, EnumerationGivesNamesTypesAndData) {
  ASSERT_EQ(SetBytes(key_, u"first", REG_SZ, Sz(u"one")), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"second", REG_BINARY, Payload(1, 1)), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key_, u"third", 3), ERROR_SUCCESS);
  // Deletion closes the gap in the indexes: second moves to 0 and third to 1, and fourth is then
  // added at 2. An index is therefore good only until the key's values change.
  ASSERT_EQ(RegDeleteValueW(key_, u"first"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key_, u"fourth", 4), ERROR_SUCCESS);

  WCHAR name[16];
  BYTE data[600];
  DWORD cch = 16, type = 0, cb = sizeof data;
  ASSERT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"second");
  EXPECT_EQ(cch, 6u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(cb, 512u);
  EXPECT_EQ(std::vector<BYTE>(data, data + 512), Payload(1, 1));

  // The name does not fit: its length (without terminator) comes back, nothing is copied.
  cch = 6;
  // On input cch counts room for the terminator, on output it does not. The name "second" needs 7
  // units, so 6 is too small, and the same 6 comes back as its length. The marker shows that not
  // even part of the name was written.
  name[0] = u'#';
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cch, 6u);
  EXPECT_EQ(name[0], u'#');
  // The data does not fit: name and type are given, the size needed too.
  cch = 16;
  cb = 100;
  type = 0;
  // A short data buffer gives the same error as a short name buffer. A caller can tell them apart
  // by what was filled in, since here the name and type are valid and cb holds the 512 bytes
  // needed.
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, &type, data, &cb), ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(name), u"second");
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(cb, 512u);
  // Size only.
  cch = 16;
  cb = 0;
  // With a null data pointer a cb of 0 is a question and not a short buffer, so the call succeeds
  // and returns the size.
  EXPECT_EQ(RegEnumValueW(key_, 1, name, &cch, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"third");
  EXPECT_EQ(cb, 4u);
  cch = 16;
  EXPECT_EQ(RegEnumValueW(key_, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"fourth");
  cch = 16;
  EXPECT_EQ(RegEnumValueW(key_, 3, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));

  DWORD reserved = 0;
  // Index 0 exists in all four calls, so only the bad argument can cause the error: no name
  // buffer, no name length, a reserved pointer that is not null, or data without a size.
  EXPECT_EQ(RegEnumValueW(key_, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumValueW(key_, 0, name, &cch, nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
}

// Names are kept unit for unit, whatever UTF-16 they hold.
TEST_F(Values, NamesKeepEveryUnit) {
  const std::u16string names[] = {u"lone \xD800 surrogate", u"pair \U0001F600", u"tab\tand\\backslash", u"\u00ff"};
  for (const auto& n : names) ASSERT_EQ(SetDword(key_, n.c_str(), 1), ERROR_SUCCESS);
  std::vector<BYTE> data;
  // The stored name is U+00FF and the lookup uses U+0178. They match because both sides are folded
  // before they are compared.
  EXPECT_EQ(Get(key_, u"\u0178", &data), ERROR_SUCCESS) << "y with diaeresis folds to its capital";
  for (DWORD i = 0; i < 4; ++i) {
    WCHAR name[64];
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(key_, i, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Enumeration returns the name as it was written, not its folded form. The array is in writing
    // order, so index i must give names[i].
    EXPECT_EQ(std::u16string(name, cch), names[i]);
  }
}

TEST_F(Values, DeletingAValueLeavesTheOthers) {
  for (const char16_t* n : {u"a", u"b", u"c"}) ASSERT_EQ(SetDword(key_, n, 1), ERROR_SUCCESS);
  // Deletion finds the name by the same fold as reading does, so B removes b.
  EXPECT_EQ(RegDeleteValueW(key_, u"B"), ERROR_SUCCESS);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(key_, u"b", &data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(key_, u"a", &data), ERROR_SUCCESS);
  EXPECT_EQ(Get(key_, u"c", &data), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key_, u"b"), ERROR_FILE_NOT_FOUND);
  // A value created again comes last.
  ASSERT_EQ(SetDword(key_, u"b", 2), ERROR_SUCCESS);
  WCHAR name[4];
  DWORD cch = 4;
  // With b deleted and created again the order is a, c, b, which puts it at index 2.
  ASSERT_EQ(RegEnumValueW(key_, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"b");
}

// A copy writes into the destination exactly the values the filter lets through that it does
// not hold alike: by type, name length and data size; a value it holds keeps its spelling;
// what it holds alike, or holds besides, is left alone; nothing differing, nothing written.
TEST_F(Values, ACopyWritesWhatTheFilterLetsThroughAndTheDestinationLacks) {
  HKEY dest = Create(HKEY_LOCAL_MACHINE, u"Software\\Copy");
  const std::u16string longName(9, u'n');
  ASSERT_EQ(SetDword(key_, u"Same", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"Changed", REG_SZ, Sz(u"new")), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"Retyped", REG_MULTI_SZ, Sz(u"1")), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key_, u"Missing", 7), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"Binary", REG_BINARY, Bytes({1, 2})), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"Big", REG_SZ, Sz(u"0123456789")), ERROR_SUCCESS);  // 22 bytes
  ASSERT_EQ(SetDword(key_, longName.c_str(), 9), ERROR_SUCCESS);
  // Type and data equal the source's and only the spelling differs. That does not count as a
  // difference, so this value must not be written.
  ASSERT_EQ(SetDword(dest, u"SAME", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(dest, u"CHANGED", REG_SZ, Sz(u"old")), ERROR_SUCCESS);
  // The source holds four bytes under this name too, so equal size alone must not make the two
  // pass as alike.
  ASSERT_EQ(SetDword(dest, u"Retyped", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(dest, u"Own", 5), ERROR_SUCCESS);
  // Bit n stands for type number n, so this mask is 0x92: bits 1, 4 and 7. REG_BINARY is not in
  // it, which keeps Binary out of the copy.
  const DWORD types = 1u << REG_DWORD | 1u << REG_SZ | 1u << REG_MULTI_SZ;

  const uint64_t counter = plat::RegistryChangeCounter();
  DWORD written = 99;
  // The limits are 8 units for a name and 20 bytes for data. Of the seven source values Binary
  // fails on type, Big on its 22 bytes and the long name on its 9 units. Same is already held
  // alike, which leaves Changed, Retyped and Missing: three written.
  ASSERT_EQ(plat::RegCopyValues(key_, dest, types, 8, 20, &written), ERROR_SUCCESS);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(plat::RegistryChangeCounter(), counter + 1) << "one call, one change";
  struct Want {
    const char16_t* name;
    LONG found;
    DWORD type;
    std::vector<BYTE> data;
  } wants[] = {
      {u"Same", ERROR_SUCCESS, REG_DWORD, Bytes({1, 0, 0, 0})},
      {u"Changed", ERROR_SUCCESS, REG_SZ, Sz(u"new")},
      {u"Retyped", ERROR_SUCCESS, REG_MULTI_SZ, Sz(u"1")},
      {u"Missing", ERROR_SUCCESS, REG_DWORD, Bytes({7, 0, 0, 0})},
      {u"Own", ERROR_SUCCESS, REG_DWORD, Bytes({5, 0, 0, 0})},
      {u"Binary", ERROR_FILE_NOT_FOUND, 0, {}},
      {u"Big", ERROR_FILE_NOT_FOUND, 0, {}},
      {longName.c_str(), ERROR_FILE_NOT_FOUND, 0, {}},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(std::string(w.name, w.name + std::char_traits<char16_t>::length(w.name)));
    std::vector<BYTE> data;
    DWORD type = 0;
    ASSERT_EQ(Get(dest, w.name, &data, &type), w.found);
    if (w.found != ERROR_SUCCESS) continue;
    EXPECT_EQ(type, w.type);
    EXPECT_EQ(data, w.data);
  }
  // The destination's own spelling stays; the one value it lacked comes after its own.
  EXPECT_EQ(ValueNames(dest), (std::vector<std::u16string>{u"SAME", u"CHANGED", u"Retyped", u"Own", u"Missing"}));

  // Again: nothing differs, nothing is written and nothing counted, not even an empty write
  // transaction, in a group or on its own.
  uint64_t stamp = 0, after = 0, sequence = 0, sequenceAfter = 0;
  // Three marks are taken before the repeated copies: the key's own stamp, the change counter and
  // the write sequence. The sequence is there to catch a transaction that was opened and committed
  // without any change in it.
  ASSERT_EQ(plat::RegKeyChangeStamp(dest, &stamp), ERROR_SUCCESS);
  const uint64_t again = plat::RegistryChangeCounter();
  ASSERT_TRUE(plat::RegistryWriteSequence(&sequence));
  ASSERT_EQ(plat::RegCopyValues(key_, dest, types, 8, 20, &written), ERROR_SUCCESS);
  EXPECT_EQ(written, 0u);
  {
    plat::RegWriteGroup group;
    ASSERT_EQ(plat::RegCopyValues(key_, dest, types, 8, 20, &written), ERROR_SUCCESS);
    ASSERT_EQ(group.End(), ERROR_SUCCESS);
  }
  ASSERT_TRUE(plat::RegistryWriteSequence(&sequenceAfter));
  EXPECT_EQ(sequenceAfter, sequence);
  ASSERT_EQ(plat::RegKeyChangeStamp(dest, &after), ERROR_SUCCESS);
  EXPECT_EQ(after, stamp);
  EXPECT_EQ(plat::RegistryChangeCounter(), again);
  RegCloseKey(dest);
}

// A copy from or into a key deleted meanwhile says so and writes nothing; inside a write group
// the group's own reads see the copy, and the group's commit keeps it.
TEST_F(Values, ACopyOfOrIntoADeletedKeyWritesNothingAndAGroupSeesItsCopy) {
  HKEY dest = Create(HKEY_LOCAL_MACHINE, u"Software\\Copy");
  HKEY gone = Create(HKEY_LOCAL_MACHINE, u"Software\\Gone");
  ASSERT_EQ(SetDword(key_, u"a", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(gone, u"b", 2), ERROR_SUCCESS);
  // The key is deleted by path while the handle stays open. Later calls through the handle must
  // report ERROR_KEY_DELETED, whether it is the source or the destination.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Gone"), ERROR_SUCCESS);
  const DWORD types = 1u << REG_DWORD;
  DWORD written = 99;
  EXPECT_EQ(plat::RegCopyValues(gone, dest, types, 16, 16, &written), ERROR_KEY_DELETED);
  // The count is set to 0 on failure too; the 99 from before must not survive.
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(plat::RegCopyValues(key_, gone, types, 16, 16, &written), ERROR_KEY_DELETED);
  EXPECT_EQ(plat::RegCopyValues(key_, nullptr, types, 16, 16, &written), ERROR_INVALID_HANDLE);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(dest, u"a", &data), ERROR_FILE_NOT_FOUND);
  {
    plat::RegWriteGroup group;
    ASSERT_EQ(plat::RegCopyValues(key_, dest, types, 16, 16, &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 1u);
    // The group has not ended yet, so this ordinary read has to see changes that are still
    // uncommitted.
    ASSERT_EQ(Get(dest, u"a", &data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes({1, 0, 0, 0}));
    // A failed copy inside the group leaves the group's earlier changes.
    EXPECT_EQ(plat::RegCopyValues(key_, gone, types, 16, 16, &written), ERROR_KEY_DELETED);
    ASSERT_EQ(group.End(), ERROR_SUCCESS);
  }
  ASSERT_EQ(Get(dest, u"a", &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Bytes({1, 0, 0, 0}));
  // The handle of a deleted key still has to be closed by its owner.
  RegCloseKey(gone);
  RegCloseKey(dest);
}

// Setting a list of values writes those the key does not hold alike, in order, as one change
// (a held value keeps its spelling; a name given twice ends with its last data); a list the
// key holds already writes nothing, not even an empty write transaction; a bad list or a
// deleted key writes nothing of it.
TEST_F(Values, SettingValuesIfChangedWritesOnlyWhatDiffers) {
  ASSERT_EQ(SetDword(key_, u"Same", 1), ERROR_SUCCESS);
  ASSERT_EQ(SetBytes(key_, u"Spelt", REG_SZ, Sz(u"old")), ERROR_SUCCESS);
  const DWORD one = 1, two = 2;
  const std::vector<BYTE> text = Sz(u"new"), multi = Sz(u"a"), empty;
  // The entries hold plain pointers to one, two, text and multi, so these must outlive every call
  // that uses the list. The last of those is the one on the deleted key.
  const plat::RegValueSet list[] = {
      {u"same", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4},
      {u"SPELT", REG_SZ, text.data(), DWORD(text.size())},
      {u"Twice", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4},
      {u"Added", REG_MULTI_SZ, multi.data(), DWORD(multi.size())},
      {u"twice", REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4},
      {nullptr, REG_BINARY, nullptr, 0},
  };
  const uint64_t counter = plat::RegistryChangeCounter();
  DWORD written = 99;
  ASSERT_EQ(plat::RegSetValuesIfChanged(key_, list, 6, &written), ERROR_SUCCESS);
  // Of the six entries "same" is held alike and skipped. Spelt, Twice, Added and the unnamed value
  // are written, and the second "twice" only changes the data of the first, which makes 4.
  EXPECT_EQ(written, 4u) << "the name given twice is written once";
  EXPECT_EQ(plat::RegistryChangeCounter(), counter + 1);
  std::vector<BYTE> data;
  DWORD type = 0;
  ASSERT_EQ(Get(key_, u"spelt", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(data, text);
  ASSERT_EQ(Get(key_, u"twice", &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Bytes({2, 0, 0, 0}));
  ASSERT_EQ(Get(key_, u"", &data, &type), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(data, empty);
  // Twice keeps the spelling and place of its first entry although its data came from the second.
  // The unnamed value is listed like the others, with an empty name.
  EXPECT_EQ(ValueNames(key_), (std::vector<std::u16string>{u"Same", u"Spelt", u"Twice", u"Added", u""}));

  uint64_t sequence = 0, after = 0, stamp = 0, stampAfter = 0;
  const bool haveSequence = plat::RegistryWriteSequence(&sequence);
  ASSERT_EQ(plat::RegKeyChangeStamp(key_, &stamp), ERROR_SUCCESS);
  // The key now holds 2 for Twice while the list gives 1 and then 2. Comparing entry by entry
  // would write 1 and then 2 again; only the last data given for a name may decide whether it
  // differs.
  ASSERT_EQ(plat::RegSetValuesIfChanged(key_, list, 6, &written), ERROR_SUCCESS);
  EXPECT_EQ(written, 0u);
  ASSERT_EQ(plat::RegKeyChangeStamp(key_, &stampAfter), ERROR_SUCCESS);
  EXPECT_EQ(stampAfter, stamp);
  ASSERT_TRUE(haveSequence);
  ASSERT_TRUE(plat::RegistryWriteSequence(&after));
  EXPECT_EQ(after, sequence) << "no write transaction";

  const std::u16string tooLong(16384, u'x');
  const plat::RegValueSet bad[][2] = {
      {{u"Fresh", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4}, {tooLong.c_str(), REG_DWORD, nullptr, 0}},
      {{u"Fresh", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4}, {u"NoData", REG_BINARY, nullptr, 4}},
  };
  // Each list opens with a good entry and ends with a bad one: a name of 16384 units, or null data
  // with a size of 4. Fresh must be absent afterwards, so one bad entry keeps the good one before
  // it out as well.
  for (const auto& b : bad) EXPECT_EQ(plat::RegSetValuesIfChanged(key_, b, 2, &written), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(plat::RegSetValuesIfChanged(key_, nullptr, 1, &written), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Get(key_, u"Fresh", &data), ERROR_FILE_NOT_FOUND);

  HKEY gone = Create(HKEY_LOCAL_MACHINE, u"Software\\Gone");
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Gone"), ERROR_SUCCESS);
  EXPECT_EQ(plat::RegSetValuesIfChanged(gone, list, 6, &written), ERROR_KEY_DELETED);
  EXPECT_EQ(written, 0u);
  RegCloseKey(gone);

  // Inside a write group its own reads see the values at once; the commit keeps them.
  const plat::RegValueSet later[] = {{u"Same", REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4}};
  {
    plat::RegWriteGroup group;
    // Same still holds 1 from the start of the test and the list gives 2, so exactly one value is
    // written.
    ASSERT_EQ(plat::RegSetValuesIfChanged(key_, later, 1, &written), ERROR_SUCCESS);
    EXPECT_EQ(written, 1u);
    ASSERT_EQ(Get(key_, u"Same", &data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes({2, 0, 0, 0}));
    ASSERT_EQ(group.End(), ERROR_SUCCESS);
  }
  // The same read as inside the group, now after End, shows that the value was committed and not
  // merely visible to the group.
  ASSERT_EQ(Get(key_, u"Same", &data), ERROR_SUCCESS);
  EXPECT_EQ(data, Bytes({2, 0, 0, 0}));
}

}  // namespace
