// Resources: the text form (accepted and refused), strings, menus and dialog templates
// compiled into this test program from sample.kvrc.
#include "plat/modules.h"
#include "win_fixture.h"

using namespace wtest;

namespace {

// Only the message is checked after a refusal, not what the set holds, so the wording and the line
// number are both fixed here: a change to either in the parser needs its case changed too.
TEST(ResourceText, RefusedWithLineAndReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"STRINGTABLE\n 1 \"a\"\n", "end of file: END expected"},
      {"STRINGTABLE\n 1 \"a\n END\n", "line 2: text without its closing quote"},
      {"STRINGTABLE\n 1 \"a\"\n 1 \"b\"\nEND\n", "line 3: string 1 twice"},
      {"STRINGTABLE\n 70000 \"a\"\nEND\n", "line 2: string id out of range"},
      {"DIALOG 1 0 0 10 10\n STYLE WS_BOGUS\nEND\n", "line 2: unknown style 'WS_BOGUS'"},
      {"DIALOG 1 0 0 10\nEND\n", "line 1: number expected"},
      {"DIALOG 1 0 0 10 10\n SLIDER 5 0 0 1 1\nEND\n", "line 2: unknown control 'SLIDER'"},
      {"MENU 5\n MENUITEM \"x\" 1 BOLD\nEND\n", "line 2: GRAYED or CHECKED expected"},
      {"ACCELERATORS 1\n", "line 1: STRINGTABLE, MENU, DIALOG, ICON or BITMAP expected"},
      {"ICON 1\n", "line 1: file name in quotes expected"},
      {"BITMAP 0 \"a.png\"\n", "line 1: bitmap id out of range"},
      {"ICON 2 \"a.png\"\nICON 2 \"b.png\"\n", "line 2: icon 2 twice"},
      {"ICON 2 \"a.png\" 16\n", "line 1: unexpected '16'"},
  };
  // Set and error are made anew for each case, so an id or message from one case cannot satisfy or
  // upset the next.
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    plat::win::ResourceSet set;
    std::string error;
    EXPECT_FALSE(plat::win::ParseResources(c.text, &set, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(ResourceText, ControlsGetTheirDefaultsAndExtraStyles) {
  plat::win::ResourceSet set;
  std::string error;
  ASSERT_TRUE(
      plat::win::ParseResources("# comment\nDIALOG 7 1 2 30 40\n CAPTION \"T\\\"q\\\"\"\n"
                                " EDITTEXT 5 1 2 3 4 ES_PASSWORD | NOT WS_TABSTOP WS_EX_CLIENTEDGE\n"
                                " CONTROL \"x\" 6 \"MyClass\" 0x10 | WS_TABSTOP 5 6 7 8\nEND\n",
                                &set, &error))
      << error;
  // at() throws when dialog 7 was not stored, which fails the test instead of adding an empty
  // dialog as operator[] would.
  auto& d = set.dialogs.at(7);
  EXPECT_EQ(d.caption, u"T\"q\"");
  ASSERT_EQ(d.items.size(), 2u);
  // The source line names only ES_PASSWORD; the other four bits come from EDITTEXT itself.
  // WS_TABSTOP must be missing because of the NOT, and the WS_EX_ word goes to exStyle, leaving
  // style alone.
  EXPECT_EQ(d.items[0].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL | WS_BORDER | ES_PASSWORD));
  EXPECT_EQ(d.items[0].exStyle, static_cast<DWORD>(WS_EX_CLIENTEDGE));
  EXPECT_EQ(d.items[1].cls, u"MyClass");
  // A plain CONTROL adds just WS_CHILD and WS_VISIBLE to what its line states, with no border or
  // scroll bits as for EDITTEXT.
  EXPECT_EQ(d.items[1].style, static_cast<DWORD>(WS_CHILD | WS_VISIBLE | 0x10 | WS_TABSTOP));
  // The four numbers 5 6 7 8 are x, y, cx and cy, so the width is the third.
  EXPECT_EQ(d.items[1].cx, 7);
}

class ResourcesTest : public WinTest {};

// A pack reads back what was written, and a pack damaged anywhere in its sizes is refused
// rather than read past its end.
TEST(ResourcePack, ReadsBackWhatWasWrittenAndRefusesDamage) {
  const unsigned char png1[] = {1, 2, 3};
  const unsigned char png2[] = {4, 5, 6, 7, 8};
  const std::vector<plat::win::CompiledImage> images = {{true, 9, png1, sizeof png1}, {false, 3, png2, sizeof png2}};
  const std::string pack = plat::win::WriteResourcePack("STRINGTABLE", images);
  // Sizes are whole multiples of 8, so a pack that follows directly starts at an offset that is
  // one too.
  ASSERT_EQ(pack.size() % 8, 0u);
  // Two packs one after the other, as the section holds them.
  const std::string section = pack + plat::win::WriteResourcePack("x", {});
  const auto* data = reinterpret_cast<const unsigned char*>(section.data());
  plat::win::ResourcePackView view;
  ASSERT_TRUE(plat::win::ReadResourcePack(data, section.size(), &view));
  EXPECT_EQ(view.size, pack.size());
  EXPECT_EQ(view.text, "STRINGTABLE");
  ASSERT_EQ(view.images.size(), 2u);
  EXPECT_TRUE(view.images[0].icon);
  EXPECT_EQ(view.images[0].id, 9u);
  // The escapes are octal, so \10 is the byte 8, the last of png2.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.images[1].data), view.images[1].size), "\4\5\6\7\10");
  EXPECT_FALSE(view.images[1].icon);
  // Both arguments are worked out from the first pack's size before the call overwrites view with
  // the second pack.
  ASSERT_TRUE(plat::win::ReadResourcePack(data + view.size, section.size() - view.size, &view));
  EXPECT_EQ(view.text, "x");

  struct Damage {
    const char* what;
    size_t offset;
    unsigned char value;
  };
  // Each entry changes one byte of a multi-byte number or tag. The total's low byte is at 4, so
  // 0x41 there makes it odd; 0x10 at 5 makes it at least 4096, and 1 at 9 makes the text length at
  // least 256. The offsets fit this very pack: a change to the text, the images or the format
  // means working them out again.
  const Damage damages[] = {
      {"magic", 0, 'X'},
      {"total beyond the data", 5, 0x10},
      {"total not a multiple of 8", 4, 0x41},
      {"text beyond the pack", 9, 1},
      {"image count too high", 12, 9},
      {"image size beyond the pack", 30 + 9, 1},
      {"unknown image kind", 28, 7},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    // A fresh copy each time keeps the damage to a single byte, so each refusal is due to its own
    // case.
    std::string bad = pack;
    bad[d.offset] = static_cast<char>(d.value);
    plat::win::ResourcePackView out;
    EXPECT_FALSE(plat::win::ReadResourcePack(reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), &out));
  }
  // One byte less than a header: the sizes cannot even be read in full.
  EXPECT_FALSE(plat::win::ReadResourcePack(data, plat::win::kResourcePackHeader - 1, &view));
  // Still a multiple of 8, so the cut shows only because the total in the header exceeds the
  // length passed in.
  EXPECT_FALSE(plat::win::ReadResourcePack(data, pack.size() - 8, &view));
}

