// Keys: creation and dispositions, paths, names, enumeration, deletion, descriptions, handles.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plat/device.h"
#include "plat/handles.h"
#include "regtest.h"

namespace {

using namespace regtest;
using Keys = RegistryTest;

// Asks for index 0, 1, 2 and so on until ERROR_NO_MORE_ITEMS, so the names come back in
// enumeration order and tests can compare order as well as content. On another error it records a
// test failure and returns what it has; without that break a bad handle would loop forever.
std::vector<std::u16string> SubkeyNames(HKEY k) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    WCHAR buf[300];
    // The count is both input and output, so it must be set again for each index. 300 leaves room
    // for the longest name, 255 characters plus its terminator.
    DWORD cch = 300;
    LONG e = RegEnumKeyExW(k, i, buf, &cch, nullptr, nullptr, nullptr, nullptr);
    if (e == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(e, ERROR_SUCCESS);
    if (e != ERROR_SUCCESS) break;
    // On success cch is the length without the terminator, so the string is built from exactly
    // that many characters.
    names.emplace_back(buf, cch);
  }
  return names;
}

TEST_F(Keys, CreateReportsWhetherTheKeyIsNew) {
  DWORD disp = 0;
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\App", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  // Success is checked in the thread's last error too, not just in the returned code.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HKEY again = Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\App", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // If both opens gave the same handle, the closing loop below would fail on the second close of
  // it.
  EXPECT_NE(again, k) << "every open gives a handle of its own";
  // The keys on the way were created too.
  HKEY mid = Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // Only the last missing name decides: one new key below existing ones is "created".
  HKEY below = Create(mid, u"App\\New", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  for (HKEY h : {k, again, mid, below}) EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
  HKEY out;
  // With a null result pointer there is nowhere to put the handle, so the call is refused as a bad
  // argument.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, nullptr, 0, 0, nullptr, nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  // The answer is ERROR_INVALID_PARAMETER rather than ERROR_FILE_NOT_FOUND: the missing result
  // pointer is what gets reported, not the lookup of the name.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"X", 0, 0, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Missing", &out), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// One backslash at the start or end of a path is ignored and case does not matter, but an empty
// name in the middle makes the path invalid. A well-formed path to nothing gives
// ERROR_FILE_NOT_FOUND instead.
TEST_F(Keys, PathForms) {
  HKEY base = Create(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\WYSRV");
  // Closing the handle does not remove the key; the cases below find it again by path.
  RegCloseKey(base);
  struct Case {
    const char16_t* path;
    LONG result;
  } cases[] = {
      {u"Drivers\\BuiltIn\\WYSRV", ERROR_SUCCESS},
      {u"\\Drivers\\BuiltIn\\WYSRV", ERROR_SUCCESS},
      {u"Drivers\\BuiltIn\\WYSRV\\", ERROR_SUCCESS},
      {u"\\Drivers\\BuiltIn\\WYSRV\\", ERROR_SUCCESS},
      {u"drivers\\BUILTIN\\wysrv", ERROR_SUCCESS},
      {u"Drivers\\\\BuiltIn", ERROR_INVALID_PARAMETER},
      {u"Drivers\\BuiltIn\\WYSRV\\Missing", ERROR_FILE_NOT_FOUND},
      {u"Drivers/BuiltIn", ERROR_FILE_NOT_FOUND},  // '/' is part of a name, not a separator
  };
  for (const auto& c : cases) {
    HKEY k = nullptr;
    // The path goes into the failure message as UTF-8, since it tells which row of the table
    // failed.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, c.path, &k), c.result) << plat::ToUtf8(c.path);
    if (c.result == ERROR_SUCCESS) RegCloseKey(k);
  }
  // The limit is on a single name, counted without its terminator: 255 characters are accepted and
  // 256 are refused.
  std::u16string longest(255, u'n'), tooLong(256, u'n');
  HKEY k;
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, longest.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, tooLong.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
  // Creation applies the same rule as opening: the doubled backslash is an error and is not folded
  // into one separator.
  EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A\\\\B", 0, nullptr, 0, 0, nullptr, &k, nullptr),
            ERROR_INVALID_PARAMETER);
}

// A value written through one handle is read through two others, which proves that they lead to
// one key and not to copies.
TEST_F(Keys, EmptySubkeyOpensTheSameKeyAgain) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Same");
  // A null pointer and an empty string must behave alike here. The cast gives the braced list one
  // element type.
  for (const char16_t* sub : {static_cast<const char16_t*>(nullptr), u""}) {
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyExW(k, sub, 0, KEY_READ, &again), ERROR_SUCCESS);
    // This stops the test if the handles are equal, because closing "again" would then close k,
    // which is still needed below.
    ASSERT_NE(again, k);
    // Written through the second handle, and read back later through viaCreate and k.
    EXPECT_EQ(SetDword(again, u"v", 7), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  }
  DWORD disp = 0;
  HKEY viaCreate = Create(k, u"", &disp);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  std::vector<BYTE> data;
  EXPECT_EQ(Get(viaCreate, u"v", &data), ERROR_SUCCESS);
  // SetDword stores a 32-bit number, so four bytes are expected.
  EXPECT_EQ(data.size(), 4u);
  // Closing one handle leaves the others working.
  EXPECT_EQ(RegCloseKey(viaCreate), ERROR_SUCCESS);
  EXPECT_EQ(Get(k, u"v", &data), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST_F(Keys, NamesIgnoreCaseAndKeepIt) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Case");
  // "created" is the spelling stored first, and "other" is the same name with the case of letters
  // changed. In the Greek pair the accented iota is the same in both, so the other four letters
  // carry the test.
  struct Case {
    const char16_t* created;
    const char16_t* other;
  } cases[] = {
      {u"MiXeD", u"mixed"},
      {u"\u00c4rger", u"\u00e4RGER"},                // Latin-1
      {u"\u0152uvre", u"\u0153UVRE"},                // Latin Extended-A
      {u"\u03a3\u03bf\u03c6\u03af\u03b1", u"\u03c3\u039f\u03a6\u03af\u0391"},  // Greek
      {u"\u041c\u043e\u0441\u043a\u0432\u0430", u"\u043c\u041e\u0421\u041a\u0412\u0410"},  // Cyrillic
  };
  for (const auto& c : cases) {
    DWORD disp = 0;
    HKEY a = Create(parent, c.created, &disp);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // The second spelling has to find the key made by the first. A fold that missed one letter
    // would make a new key and report REG_CREATED_NEW_KEY.
    HKEY b = Create(parent, c.other, &disp);
    EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY)) << plat::ToUtf8(c.other);
    RegCloseKey(a);
    RegCloseKey(b);
  }
  // The expected list uses the first spellings in table order, so it would show if opening by
  // another spelling had renamed, moved or doubled a key.
  std::vector<std::u16string> expected;
  for (const auto& c : cases) expected.emplace_back(c.created);
  EXPECT_EQ(SubkeyNames(parent), expected);
  // Letters outside the fold stay distinct.
  HKEY sharp1 = Create(parent, u"stra\u00dfe"), sharp2 = Create(parent, u"STRASSE");
  // The sharp s is not expanded to "SS", so the two names are two keys: 5 from the table plus 2
  // gives 7.
  EXPECT_EQ(SubkeyNames(parent).size(), expected.size() + 2);
  RegCloseKey(sharp1);
  RegCloseKey(sharp2);
  RegCloseKey(parent);
}