TEST_F(ResourcesTest, LoadStringCutsAtTheBufferAndAnswersZeroWhenMissing) {
  struct Case {
    UINT id;
    int size;
    int result;
    std::u16string text;
  };
  // The size counts the terminator, the result does not: 7 units hold the 6 of "A long" and a
  // zero, and 1 unit holds the zero alone, giving 0. "Grüße" answers 5, UTF-16 units and not
  // bytes.
  const Case cases[] = {
      {1, 64, 6, u"Sample"}, {2, 7, 6, u"A long"}, {2, 1, 0, u""},
      {3, 64, 5, u"Grüße"},  {99, 64, 0, u""},     {1, 7, 6, u"Sample"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    SCOPED_TRACE(c.size);
    WCHAR buf[64];
    // With no zero in the buffer beforehand, the text compared below ends only where the call
    // wrote a terminator, also for the missing string 99.
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(LoadStringW(nullptr, c.id, buf, c.size), c.result);
    EXPECT_EQ(std::u16string(buf), c.text);
  }
  // With size 0 the buffer argument is really the address of a pointer, which is set to the string
  // itself; the result is its full length of 25. The comparison passes a length and so needs no
  // terminator.
  LPCWSTR direct = nullptr;
  EXPECT_EQ(LoadStringW(GetModuleHandleW(nullptr), 2, reinterpret_cast<LPWSTR>(&direct), 0), 25);
  EXPECT_EQ(std::u16string(direct, 6), u"A long");
  EXPECT_EQ(LoadStringW(nullptr, 1, nullptr, 10), 0);
}

TEST_F(ResourcesTest, MenusFromResourcesAndAtRunTime) {
  HMENU bar = LoadMenuW(nullptr, MAKEINTRESOURCEW(119));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  HMENU pop = GetSubMenu(bar, 0);
  ASSERT_NE(pop, nullptr);
  EXPECT_EQ(GetMenuItemCount(pop), 3);
  EXPECT_EQ(GetMenuItemID(pop, 0), 40006u);
  EXPECT_EQ(GetMenuItemID(pop, 1), 0u) << "separator";
  EXPECT_EQ(GetMenuState(bar, 40007, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  // EnableMenuItem and CheckMenuItem answer the state before the call, hence MF_GRAYED while
  // enabling and MF_CHECKED while unchecking; -1 means there is no such item.
  EXPECT_EQ(EnableMenuItem(bar, 40007, MF_ENABLED), static_cast<UINT>(MF_GRAYED));
  EXPECT_EQ(GetMenuState(pop, 1, MF_BYPOSITION), static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(CheckMenuItem(bar, 40010, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  EXPECT_EQ(EnableMenuItem(bar, 12345, MF_GRAYED), static_cast<UINT>(-1));
  // The replacement also changes the id, so from here on the item is found as 40008 and no longer
  // as 40006.
  ASSERT_TRUE(ModifyMenuW(pop, 40006, MF_BYCOMMAND | MF_STRING, 40008, u"&Disconnect"));
  WCHAR buf[32];
  EXPECT_EQ(GetMenuStringW(pop, 40008, buf, 32, MF_BYCOMMAND), 11);
  EXPECT_EQ(std::u16string(buf), u"&Disconnect");
  HMENU run = CreatePopupMenu();
  AppendMenuW(run, MF_STRING, 200, u"Status");
  AppendMenuW(run, MF_OWNERDRAW, 201, nullptr);
  // Inserting at position 0 pushes the others down: separator, 200, 201. Item 200 is therefore at
  // 1, and deleting it leaves two.
  InsertMenuW(run, 0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
  EXPECT_EQ(GetMenuItemID(run, 1), 200u);
  EXPECT_TRUE(DeleteMenu(run, 200, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuItemCount(run), 2);
  EXPECT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(GetMenuItemCount(pop), -1) << "its pop-ups go with it";
  EXPECT_TRUE(DestroyMenu(run));
  EXPECT_EQ(LoadMenuW(nullptr, MAKEINTRESOURCEW(5)), nullptr);
}

TEST_F(ResourcesTest, FindResourceAnswersPresenceByType) {
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(101), RT_DIALOG), nullptr);
  EXPECT_NE(FindResourceW(nullptr, u"#119", RT_MENU), nullptr);
  // Strings are looked up by block of 16, numbered id / 16 + 1, so strings 1 to 3 are all in block
  // 1.
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_STRING), nullptr) << "block of strings 0..15";
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(106), RT_DIALOG), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(120), RT_ICON), nullptr);
  EXPECT_NE(FindResourceW(nullptr, MAKEINTRESOURCEW(103), RT_BITMAP), nullptr);
  // Id 120 exists, but as an icon: an id counts only within its type. As there are bitmaps, the
  // error is about the name; the type 10 asked for below has no resources at all and gets the type
  // error.
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(120), RT_BITMAP), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

}  // namespace