// Order is that of creation, neither alphabetical nor by case. Indexes are positions in the
// current list, so code that deletes while it enumerates sees later keys move down by one.
TEST_F(Keys, EnumerationFollowsCreationOrder) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Order");
  for (const char16_t* n : {u"zeta", u"Alpha", u"mu", u"Beta"}) RegCloseKey(Create(parent, n));
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::u16string>{u"zeta", u"Alpha", u"mu", u"Beta"}));
  // Deleting one closes the gap; a new key comes last.
  EXPECT_EQ(RegDeleteKeyW(parent, u"mu"), ERROR_SUCCESS);
  RegCloseKey(Create(parent, u"aardvark"));
  EXPECT_EQ(SubkeyNames(parent), (std::vector<std::u16string>{u"zeta", u"Alpha", u"Beta", u"aardvark"}));

  WCHAR buf[16];
  DWORD cch = 4;  // "zeta" needs 5 with its terminator
  EXPECT_EQ(RegEnumKeyExW(parent, 0, buf, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  // After the failed call cch holds 4, which is the size passed in and also the length of "zeta"
  // without its terminator.
  EXPECT_EQ(cch, 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  // The size going in counts the terminator and the length coming out does not: 5 goes in, 4 comes
  // back.
  cch = 5;
  EXPECT_EQ(RegEnumKeyExW(parent, 0, buf, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(cch, 4u);
  EXPECT_EQ(std::u16string(buf), u"zeta");
  cch = 16;
  // Four keys remain, at indexes 0 to 3, so 4 is the first index past the end.
  EXPECT_EQ(RegEnumKeyExW(parent, 4, buf, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // The largest DWORD must also count as past the end; read as a signed number it would be -1 and
  // might pass a careless range check.
  EXPECT_EQ(RegEnumKeyExW(parent, 0xFFFFFFFFu, buf, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  // The name buffer and its count are both required, even though index 0 exists. The class and
  // time arguments may be null, as in the calls above.
  EXPECT_EQ(RegEnumKeyExW(parent, 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegEnumKeyExW(parent, 0, buf, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(parent);
}

TEST_F(Keys, ClassAndLastWriteTime) {
  WCHAR cls[] = u"ProfileClass";
  HKEY k = nullptr;
  // Creating Child makes Cls on the way; the class text is checked on Child, the last key of the
  // path.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Cls\\Child", 0, cls, 0, 0, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  HKEY parent;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Cls", &parent), ERROR_SUCCESS);
  WCHAR name[32], got[32];
  DWORD cch = 32, cchClass = 32;
  FILETIME ft{};
  ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, got, &cchClass, &ft), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(got), u"ProfileClass");
  // "ProfileClass" has 7 + 5 = 12 characters; the terminator is not counted.
  EXPECT_EQ(cchClass, 12u);
  // FILETIME counts steps of 100 ns from 1601 and its low half wraps after about 429 seconds, so a
  // present-day time has a nonzero high half.
  EXPECT_NE(ft.dwHighDateTime, 0u);
  cchClass = 5;
  EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &cch, nullptr, got, &cchClass, nullptr), ERROR_MORE_DATA);
  // After ERROR_MORE_DATA the class count holds the full length, 12, and not the 5 passed in. A
  // caller can add one for the terminator and try again.
  EXPECT_EQ(cchClass, 12u);
  // The count was overwritten by the last call, so it is set back to the real buffer size.
  cchClass = 32;
  DWORD maxClass = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, got, &cchClass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(got), u"ProfileClass");
  // The maximum class length is taken over the subkeys of the key asked about, so it is asked of
  // the parent: its subkey Child has a class of 12 characters.
  ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, nullptr, nullptr, &maxClass, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(maxClass, 12u);
  // The class of an existing key stays what it was.
  WCHAR other[] = u"Other";
  HKEY again;
  // Child exists, so this call just opens it and the class argument has no effect.
  ASSERT_EQ(RegCreateKeyExW(parent, u"Child", 0, other, 0, 0, nullptr, &again, nullptr), ERROR_SUCCESS);
  cchClass = 32;
  ASSERT_EQ(RegQueryInfoKeyW(again, got, &cchClass, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(got), u"ProfileClass");
  for (HKEY h : {k, parent, again}) RegCloseKey(h);
}

TEST_F(Keys, QueryInfoDescribesSubkeysAndValues) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Info");
  // Starting at 99 makes an output that the call failed to write stand out from a real zero.
  DWORD subkeys = 99, maxSub = 99, values = 99, maxName = 99, maxData = 99, sd = 99;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             &sd, nullptr),
            ERROR_SUCCESS);
  // An empty key reports 0 for the maxima as well as the counts, so callers need no special case
  // for them.
  EXPECT_EQ((std::vector<DWORD>{subkeys, maxSub, values, maxName, maxData, sd}), (std::vector<DWORD>(6, 0)));

  RegCloseKey(Create(k, u"ab"));
  // This makes three keys, one below the other, but just "abcdefg" is a direct subkey of k. Its 7
  // characters are the longest direct name.
  RegCloseKey(Create(k, u"abcdefg\\deeper\\still"));
  RegCloseKey(Create(k, u"xyz"));
  EXPECT_EQ(SetDword(k, u"n", 1), ERROR_SUCCESS);
  // This value supplies both maxima: its name has 10 characters and its data 700 bytes. Name
  // lengths are in characters, data lengths in bytes.
  EXPECT_EQ(SetBytes(k, u"LongerName", REG_BINARY, std::vector<BYTE>(700, 1)), ERROR_SUCCESS);
  // The value with the empty name is the key's default value, and it counts like the others, which
  // brings the total to 3.
  EXPECT_EQ(SetBytes(k, u"", REG_SZ, Sz(u"default")), ERROR_SUCCESS);
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName, &maxData,
                             &sd, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 3u);  // direct subkeys only
  EXPECT_EQ(maxSub, 7u);
  EXPECT_EQ(values, 3u);
  EXPECT_EQ(maxName, 10u);
  EXPECT_EQ(maxData, 700u);
  EXPECT_EQ(sd, 0u);
  DWORD dummy;
  // The fourth argument is reserved: a pointer other than null is refused, even on a good handle
  // with no other output asked for.
  EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, &dummy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  RegCloseKey(k);
}

// The handle "deep" stays open throughout, so the test also shows that an open handle inside the
// subtree does not block the deletion.
TEST_F(Keys, DeleteRemovesTheWholeSubtree) {
  HKEY deep = Create(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A\\B\\C");
  EXPECT_EQ(SetDword(deep, u"deep", 1), ERROR_SUCCESS);
  HKEY a;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A", &a), ERROR_SUCCESS);
  EXPECT_EQ(SetDword(a, u"top", 2), ERROR_SUCCESS);
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Tree\\Sibling"));
  RegCloseKey(a);

  HKEY tree;
  // The parent is held open so that its list of subkeys can be compared after each deletion.
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Tree", &tree), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(tree, u"a"), ERROR_SUCCESS);  // any case
  EXPECT_EQ(SubkeyNames(tree), (std::vector<std::u16string>{u"Sibling"}));
  HKEY gone;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Tree\\A\\B\\C", &gone), ERROR_FILE_NOT_FOUND);
  // Deleting the same name twice is an error the second time, not a silent success.
  EXPECT_EQ(RegDeleteKeyW(tree, u"A"), ERROR_FILE_NOT_FOUND);
  // A new key of the same name starts empty: nothing of the old subtree is left behind.
  HKEY fresh = Create(tree, u"A");
  // Nonzero starting values, so the zeros expected below must have been written by the call.
  DWORD subkeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyW(fresh, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);

  // A path below the handle, and the handle's own key with an empty path.
  RegCloseKey(Create(fresh, u"X\\Y"));
  // The path follows the same rules as for opening: the outer backslashes are ignored. X goes
  // together with Y below it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"\\Software\\Tree\\A\\X\\"), ERROR_SUCCESS);
  // With an empty path the handle's own key is deleted. The handle stays allocated and still has
  // to be closed, as done below.
  EXPECT_EQ(RegDeleteKeyW(fresh, u""), ERROR_SUCCESS);
  EXPECT_EQ(SubkeyNames(tree), (std::vector<std::u16string>{u"Sibling"}));
  EXPECT_EQ(RegCloseKey(fresh), ERROR_SUCCESS);

  // On a root the empty path would mean the root itself, and that is refused.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
  // Null is not taken as an empty path here, unlike in RegOpenKeyExW, where both open the handle's
  // own key.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr), ERROR_INVALID_PARAMETER);
  RegCloseKey(tree);
  RegCloseKey(deep);
}

// A handle is tied to the key it was opened on, not to the path. Calls through it report
// ERROR_KEY_DELETED, and closing it is the one call here that succeeds.
TEST_F(Keys, HandleOfADeletedKeyReportsKeyDeleted) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Doomed\\Inner");
  EXPECT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
  // The parent is deleted, so Inner goes as part of the subtree and not by its own name.
  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Doomed"), ERROR_SUCCESS);
  // The same path again is a different key: the old handle stays dead.
  HKEY reborn = Create(HKEY_LOCAL_MACHINE, u"Software\\Doomed\\Inner");

  std::vector<BYTE> data;
  WCHAR name[32];
  DWORD cch = 32, one = 1, cb = 4;
  HKEY sub;
  EXPECT_EQ(Get(k, u"v", &data), ERROR_KEY_DELETED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_KEY_DELETED));
  EXPECT_EQ(SetDword(k, u"v", 2), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteValueW(k, u"v"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumKeyExW(k, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  cch = 32;
  EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &cb),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &one, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(k, u"Child", 0, nullptr, 0, 0, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegOpenKeyExW(k, u"", 0, 0, &sub), ERROR_KEY_DELETED);
  // No "Child" exists either, but the deleted key is reported before any lookup below it could
  // give ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegOpenKeyExW(k, u"Child", 0, 0, &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(k, u""), ERROR_KEY_DELETED);
  EXPECT_EQ(RegFlushKey(k), ERROR_KEY_DELETED);
  // The owner still has to close the handle, and doing so is no error.
  EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // The new key has no "v": neither the value 1 of its predecessor nor the refused write of 2 has
  // reached it.
  EXPECT_EQ(Get(reborn, u"v", &data), ERROR_FILE_NOT_FOUND);
  RegCloseKey(reborn);
}

// An object that can sit in the handle table but is no registry key. With it the test can tell a
// check of the object's kind from a check that the handle merely exists.
struct NotAKey : plat::HandleObject {
  plat::HandleKind kind() const override { return plat::HandleKind::Other; }
};

TEST_F(Keys, BadHandlesAreRefused) {
  HKEY closed = Create(HKEY_LOCAL_MACHINE, u"Software\\Closed");
  // Closed at once, so the variable holds a value that was valid before and no longer is.
  RegCloseKey(closed);
  HANDLE other = plat::InsertHandle(std::make_shared<NotAKey>());
  // In order: null, a closed handle, a live handle of another kind, a number not obtained from any
  // call here, and a value with the high bit set like the roots. The four roots used in these
  // tests are 0x80000000 to 0x80000003, so the last one names none of them.
  HKEY bad[] = {nullptr, closed, reinterpret_cast<HKEY>(other), reinterpret_cast<HKEY>(UlongToHandle(0x1234)),
                reinterpret_cast<HKEY>(UlongToHandle(0x80000005u))};
  for (HKEY h : bad) {
    HKEY out;
    std::vector<BYTE> data;
    WCHAR name[8];
    DWORD cch = 8;
    EXPECT_EQ(RegOpenKeyExW(h, u"x", 0, 0, &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegCreateKeyExW(h, u"x", 0, nullptr, 0, 0, nullptr, &out, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get(h, u"x", &data), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(h, u"x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueW(h, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteKeyW(h, u"x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumKeyExW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegEnumValueW(h, 0, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(h), ERROR_INVALID_HANDLE);
    // RegCloseKey must also refuse the handle of another kind; closing it here would take it from
    // its owner.
    EXPECT_EQ(RegCloseKey(h), ERROR_INVALID_HANDLE);
  }
  // Success here shows that the refused RegCloseKey call left the object's handle open.
  EXPECT_TRUE(CloseHandle(other));
}

// The same path is written under four roots with a different number in each. If two roots shared a
// tree, the later write would replace the earlier one and the second loop would read the wrong
// number.
TEST_F(Keys, RootsAreSeparateTreesAndNeedNoClosing) {
  HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
  for (DWORD i = 0; i < 4; ++i) {
    HKEY k = Create(roots[i], u"Shared\\Name");
    EXPECT_EQ(SetDword(k, u"root", i), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  for (DWORD i = 0; i < 4; ++i) {
    // The array must stay in the order of the root values, since the index is added to 0x80000000:
    // HKEY_LOCAL_MACHINE at index 2 is 0x80000002.
    EXPECT_EQ(HandleToUlong(reinterpret_cast<HANDLE>(roots[i])), 0x80000000u + i);
    // A root value carried through a 32-bit field still names the root.
    HKEY viaField = reinterpret_cast<HKEY>(UlongToHandle(0x80000000u + i));
    HKEY k;
    ASSERT_EQ(Open(viaField, u"Shared\\Name", &k), ERROR_SUCCESS);
    DWORD v = 99, cb = 4;
    EXPECT_EQ(RegQueryValueExW(k, u"root", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb), ERROR_SUCCESS);
    EXPECT_EQ(v, i);
    RegCloseKey(k);
    // Closing a root reports success but leaves it usable: HKEY_LOCAL_MACHINE has been closed here
    // before the code after the loop writes through it.
    EXPECT_EQ(RegCloseKey(roots[i]), ERROR_SUCCESS);
  }
  // Values directly on a root.
  EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, u"OnRoot", 5), ERROR_SUCCESS);
  std::vector<BYTE> data;
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, u"OnRoot", &data), ERROR_SUCCESS);
  // The same name under another root is not found, so values on a root belong to that root alone.
  EXPECT_EQ(Get(HKEY_CURRENT_USER, u"OnRoot", &data), ERROR_FILE_NOT_FOUND);
}

TEST_F(Keys, HandlesDoNotCrossDeviceRoots) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\FirstDevice");
  EXPECT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
  {
    // While this object lives, its directory is the device root, so the same path leads to
    // another, empty store.
    kvtest::TempDevice second;
    HKEY out;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\FirstDevice", &out), ERROR_FILE_NOT_FOUND);
    std::vector<BYTE> data;
    // The handle from the first device is refused outright. It must not reach a key of the second
    // store that happens to match.
    EXPECT_EQ(Get(k, u"v", &data), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(std::filesystem::exists(second.root() / "registry.db"));
  }
  // Goes back to the fixture's directory, without which the open below would not look in the first
  // store.
  plat::SetDeviceRoot(device_.root());
  HKEY again;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\FirstDevice", &again), ERROR_SUCCESS);
  RegCloseKey(again);
  RegCloseKey(k);
}

// The counter belongs to the whole registry and the stamp to one key. A change moves the counter
// and gives the new number to the key it touches, so a reader can compare a saved number with the
// present one to learn whether anything changed.
TEST_F(Keys, ChangeCounterAndStampsGrowWithChangesOnly) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Counted");
  uint64_t c0 = plat::RegistryChangeCounter();
  EXPECT_GT(c0, 0u);
  uint64_t s0 = 0;
  ASSERT_EQ(plat::RegKeyChangeStamp(k, &s0), ERROR_SUCCESS);

  // Reads and opens change nothing.
  std::vector<BYTE> data;
  Get(k, u"missing", &data);
  // The key exists, so creating it again is just an open and does not count as a change.
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Counted"));
  EXPECT_EQ(plat::RegistryChangeCounter(), c0);

  EXPECT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
  uint64_t c1 = plat::RegistryChangeCounter(), s1 = 0;
  EXPECT_GT(c1, c0);
  ASSERT_EQ(plat::RegKeyChangeStamp(k, &s1), ERROR_SUCCESS);
  // The stamp is the counter's value at the key's last change. The two are equal here because this
  // key was the last one changed.
  EXPECT_EQ(s1, c1);
  // A failed change leaves the counter alone.
  EXPECT_EQ(RegDeleteValueW(k, u"missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(plat::RegistryChangeCounter(), c1);
  // A new subkey changes the parent's stamp; a change below it does not.
  HKEY child = Create(k, u"Child");
  uint64_t s2 = 0;
  ASSERT_EQ(plat::RegKeyChangeStamp(k, &s2), ERROR_SUCCESS);
  EXPECT_GT(s2, s1);
  EXPECT_EQ(SetDword(child, u"x", 1), ERROR_SUCCESS);
  uint64_t s3 = 0;
  ASSERT_EQ(plat::RegKeyChangeStamp(k, &s3), ERROR_SUCCESS);
  EXPECT_EQ(s3, s2);
  EXPECT_EQ(RegDeleteKeyW(k, u"Child"), ERROR_SUCCESS);
  // Removing a subkey changes the parent's list, so the parent gets a new stamp just as it did on
  // creation.
  ASSERT_EQ(plat::RegKeyChangeStamp(k, &s3), ERROR_SUCCESS);
  EXPECT_GT(s3, s2);
  EXPECT_EQ(plat::RegKeyChangeStamp(child, &s3), ERROR_KEY_DELETED);
  RegCloseKey(child);
  RegCloseKey(k);
}

// Inside a write group, each change still moves the counter by one and stamps and times its
// key, as the thread's own reads see at once; the commit keeps exactly what they saw.
TEST_F(Keys, ChangesInsideAWriteGroupAreCountedStampedAndTimed) {
  HKEY parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Grouped");
  HKEY a = Create(parent, u"A");
  HKEY b = Create(parent, u"B");
  auto stamp = [](HKEY k) {
    uint64_t s = 0;
    EXPECT_EQ(plat::RegKeyChangeStamp(k, &s), ERROR_SUCCESS);
    return s;
  };
  // Joins the two 32-bit halves so that times compare as one number: high 1 and low 2 give
  // 0x100000002.
  auto asNumber = [](const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; };
  auto lastWrite = [&](HKEY k) {
    FILETIME ft{};
    EXPECT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &ft),
              ERROR_SUCCESS);
    return asNumber(ft);
  };
  // Reads the time by another route, through the parent's enumeration. Index 0 is A, since keys
  // are listed in creation order.
  auto enumeratedWrite = [&](DWORD index) {
    WCHAR name[8];
    DWORD cch = 8;
    FILETIME ft{};
    EXPECT_EQ(RegEnumKeyExW(parent, index, name, &cch, nullptr, nullptr, nullptr, &ft), ERROR_SUCCESS);
    return asNumber(ft);
  };
  // Taken after the three keys were created, so the numbers below count just the changes made in
  // the group.
  const uint64_t before = plat::RegistryChangeCounter();
  const uint64_t timeOfA = lastWrite(a), stampOfB = stamp(b);
  uint64_t stampOfC = 0, timeWithC = 0;
  HKEY c = nullptr;
  {
    plat::RegWriteGroup group;
    // Each kind of read comes first after a change.
    ASSERT_EQ(SetDword(a, u"x", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(a, u"y", 2), ERROR_SUCCESS);
    const uint64_t timeWithY = lastWrite(a);
    // The comparison is strict, so changes that follow each other closely still need growing
    // times.
    EXPECT_GT(timeWithY, timeOfA);
    // The two writes to A are changes 1 and 2. Both count, although they fall in one group and on
    // one key.
    EXPECT_EQ(stamp(a), before + 2);
    EXPECT_EQ(stamp(b), stampOfB);
    EXPECT_EQ(RegDeleteValueW(b, u"missing"), ERROR_FILE_NOT_FOUND);  // no change, no count
    ASSERT_EQ(SetDword(b, u"x", 1), ERROR_SUCCESS);
    EXPECT_EQ(stamp(b), before + 3);
    c = Create(a, u"C");  // a's list of subkeys changes
    EXPECT_EQ(plat::RegistryChangeCounter(), before + 4);
    EXPECT_EQ(stamp(a), before + 4);
    stampOfC = stamp(c);
    // Creating C is a single change: the new key and its parent A both carry the number before +
    // 4.
    EXPECT_EQ(stampOfC, before + 4);
    timeWithC = lastWrite(a);
    EXPECT_GT(timeWithC, timeWithY);
    ASSERT_EQ(SetDword(a, u"z", 3), ERROR_SUCCESS);
    // The first read after writing "z" goes through the enumeration, so that route must see the
    // uncommitted time without help from an earlier query.
    const uint64_t enumerated = enumeratedWrite(0);
    EXPECT_GT(enumerated, timeWithC);
    EXPECT_EQ(enumerated, lastWrite(a));
    ASSERT_EQ(RegDeleteValueW(b, u"x"), ERROR_SUCCESS);
    // End is called for its result. The groups of the later connection-state test just leave their
    // scope, and their writes are kept too.
    EXPECT_EQ(group.End(), ERROR_SUCCESS);
  }
  // The six are x and y on A, x on B, the creation of C, z on A, and the deletion of x on B. The
  // failed deletion is not among them. A was last changed by the fifth and B by the sixth.
  EXPECT_EQ(plat::RegistryChangeCounter(), before + 6);
  EXPECT_EQ(stamp(a), before + 5);
  EXPECT_EQ(stamp(b), before + 6);
  EXPECT_EQ(stamp(c), stampOfC);
  EXPECT_GT(lastWrite(a), timeWithC);
  EXPECT_EQ(enumeratedWrite(0), lastWrite(a));
  EXPECT_GE(lastWrite(b), lastWrite(a));
  for (HKEY h : {c, b, a, parent}) RegCloseKey(h);
}

TEST_F(Keys, StoreIsPrivateAndLogged) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Files");
  EXPECT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
  std::filesystem::path db = plat::RegistryDatabasePath();
  EXPECT_EQ(db, device_.root() / "registry.db");
  // SQLite keeps its write-ahead log beside the database under the same name plus "-wal". It holds
  // recent registry data, so its permissions matter as much as those of the main file.
  for (auto p : {db, std::filesystem::path(db.string() + "-wal")}) {
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
  RegCloseKey(k);
}

// After RegFlushKey the database file alone, without its log, holds what was written.
TEST_F(Keys, FlushMakesWritesDurableInTheDatabaseFile) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Durable");
  EXPECT_EQ(SetBytes(k, u"blob", REG_BINARY, Payload(1, 2)), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(k), ERROR_SUCCESS);
  std::filesystem::path copy = device_.root() / "copy.db";
  // Just the main file is copied. No log lies beside "copy.db", so SQLite cannot fill in from it
  // what the flush failed to move.
  std::filesystem::copy_file(plat::RegistryDatabasePath(), copy);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT length(data) FROM vals WHERE name = 'blob'", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // Checks the length of the stored data, so a row without its full content would fail.
  EXPECT_EQ(sqlite3_column_int(st, 0), 512);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // A root works as a handle for flushing, and a flush with nothing new to write still succeeds.
  EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  RegCloseKey(k);
}


// Whether the database file alone, without its log, holds a value of that name: what a flush
// has copied out of the log (and synced).
bool InDatabaseFile(const std::filesystem::path& dir, const char* name) {
  // The copy has a name of its own with no log beside it, so a query sees the main file's content
  // alone.
  std::filesystem::path copy = dir / "probe.db";
  std::error_code ec;
  // copy_file fails if the target exists, so a leftover copy is removed first. Its absence is no
  // problem: the error code is ignored.
  std::filesystem::remove(copy, ec);
  std::filesystem::copy_file(plat::RegistryDatabasePath(), copy, ec);
  // A failed copy, open or query also gives false, so a false result alone does not prove that the
  // value is waiting in the log.
  if (ec) return false;
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM vals WHERE name = ?1", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, name, -1, SQLITE_STATIC);
      found = sqlite3_step(st) == SQLITE_ROW;
    }
    // If preparing failed, st is null, which sqlite3_finalize accepts.
    sqlite3_finalize(st);
  }
  // Also runs when the open failed, since SQLite can hand back a connection that must be closed
  // even then.
  sqlite3_close(db);
  std::filesystem::remove(copy, ec);
  return found;
}

// A flush syncs every change, except that one whose only changes since the last sync are the
// device's present connection (an adapter's TCP/IP settings, rewritten by the connection
// manager at each connect, and System\State) syncs nothing of its own: those become durable
// with the next sync.
TEST_F(Keys, FlushLeavesConnectionStateToTheNextSync) {
  const std::filesystem::path dir = device_.root();
  HKEY durable = Create(HKEY_LOCAL_MACHINE, u"Software\\Profiles");
  // The table shows that whole names are compared, in any case and from the root down:
  // "System\State" and keys below it match, while "System\StateX" and "Software\System\State" do
  // not. For an adapter, its name must stand between Comm and Parms, optionally with one more
  // level before it.
  struct Case {
    const char16_t* key;  // below HKEY_LOCAL_MACHINE
    bool synced;
  } cases[] = {
      {u"Comm\\TALVEX1\\Parms\\Tcpip", false},
      {u"comm\\talvex1\\PARMS\\TCPIP", false},
      {u"Comm\\TALVEX1\\Parms\\Tcpip\\Below", false},
      {u"Comm\\OTHER1\\Parms\\Tcpip", false},
      {u"COMM\\PCCARD\\TALVEX1\\Parms\\Tcpip", false},
      {u"System\\State\\Connections\\Network", false},
      {u"System\\State", false},
      {u"System\\StateX", true},
      {u"Software\\System\\State", true},
      {u"Comm\\Parms\\Tcpip", true},
      {u"Comm\\TALVEX1\\Parms", true},
      {u"Comm\\TALVEX1\\Parms\\TcpipX", true},
      {u"Comm\\TALVEX1\\Tcpip", true},
      {u"Software\\Comm\\TALVEX1\\Parms\\Tcpip", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    // Each case writes a value name of its own (v0, v1 and so on), so a value synced for an
    // earlier case cannot be taken for this one.
    std::string name = "v";
    name += std::to_string(n++);
    const std::u16string wname(name.begin(), name.end());
    HKEY k = Create(HKEY_LOCAL_MACHINE, c.key);  // a new key is a change of its parent: synced
    // An ordinary change makes the next flush a real sync even when Create merely opened an
    // existing key, as in the second case. What earlier cases left in the log is then out of the
    // way.
    ASSERT_EQ(SetDword(durable, u"sync", DWORD(n)), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // This is now the one change since the last sync, so the key's path alone decides what the
    // next flush does.
    ASSERT_EQ(SetDword(k, wname.c_str(), 1), ERROR_SUCCESS);
    // The flush reports success in both kinds of case; the result does not tell whether a sync
    // took place.
    EXPECT_EQ(RegFlushKey(k), ERROR_SUCCESS);
    EXPECT_EQ(InDatabaseFile(dir, name.c_str()), c.synced);
    std::vector<BYTE> data;
    EXPECT_EQ(Get(k, wname.c_str(), &data), ERROR_SUCCESS) << "written through whether synced or not";
    RegCloseKey(k);
  }

  // Connection-state values wait for the next sync asked for anything else: a change of this
  // process, or of another one.
  HKEY tcpip = Create(HKEY_LOCAL_MACHINE, u"Comm\\TALVEX1\\Parms\\Tcpip");
  ASSERT_EQ(SetDword(tcpip, u"late1", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // Makes sure the value is still waiting; otherwise the check after the next flush would prove
  // nothing.
  ASSERT_FALSE(InDatabaseFile(dir, "late1"));
  ASSERT_EQ(SetDword(durable, u"mine", 1), ERROR_SUCCESS);
  // The ordinary change asks for the sync, and the sync takes the waiting connection value along
  // with it.
  ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_TRUE(InDatabaseFile(dir, "late1"));
  EXPECT_TRUE(InDatabaseFile(dir, "mine"));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child opens a handle of its own and reports through its exit status, because a test
    // failure recorded in the child would not reach the parent.
    HKEY c = nullptr;
    int rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Profiles", 0, KEY_ALL_ACCESS, &c) == ERROR_SUCCESS &&
                     SetDword(c, u"theirs", 1) == ERROR_SUCCESS
                 ? 0
                 : 1;
    // _exit ends the child without running exit handlers or the fixture's teardown, which belong
    // to the parent.
    _exit(rc);
  }
  int status = 0;
  // Waiting first puts the child's write before the parent's flush.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // This process has changed nothing but connection state since its last sync, so by itself the
  // flush would leave the value waiting. The child's ordinary write is what makes it sync.
  ASSERT_EQ(SetDword(tcpip, u"late2", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(tcpip), ERROR_SUCCESS);
  EXPECT_TRUE(InDatabaseFile(dir, "theirs")) << "another process's change is synced by any flush";
  EXPECT_TRUE(InDatabaseFile(dir, "late2"));
  RegCloseKey(tcpip);
  RegCloseKey(durable);
}

}  // namespace

// What a connection-state write group writes, to any key, gets no sync of its own at a flush;
// a durable group nested inside it, and any write after it ends, do.
TEST_F(Keys, ConnectionStateGroupLeavesItsWritesToTheNextSync) {
  const std::filesystem::path dir = device_.root();
  HKEY durable = Create(HKEY_LOCAL_MACHINE, u"Software\\Profiles");
  // In the nested cases the innermost group decides: a durable group inside a connection-state one
  // is synced, and the reverse is not. After means that no group is open when the value is
  // written.
  enum class Nest { Alone, DurableInside, ConnectionInsideDurable, After };
  struct Case {
    Nest nest;
    bool synced;
  } cases[] = {
      {Nest::Alone, false},
      {Nest::DurableInside, true},
      {Nest::ConnectionInsideDurable, false},
      {Nest::After, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    std::string name = "rec";
    name += std::to_string(n++);
    const std::u16string wname(name.begin(), name.end());
    // An ordinary change followed by a flush empties the log of earlier writes, so the value
    // written in the switch is the one change left to judge.
    ASSERT_EQ(SetDword(durable, u"sync", DWORD(n)), ERROR_SUCCESS);
    ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // The groups live inside the braces of their case, so they have ended by the time of the flush
    // below the switch.
    switch (c.nest) {
      case Nest::Alone: {
        // The key is an ordinary one, so the group alone makes this write wait, not the path rule
        // of the previous test.
        plat::RegWriteGroup record(plat::RegRecord::ConnectionState);
        ASSERT_EQ(SetDword(durable, wname.c_str(), 1), ERROR_SUCCESS);
        break;
      }
      case Nest::DurableInside: {
        plat::RegWriteGroup record(plat::RegRecord::ConnectionState);
        // Declared second and so destroyed first, which ends the inner group before the outer one.
        plat::RegWriteGroup stored;
        ASSERT_EQ(SetDword(durable, wname.c_str(), 1), ERROR_SUCCESS);
        break;
      }
      case Nest::ConnectionInsideDurable: {
        plat::RegWriteGroup stored;
        plat::RegWriteGroup record(plat::RegRecord::ConnectionState);
        ASSERT_EQ(SetDword(durable, wname.c_str(), 1), ERROR_SUCCESS);
        break;
      }
      case Nest::After: {
        { plat::RegWriteGroup record(plat::RegRecord::ConnectionState); }
        // The group ended with its own braces above, so its mark must not carry over to this
        // write.
        ASSERT_EQ(SetDword(durable, wname.c_str(), 1), ERROR_SUCCESS);
        break;
      }
    }
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(InDatabaseFile(dir, name.c_str()), c.synced);
    std::vector<BYTE> data;
    EXPECT_EQ(Get(durable, wname.c_str(), &data), ERROR_SUCCESS) << "committed whether synced or not";
  }
  // The next durable change's flush syncs what the groups left.
  ASSERT_EQ(SetDword(durable, u"later", 1), ERROR_SUCCESS);
  ASSERT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // rec0 and rec2 are the values of Alone and ConnectionInsideDurable, the two cases whose own
  // flush left them out of the database file.
  EXPECT_TRUE(InDatabaseFile(dir, "rec0"));
  EXPECT_TRUE(InDatabaseFile(dir, "rec2"));
  RegCloseKey(durable);
}
