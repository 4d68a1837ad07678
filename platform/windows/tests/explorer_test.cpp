// The sample program's security views and access-point list driven as a person would: the
// tree view's notifications per action, its items read back and hit-tested; the list views'
// texts given on demand, their hit tests and rectangles, sorting and the selection mark; the
// tab control's display area; the open-file dialog; the wait cursor; the pictures drawn.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>

#include "plat/commctrl.h"
#include "plat/commdlg.h"
#include "plat/files.h"
#include "plat/metrics.h"
#include "sample_dialog.h"
#include "win_fixture.h"

using namespace wtest;
using kvwin::Read;

namespace {

class ExplorerTest : public WinTest {
 public:
  void Open(int dialog = 108, const char16_t* title = u"Security") {
    if (program_) Close();
    program_ = std::make_unique<sample::Program>(dialog);
    program_->Start();
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return kvwin::FindTopLevel(title) != nullptr; }));
    ASSERT_TRUE(kvwin::WaitIdle());
    dlg_ = kvwin::FindTopLevel(title);
  }
  // The security views with the PAC tree shown.
  void OpenTree() {
    Open();
    kvwin::SelectTab(Item(1230), 1);
    ASSERT_TRUE(Read(Item(1200)).visible);
    program_->ClearLog();
  }
  void Close() {
    if (IsWindow(dlg_)) PostMessageW(dlg_, WM_COMMAND, IDCANCEL, 0);
    program_->Join();
    program_.reset();
  }
  void TearDown() override {
    if (program_) Close();
    WinTest::TearDown();
  }
  HWND Item(int id) { return GetDlgItem(dlg_, id); }
  HTREEITEM TreeItem(const char16_t* text) { return kvwin::FindTreeItem(Item(1200), text); }
  // A control's rectangle in the dialog's client coordinates.
  RECT At(int id) {
    RECT r{};
    GetWindowRect(Item(id), &r);
    MapWindowPoints(nullptr, dlg_, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  std::unique_ptr<sample::Program> program_;
  HWND dlg_ = nullptr;
};

std::vector<std::string> TreeLog(sample::Program& p) {
  std::vector<std::string> out;
  for (auto& e : p.Log())
    if (e.rfind("tv ", 0) == 0 || e.rfind("contextmenu", 0) == 0) out.push_back(e);
  return out;
}

// ---- The tree view ------------------------------------------------------------------------------

// What the parent hears for each action, in order (TVC_BYMOUSE 1, TVC_BYKEYBOARD 2,
// TVC_UNKNOWN 0; TVE_COLLAPSE 1, TVE_EXPAND 2).
TEST_F(ExplorerTest, TreeNotificationSequencesPerAction) {
  struct Case {
    const char* what;
    std::function<void(ExplorerTest&)> act;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a tap on a PAC",
       [](ExplorerTest& t) { kvwin::TapTreeItem(t.Item(1200), t.TreeItem(u"bob")); },
       {"tv NM_CLICK", "tv SELCHANGING 1 ->bob", "tv SELCHANGED 1 ->bob"}},
      {"a double tap on a group",
       [](ExplorerTest& t) { kvwin::TapTreeItem(t.Item(1200), t.TreeItem(u"Mike [10]"), true); },
       {"tv NM_CLICK", "tv SELCHANGING 1 ->Mike [10]", "tv SELCHANGED 1 ->Mike [10]", "tv NM_DBLCLK",
        "tv ITEMEXPANDING 1 Mike [10]", "tv ITEMEXPANDED 1 Mike [10]"}},
      {"a tap on a group's button",
       [](ExplorerTest& t) { kvwin::TapTreeButton(t.Item(1200), t.TreeItem(u"Zulu [FF]")); },
       {"tv ITEMEXPANDING 1 Zulu [FF]", "tv ITEMEXPANDED 1 Zulu [FF]", "tv NM_CLICK"}},
      {"a tap and hold on a PAC (the program selects the item under the point)",
       [](ExplorerTest& t) { EXPECT_TRUE(kvwin::HoldTreeItem(t.Item(1200), t.TreeItem(u"mia"))); },
       {"tv GN_CONTEXTMENU mia", "tv SELCHANGING 0 ->mia", "tv SELCHANGED 0 ->mia", "contextmenu on the tree"}},
      {"keys: down, left to the parent, left to collapse, right to expand, right to the child",
       [](ExplorerTest& t) {
         kvwin::TapTreeItem(t.Item(1200), t.TreeItem(u"anna"));
         t.program_->ClearLog();
         for (int vk : {VK_DOWN, VK_LEFT, VK_LEFT, VK_RIGHT, VK_RIGHT}) kvwin::Key(vk);
       },
       {"tv KEYDOWN 40", "tv SELCHANGING 2 anna>bob", "tv SELCHANGED 2 anna>bob", "tv KEYDOWN 37",
        "tv SELCHANGING 2 bob>Alpha [0A0B]", "tv SELCHANGED 2 bob>Alpha [0A0B]", "tv KEYDOWN 37",
        "tv ITEMEXPANDING 1 Alpha [0A0B]", "tv ITEMEXPANDED 1 Alpha [0A0B]", "tv KEYDOWN 39",
        "tv ITEMEXPANDING 2 Alpha [0A0B]", "tv ITEMEXPANDED 2 Alpha [0A0B]", "tv KEYDOWN 39",
        "tv SELCHANGING 2 Alpha [0A0B]>anna", "tv SELCHANGED 2 Alpha [0A0B]>anna"}},
      {"Enter belongs to the dialog",
       [](ExplorerTest& t) {
         kvwin::TapTreeItem(t.Item(1200), t.TreeItem(u"anna"));
         t.program_->ClearLog();
         kvwin::Key(VK_RETURN);
         EXPECT_EQ(t.program_->LogOf("cmd"), std::vector<std::string>{"cmd 1 0"});
       },
       {}},
      {"the program's selection",
       [](ExplorerTest& t) {
         SendMessageW(t.Item(1200), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t.TreeItem(u"zed")));
         SendMessageW(t.Item(1200), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t.TreeItem(u"zed")));
       },
       {"tv SELCHANGING 0 ->zed", "tv SELCHANGED 0 ->zed"}},
      // Expanded once already: the program's collapse tells nothing, but the selection inside
      // moves to the group.
      {"the program collapses the group of the selected PAC",
       [](ExplorerTest& t) {
         SendMessageW(t.Item(1200), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(t.TreeItem(u"zed")));
         t.program_->ClearLog();
         EXPECT_EQ(
             SendMessageW(t.Item(1200), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(t.TreeItem(u"Zulu [FF]"))),
             TRUE);
         EXPECT_EQ(
             SendMessageW(t.Item(1200), TVM_EXPAND, TVE_COLLAPSE, reinterpret_cast<LPARAM>(t.TreeItem(u"Zulu [FF]"))),
             FALSE)
             << "collapsed already";
       },
       {"tv SELCHANGING 0 zed>Zulu [FF]", "tv SELCHANGED 0 zed>Zulu [FF]"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenTree();
    c.act(*this);
    ASSERT_TRUE(kvwin::WaitIdle());
    EXPECT_EQ(TreeLog(*program_), c.expected);
  }
}

// The items as the program made them: groups sorted (TVI_SORT, without regard to case), each
// expanded once with the parent told only the first time; read back through the driver and
// the messages; hit-tested; deleted with a notification for each item.
TEST_F(ExplorerTest, TreeItemsReadBackHitTestAndDelete) {
  Open();
  const std::vector<std::string> expanding = {"tv ITEMEXPANDING 2 Zulu [FF]",    "tv ITEMEXPANDED 2 Zulu [FF]",
                                              "tv ITEMEXPANDING 2 Alpha [0A0B]", "tv ITEMEXPANDED 2 Alpha [0A0B]",
                                              "tv ITEMEXPANDING 2 Mike [10]",    "tv ITEMEXPANDED 2 Mike [10]"};
  EXPECT_EQ(TreeLog(*program_), expanding) << "the second and third PAC of Alpha expand it silently";
  kvwin::SelectTab(Item(1230), 1);
  HWND tree = Item(1200);
  kvwin::TapTreeItem(tree, TreeItem(u"bob"));
  auto info = Read(tree);
  struct Expected {
    const char16_t* text;
    int depth;
    bool expanded, selected, children;
    int image;
  };
  const Expected rows[] = {
      {u"Alpha [0A0B]", 0, true, false, true, 1}, {u"anna", 1, false, false, false, 0},
      {u"bob", 1, false, true, false, 0},         {u"Carl", 1, false, false, false, 0},
      {u"Mike [10]", 0, true, false, true, 1},    {u"mia", 1, false, false, false, 0},
      {u"Zulu [FF]", 0, true, false, true, 1},    {u"zed", 1, false, false, false, 0},
  };
  ASSERT_EQ(info.tree.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info.tree[i].text, rows[i].text);
    EXPECT_EQ(info.tree[i].depth, rows[i].depth);
    EXPECT_EQ(info.tree[i].expanded, rows[i].expanded);
    EXPECT_EQ(info.tree[i].selected, rows[i].selected);
    EXPECT_EQ(info.tree[i].hasChildren, rows[i].children);
    EXPECT_EQ(info.tree[i].image, rows[i].image);
    EXPECT_EQ(info.tree[i].data, rows[i].image);
    EXPECT_TRUE(info.tree[i].shown);
  }
  EXPECT_EQ(info.current, 2);
  EXPECT_EQ(info.items[2], u"bob");
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 8);

  // Navigation.
  auto next = [&](UINT code, HTREEITEM from) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(from)));
  };
  HTREEITEM alpha = TreeItem(u"Alpha [0A0B]"), bob = TreeItem(u"bob");
  EXPECT_EQ(next(TVGN_ROOT, nullptr), alpha);
  EXPECT_EQ(next(TVGN_CHILD, alpha), TreeItem(u"anna"));
  EXPECT_EQ(next(TVGN_NEXT, bob), TreeItem(u"Carl"));
  EXPECT_EQ(next(TVGN_PREVIOUS, bob), TreeItem(u"anna"));
  EXPECT_EQ(next(TVGN_PREVIOUS, TreeItem(u"anna")), nullptr);
  EXPECT_EQ(next(TVGN_PARENT, bob), alpha);
  EXPECT_EQ(next(TVGN_PARENT, alpha), nullptr);
  EXPECT_EQ(next(TVGN_CARET, nullptr), bob);
  EXPECT_EQ(next(TVGN_NEXT, TreeItem(u"Zulu [FF]")), nullptr);

  // Items read and changed: the text cut at the buffer, the state asked for.
  WCHAR small[4];
  TVITEMW t{};
  t.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_STATE | TVIF_CHILDREN | TVIF_PARAM;
  t.hItem = alpha;
  t.pszText = small;
  t.cchTextMax = 4;
  t.stateMask = TVIS_EXPANDED | TVIS_SELECTED;
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&t)));
  EXPECT_EQ(std::u16string(small), u"Alp");
  EXPECT_EQ(t.state, static_cast<UINT>(TVIS_EXPANDED));
  EXPECT_EQ(t.cChildren, 1);
  EXPECT_EQ(t.lParam, 1);
  TVITEMW set{};
  set.mask = TVIF_HANDLE | TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE;
  set.hItem = bob;
  set.pszText = const_cast<LPWSTR>(u"robert");
  set.lParam = 42;
  set.iImage = 1;
  ASSERT_TRUE(SendMessageW(tree, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&set)));
  auto after = Read(tree).tree[2];
  EXPECT_EQ(after.text, u"robert");
  EXPECT_EQ(after.data, 42);
  EXPECT_EQ(after.image, 1);
  t.hItem = reinterpret_cast<HTREEITEM>(static_cast<ULONG_PTR>(0x7777777));
  EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&t))) << "no such item";

  // Hit tests: rows are 18 pixels (16-pixel pictures), indented 19 a level with a level for
  // the top-level items' buttons.
  struct Hit {
    POINT pt;
    const char16_t* item;  // nullptr: none
    UINT flags;
  };
  const Hit hits[] = {
      {{9, 9}, u"Alpha [0A0B]", TVHT_ONITEMBUTTON},
      {{2, 9}, u"Alpha [0A0B]", TVHT_ONITEMINDENT},
      {{25, 9}, u"Alpha [0A0B]", TVHT_ONITEMICON},
      {{45, 9}, u"Alpha [0A0B]", TVHT_ONITEMLABEL},
      {{225, 9}, u"Alpha [0A0B]", TVHT_ONITEMRIGHT},
      {{45, 18 + 9}, u"anna", TVHT_ONITEMICON},
      {{20, 18 + 9}, u"anna", TVHT_ONITEMINDENT},
      {{45, 8 * 18 + 5}, nullptr, TVHT_NOWHERE},
      {{-1, 9}, nullptr, TVHT_TOLEFT},
      {{45, -1}, nullptr, TVHT_ABOVE},
  };
  for (const Hit& h : hits) {
    SCOPED_TRACE(std::to_string(h.pt.x) + "," + std::to_string(h.pt.y));
    TVHITTESTINFO ht{};
    ht.pt = h.pt;
    auto got = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)));
    EXPECT_EQ(got, h.item ? TreeItem(h.item) : nullptr);
    EXPECT_EQ(ht.hItem, got);
    EXPECT_EQ(ht.flags, h.flags);
  }

  // Deleting: each item is told, children first; the selection goes with its item.
  program_->ClearLog();
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(alpha)));
  EXPECT_EQ(TreeLog(*program_), (std::vector<std::string>{"tv DELETEITEM anna", "tv DELETEITEM robert",
                                                          "tv DELETEITEM Carl", "tv DELETEITEM Alpha [0A0B]"}));
  EXPECT_EQ(next(TVGN_CARET, nullptr), nullptr);
  EXPECT_FALSE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(alpha))) << "gone already";
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 4);
  EXPECT_TRUE(SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 0);
  EXPECT_TRUE(Read(tree).tree.empty());
}

// ---- The list views ------------------------------------------------------------------------------

std::vector<std::string> Asked(sample::Program& p) { return p.LogOf("dispinfo"); }

// Cells set to LPSTR_TEXTCALLBACKW are asked of the parent each time they are drawn or read;
// a text the program set is never asked for.
TEST_F(ExplorerTest, CallbackTextsAreAskedWhenDrawnOrReadOnly) {
  Open();
  HWND list = Item(1210);
  const std::vector<std::string> everyCell = {"dispinfo 0 0", "dispinfo 0 1", "dispinfo 1 0",
                                              "dispinfo 1 1", "dispinfo 2 0", "dispinfo 2 1"};
  program_->ClearLog();
  kvwin::Render(dlg_);
  EXPECT_EQ(Asked(*program_), everyCell) << "drawn";
  program_->ClearLog();
  auto rows = Read(list).rows;
  EXPECT_EQ(Asked(*program_), everyCell) << "read";
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::vector<std::u16string>> cells = {
      {u"User", u"Ada Lovelace"}, {u"Root", u"Kovane Root CA"}, {u"User", u"Bob"}, {u"Other", u"Program text"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].cells, cells[i]);
  }
  EXPECT_EQ(rows[1].image, 1);
  EXPECT_EQ(rows[3].data, 99);

  // One cell read, one question; finding by text asks for column 0 only.
  program_->ClearLog();
  WCHAR buf[8];
  LVITEMW it{};
  it.mask = LVIF_TEXT;
  it.iItem = 1;
  it.iSubItem = 1;
  it.pszText = buf;
  it.cchTextMax = 8;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(std::u16string(buf), u"Kovane ") << "cut at the buffer";
  EXPECT_EQ(Asked(*program_), std::vector<std::string>{"dispinfo 1 1"});
  program_->ClearLog();
  struct Find {
    int start;
    UINT flags;
    const char16_t* text;
    LPARAM param;
    int found;
  };
  const Find finds[] = {
      {-1, LVFI_STRING, u"root", 0, 1}, {-1, LVFI_STRING, u"OTHER", 0, 3}, {-1, LVFI_PARTIAL, u"Us", 0, 0},
      {0, LVFI_STRING, u"user", 0, 2},  {2, LVFI_STRING, u"user", 0, -1},  {2, LVFI_STRING | LVFI_WRAP, u"user", 0, 0},
      {-1, LVFI_PARAM, nullptr, 2, 2},  {-1, LVFI_PARAM, nullptr, 7, -1},  {-1, LVFI_STRING, u"Use", 0, -1},
  };
  for (const Find& f : finds) {
    SCOPED_TRACE(std::to_string(f.start) + " " + std::to_string(f.flags));
    LVFINDINFOW fi{};
    fi.flags = f.flags;
    fi.psz = f.text;
    fi.lParam = f.param;
    EXPECT_EQ(SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(f.start), reinterpret_cast<LPARAM>(&fi)), f.found);
  }
  for (auto& e : Asked(*program_)) EXPECT_NE(e.substr(0, 11), "dispinfo 3 ") << "the program's own texts";
  for (auto& e : Asked(*program_)) EXPECT_EQ(e.back(), '0') << "finding reads column 0 only: " << e;
}

// Rectangles of a report list with 16-pixel pictures (rows of 18 pixels below a 20-pixel
// header): the picture 2 pixels in, the label to the end of column 0, every other cell as
// wide as its column; hit tests on rows, beside them and on the header.
TEST_F(ExplorerTest, ListRectanglesAndHitTests) {
  Open();
  HWND list = Item(1210);
  RECT client{};
  GetClientRect(list, &client);
  auto part = [&](int row, int code) {
    RECT r{code, 0, 0, 0};
    EXPECT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)));
    return r;
  };
  auto cell = [&](int row, int sub, int code, BOOL* ok = nullptr) {
    RECT r{code, sub, 0, 0};
    BOOL got = static_cast<BOOL>(
        SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r)));
    if (ok) *ok = got;
    return r;
  };
  auto same = [](RECT a, RECT b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  const int top = 20 + 2 * 18;
  EXPECT_TRUE(same(part(2, LVIR_ICON), RECT{2, top, 18, top + 18}));
  EXPECT_TRUE(same(part(2, LVIR_LABEL), RECT{18, top, 70, top + 18}));
  EXPECT_TRUE(same(part(2, LVIR_BOUNDS), RECT{0, top, client.right, top + 18}));
  EXPECT_TRUE(same(cell(2, 1, LVIR_BOUNDS), RECT{70, top, 220, top + 18})) << "as wide as column 1";
  EXPECT_TRUE(same(cell(2, 1, LVIR_LABEL), RECT{70, top, 220, top + 18}));
  EXPECT_TRUE(same(cell(2, 1, LVIR_ICON), RECT{70, top, 70, top + 18}));
  EXPECT_TRUE(same(cell(2, 0, LVIR_LABEL), part(2, LVIR_LABEL)));
  BOOL ok = TRUE;
  cell(2, 2, LVIR_BOUNDS, &ok);
  EXPECT_FALSE(ok) << "no column 2";
  cell(9, 1, LVIR_BOUNDS, &ok);
  EXPECT_FALSE(ok) << "no row 9";
  RECT bad{7, 0, 0, 0};
  EXPECT_FALSE(SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&bad))) << "no such part";
  // A tap beside the rows (right of the last column) takes the selection away.
  kvwin::SelectRow(list, 1);
  EXPECT_EQ(Read(list).current, 1);
  RECT view = At(1210);
  kvwin::TapAt(dlg_, POINT{view.left + client.right - 3, view.top + 20 + 18 + 9});
  EXPECT_EQ(Read(list).current, -1);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 1) << "the mark stays";

  struct Hit {
    POINT pt;
    int item;
    UINT flags;
    int sub;
  };
  const Hit hits[] = {
      {{5, 20 + 9}, 0, LVHT_ONITEMICON, 0},
      {{40, 20 + 18 + 9}, 1, LVHT_ONITEMLABEL, 0},
      {{100, 20 + 3 * 18 + 2}, 3, LVHT_ONITEMLABEL, 1},
      {{40, 20 + 4 * 18 + 2}, -1, LVHT_NOWHERE, 0},       // below the rows
      {{client.right - 2, 20 + 9}, -1, LVHT_NOWHERE, 0},  // right of the last column
      {{40, 5}, -1, LVHT_NOWHERE, 0},                     // on the header
      {{-3, 30}, -1, LVHT_TOLEFT, 0},
      {{40, -1}, -1, LVHT_ABOVE, 0},
      {{40, client.bottom}, -1, LVHT_BELOW, 0},
      {{client.right, client.bottom + 1}, -1, LVHT_BELOW | LVHT_TORIGHT, 0},
  };
  for (const Hit& h : hits) {
    SCOPED_TRACE(std::to_string(h.pt.x) + "," + std::to_string(h.pt.y));
    LVHITTESTINFO ht{};
    ht.pt = h.pt;
    EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), h.item);
    EXPECT_EQ(ht.iItem, h.item);
    EXPECT_EQ(ht.flags, h.flags);
    EXPECT_EQ(ht.iSubItem, h.sub);
  }
}

// LVM_SORTITEMS calls the comparison with two rows' item data and the parameter; rows keep
// their texts, pictures and states, the selection mark stays with its row, and nothing is
// told. The mark is the user's: taps and arrows set it, the program's states leave it.
TEST_F(ExplorerTest, SortingMovesRowsWithTheirStatesAndTheSelectionMark) {
  Open(109, u"Known APs");
  HWND list = Item(1220);
  auto data = [&] {
    std::vector<LPARAM> out;
    for (auto& r : Read(list).rows) out.push_back(r.data);
    return out;
  };
  auto mark = [&] { return SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0); };
  EXPECT_EQ(mark(), -1);
  kvwin::SelectRow(list, 0);  // -60 dBm
  EXPECT_EQ(mark(), 0);
  program_->ClearLog();
  kvwin::ClickColumn(list, 1);  // the first tap on Signal: the weakest first
  EXPECT_EQ(program_->LogOf("sort"), std::vector<std::string>{"sort 1 1"});
  EXPECT_EQ(data(), (std::vector<LPARAM>{3, 1, 0, 2}));
  auto rows = Read(list).rows;
  EXPECT_EQ(rows[2].cells, (std::vector<std::u16string>{u"00:11:22:33:44:01", u"-60 dBm", u"6 (2437 MHz)"}));
  EXPECT_EQ(rows[2].image, 1);
  EXPECT_EQ(rows[2].state, static_cast<UINT>(LVIS_SELECTED | LVIS_FOCUSED));
  EXPECT_EQ(Read(list).current, 2);
  EXPECT_EQ(mark(), 2);
  kvwin::ClickColumn(list, 1);  // then the strongest first
  EXPECT_EQ(data(), (std::vector<LPARAM>{2, 0, 1, 3}));
  EXPECT_EQ(mark(), 1);
  EXPECT_TRUE(program_->LogOf("lv ").empty()) << "sorting tells nothing";

  // The program's own comparison, called with item data and its parameter.
  static std::vector<std::string> calls;
  calls.clear();
  PFNLVCOMPARE byData = [](LPARAM a, LPARAM b, LPARAM param) {
    calls.push_back(std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(param));
    return static_cast<int>(a - b);
  };
  EXPECT_TRUE(SendMessageW(list, LVM_SORTITEMS, 77, reinterpret_cast<LPARAM>(byData)));
  EXPECT_EQ(data(), (std::vector<LPARAM>{0, 1, 2, 3}));
  EXPECT_FALSE(calls.empty());
  for (auto& c : calls) EXPECT_EQ(c.substr(c.size() - 3), ",77");
  EXPECT_EQ(mark(), 0);
  EXPECT_FALSE(SendMessageW(list, LVM_SORTITEMS, 0, 0)) << "no comparison";

  // The mark moves with the user, not with the program's states.
  LVITEMW it{};
  it.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  it.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&it));
  EXPECT_EQ(mark(), 0);
  kvwin::Key(VK_UP);
  EXPECT_EQ(Read(list).current, 2);
  EXPECT_EQ(mark(), 2);
  EXPECT_EQ(SendMessageW(list, LVM_SETSELECTIONMARK, 0, 1), 2);
  EXPECT_EQ(mark(), 1);
  SendMessageW(list, LVM_DELETEITEM, 0, 0);
  EXPECT_EQ(mark(), 0) << "follows its row";
  SendMessageW(list, LVM_DELETEITEM, 0, 0);
  EXPECT_EQ(mark(), -1) << "gone with its row";
}

// ---- The tab control -------------------------------------------------------------------------------

TEST_F(ExplorerTest, ViewsFillTheTabsDisplayArea) {
  Open();
  HWND tab = Item(1230);
  RECT r{10, 20, 110, 220};
  SendMessageW(tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.top, 42);
  EXPECT_EQ(r.right, 108);
  EXPECT_EQ(r.bottom, 218);
  SendMessageW(tab, TCM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 110);
  EXPECT_EQ(r.bottom, 220);
  RECT list = At(1210), tree = At(1200);
  EXPECT_EQ(list.left, 2);
  EXPECT_EQ(list.top, 22);
  EXPECT_EQ(list.right, 238);
  EXPECT_EQ(list.bottom, 264);
  EXPECT_EQ(tree.top, list.top);
  EXPECT_TRUE(Read(Item(1210)).visible);
  EXPECT_FALSE(Read(Item(1200)).visible);
  kvwin::SelectTab(tab, 1);
  EXPECT_FALSE(Read(Item(1210)).visible);
  EXPECT_TRUE(Read(Item(1200)).visible);
  EXPECT_EQ(program_->LogOf("tab"), std::vector<std::string>{"tab 1"});
  kvwin::TapAt(dlg_, POINT{100, 150});  // in the display area: the tree, not the tab control
  EXPECT_EQ(Read(tab).current, 1);
}

// ---- The open-file dialog ------------------------------------------------------------------------

void MakeFile(const char16_t* path) {
  HANDLE f = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
}

TEST_F(ExplorerTest, OpenDialogListsTheFilterFilesAndRefusesWhatIsNotThere) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Application", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"\\Application\\Certs.cer", nullptr));  // a folder: never listed
  for (const char16_t* f :
       {u"\\Application\\b.pfx", u"\\Application\\a.cer", u"\\Application\\c.txt", u"\\Application\\D.CER"})
    MakeFile(f);
  struct Case {
    const char* what;
    std::function<void(ExplorerTest&, HWND)> act;
    std::string result;
    std::vector<std::u16string> boxes;  // refusals seen on the way, answered OK
  };
  const std::vector<Case> cases = {
      {"a file of the filter picked in the list",
       [](ExplorerTest&, HWND d) {
         HWND list = GetDlgItem(d, IDC_OPEN_FILE_LIST);
         EXPECT_EQ(Read(list).items, (std::vector<std::u16string>{u"a.cer", u"b.pfx", u"D.CER"}))
             << "the other filter's files and the folders are not listed";
         kvwin::Select(list, 1);
         EXPECT_EQ(Read(GetDlgItem(d, IDC_OPEN_FILE_NAME)).text, u"b.pfx");
         kvwin::Click(GetDlgItem(d, IDOK));
       },
       "open \\Application\\b.pfx filter 1",
       {}},
      {"a double tap opens",
       [](ExplorerTest&, HWND d) { kvwin::Select(GetDlgItem(d, IDC_OPEN_FILE_LIST), 2, true); },
       "open \\Application\\D.CER filter 1",
       {}},
      {"the default extension added",
       [](ExplorerTest&, HWND) { kvwin::AnswerOpenDialog(u"a"); },
       "open \\Application\\a.cer filter 1",
       {}},
      {"the other filter lists every file",
       [](ExplorerTest&, HWND d) {
         kvwin::Choose(GetDlgItem(d, IDC_OPEN_FILE_TYPE), 1);
         EXPECT_EQ(Read(GetDlgItem(d, IDC_OPEN_FILE_LIST)).items,
                   (std::vector<std::u16string>{u"a.cer", u"b.pfx", u"c.txt", u"D.CER"}));
         kvwin::AnswerOpenDialog(u"c.txt");
       },
       "open \\Application\\c.txt filter 2",
       {}},
      {"a folder that does not exist refused, then a file taken",
       [](ExplorerTest&, HWND) { kvwin::AnswerOpenDialog(u"\\Nowhere\\x.cer"); },
       "open \\Application\\a.cer filter 1",
       {u"\\Nowhere\nPath does not exist.\nCheck the path and try again."}},
      {"a file that does not exist refused, then a file taken",
       [](ExplorerTest&, HWND) { kvwin::AnswerOpenDialog(u"zz"); },
       "open \\Application\\a.cer filter 1",
       {u"zz.cer\nFile not found.\nCheck the file name and try again."}},
      {"cancelled", [](ExplorerTest&, HWND) { kvwin::CancelOpenDialog(); }, "open cancelled 0", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    kvwin::Click(Item(1240));
    HWND d = kvwin::OpenDialogWindow();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(kvwin::SaveDialogWindow(), nullptr);
    EXPECT_EQ(Read(d).text, u"Open");
    EXPECT_EQ(GetWindow(d, GW_OWNER), dlg_);
    EXPECT_EQ(Read(GetDlgItem(d, IDC_OPEN_FILE_TYPE)).items,
              (std::vector<std::u16string>{u"Certificates(.cer;.pfx)", u"All Files (*.*)"}));
    c.act(*this, d);
    for (auto& text : c.boxes) {
      HWND box = kvwin::MessageBoxWindow();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(kvwin::MessageBoxText(box), text);
      EXPECT_EQ(Read(box).text, u"Open");
      EXPECT_EQ(GetWindow(box, GW_OWNER), d);
      kvwin::AnswerMessageBox(IDOK);
      EXPECT_EQ(kvwin::OpenDialogWindow(), d) << "the dialog stays";
      EXPECT_TRUE(Read(GetDlgItem(d, IDC_OPEN_FILE_NAME)).focused);
      kvwin::AnswerOpenDialog(u"a.cer");
    }
    EXPECT_EQ(kvwin::OpenDialogWindow(), nullptr);
    EXPECT_EQ(program_->LogOf("open"), std::vector<std::string>{c.result});
  }
}

// The record and the buffer, as for the save dialog.
TEST_F(ExplorerTest, OpenDialogChecksItsRecordAndBuffer) {
  ASSERT_TRUE(CreateDirectoryW(u"\\Temp", nullptr));
  MakeFile(u"\\Temp\\long-name.cer");
  WCHAR file[10] = u"";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn - 1;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
  ofn.lStructSize = sizeof ofn;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
  ofn.lpstrFile = file;
  ofn.nMaxFile = 10;
  ofn.lpstrInitialDir = u"\\Temp";
  ofn.lpstrFilter = u"All\0*.*\0";
  BOOL result = -1;
  DWORD error = 99;
  std::thread program([&] {
    result = GetOpenFileNameW(&ofn);
    error = CommDlgExtendedError();
  });
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([] { return kvwin::OpenDialogWindow() != nullptr; }));
  kvwin::WaitIdle();
  kvwin::AnswerOpenDialog(u"long-name.cer");
  program.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, static_cast<DWORD>(FNERR_BUFFERTOOSMALL));

  // A first name that fills the buffer without an end is read no further than nMaxFile.
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "open");
    WCHAR full[4] = {u'a', u'b', u'c', u'd'};
    OPENFILENAMEW f{};
    f.lStructSize = sizeof f;
    f.lpstrFile = full;
    f.nMaxFile = 4;
    std::thread dialog([&] { save ? GetSaveFileNameW(&f) : GetOpenFileNameW(&f); });
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
        [&] { return (save ? kvwin::SaveDialogWindow() : kvwin::OpenDialogWindow()) != nullptr; }));
    kvwin::WaitIdle();
    HWND d = save ? kvwin::SaveDialogWindow() : kvwin::OpenDialogWindow();
    EXPECT_EQ(Read(GetDlgItem(d, IDC_SAVE_FILE_NAME)).text, u"abcd");
    save ? kvwin::CancelSaveDialog() : kvwin::CancelOpenDialog();
    dialog.join();
  }
  kvwin::EndThreadWindows();
}

// The file dialogs have a close button, which cancels them, and their caption bars lie below
// the task bar (the dialogs are centred on the screen without an owner).
TEST_F(ExplorerTest, FileDialogsCloseFromTheirCaptionAndStayBelowTheTaskBar) {
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "open");
    WCHAR name[64] = u"x.cer";
    OPENFILENAMEW f{};
    f.lStructSize = sizeof f;
    f.lpstrFile = name;
    f.nMaxFile = 64;
    BOOL result = -1;
    std::thread dialog([&] { result = save ? GetSaveFileNameW(&f) : GetOpenFileNameW(&f); });
    HWND d = nullptr;
    ASSERT_TRUE(kvtest::WaitUntilHoldingClock(
        [&] { return (d = save ? kvwin::SaveDialogWindow() : kvwin::OpenDialogWindow()) != nullptr; }));
    kvwin::WaitIdle();
    RECT r{};
    GetWindowRect(d, &r);
    EXPECT_GE(r.top - GetSystemMetrics(SM_CYCAPTION), 26) << "the caption bar over the task bar";
    EXPECT_LE(r.bottom, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_TRUE(kvwin::HasCaptionButton(d, kvwin::CaptionButton::Close));
    EXPECT_TRUE(kvwin::TapCaptionButton(d, kvwin::CaptionButton::Close));
    dialog.join();
    EXPECT_FALSE(result);
  }
  kvwin::EndThreadWindows();
}

// ---- The cursor -----------------------------------------------------------------------------------

TEST_F(ExplorerTest, TheWaitCursorShowsWhileTheRefreshRuns) {
  HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW), wait = LoadCursorW(nullptr, IDC_WAIT);
  ASSERT_NE(arrow, nullptr);
  ASSERT_NE(wait, nullptr);
  EXPECT_NE(arrow, wait);
  EXPECT_EQ(LoadCursorW(nullptr, IDC_WAIT), wait) << "the same handle each time";
  SetLastError(0);
  EXPECT_EQ(LoadCursorW(reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x1000)), IDC_ARROW), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(kvwin::ShownCursor(), nullptr) << "no mouse: hidden at first";
  EXPECT_EQ(GetCursor(), arrow);

  Open(109, u"Known APs");
  kvwin::Click(Item(1006));
  EXPECT_EQ(kvwin::ShownCursor(), wait);
  EXPECT_FALSE(Read(Item(1006)).enabled);
  kvwin::AdvanceClock(3999);
  EXPECT_EQ(kvwin::ShownCursor(), wait);
  kvwin::AdvanceClock(1);
  EXPECT_EQ(program_->LogOf("refresh"), (std::vector<std::string>{"refresh", "refreshed"}));
  EXPECT_EQ(kvwin::ShownCursor(), nullptr);
  EXPECT_EQ(GetCursor(), arrow);

  EXPECT_EQ(ShowCursor(TRUE), 0);
  EXPECT_EQ(kvwin::ShownCursor(), arrow);
  EXPECT_EQ(SetCursor(nullptr), arrow);
  EXPECT_EQ(kvwin::ShownCursor(), nullptr) << "no cursor set";
  EXPECT_EQ(SetCursor(arrow), nullptr);
  EXPECT_EQ(ShowCursor(FALSE), -1);
}

}  // namespace

namespace {

// ---- Pictures ------------------------------------------------------------------------------------

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 160, 0);
constexpr COLORREF kOrange = RGB(255, 128, 0);

// The snapshots a person looks at: the PAC tree grouped and expanded, the access points with
// their pictures, the certificates and the open-file dialog, at 1x and 3x (KV_SNAPSHOT_DIR
// keeps them). Probed: the tree's indentation, buttons and pictures; the rows' pictures, the
// selected one in its blended form.
TEST_F(ExplorerTest, SnapshotsShowTheTreeTheListsAndTheOpenDialog) {
  const char* keep = std::getenv("KV_SNAPSHOT_DIR");
  std::filesystem::path dir = keep ? std::filesystem::path(keep) : device_.root();
  ASSERT_TRUE(CreateDirectoryW(u"\\Application", nullptr));
  MakeFile(u"\\Application\\corp-root.cer");
  MakeFile(u"\\Application\\user.pfx");
  MakeFile(u"\\Application\\notes.txt");
  const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), shadow = GetSysColor(COLOR_BTNSHADOW);

  Open();
  kvwin::SelectRow(Item(1210), 1);
  for (int scale : {1, 3})
    ASSERT_TRUE(kvwin::Snapshot(dlg_, scale, (dir / ("certificates@" + std::to_string(scale) + "x.png")).string()));
  kvwin::SelectTab(Item(1230), 1);
  kvwin::TapTreeItem(Item(1200), TreeItem(u"bob"));
  kvwin::TapTreeButton(Item(1200), TreeItem(u"Mike [10]"));
  RECT tree = At(1200);
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    ASSERT_TRUE(kvwin::Snapshot(dlg_, scale, (dir / ("pacs@" + std::to_string(scale) + "x.png")).string()));
    kvwin::Image img = kvwin::Render(dlg_, scale);
    auto at = [&](int x, int y) { return img.Pixel(tree.left + x, tree.top + y); };
    // Rows of 18 pixels; a group's button box (5..13) in the first 19 pixels, its picture at
    // 19, its PACs' pictures one level (19 pixels) further in.
    EXPECT_EQ(at(5, 5), shadow) << "the button's frame";
    EXPECT_EQ(at(9, 9), kBlack) << "the button's minus";
    EXPECT_EQ(at(9, 7), kWhite) << "expanded: no plus";
    EXPECT_EQ(at(9, 4 * 18 + 7), kBlack) << "Mike [10] collapsed: a plus";
    EXPECT_EQ(at(19 + 4, 4), kGreen) << "a group's picture";
    EXPECT_EQ(at(19 + 8, 8), kBlack);
    EXPECT_EQ(at(38 + 4, 18 + 4), kBlue) << "a PAC's picture, indented a level";
    EXPECT_EQ(at(38 + 8, 18 + 8), kWhite);
    EXPECT_EQ(at(19 + 4, 18 + 4), kWhite) << "nothing at the group's level on a PAC's row";
    EXPECT_EQ(at(38 + 18, 2 * 18 + 2), highlight) << "bob, selected";
    EXPECT_EQ(at(38 + 18, 18 + 2), kWhite) << "anna, not selected";
    int joints = 0;
    for (int y = 18; y < 4 * 18; ++y) joints += at(9, y) == shadow;
    EXPECT_GT(joints, 10) << "the dotted line from the group down past its PACs";
  }

  Open(109, u"Known APs");
  HWND list = Item(1220);
  kvwin::SelectRow(list, 1);
  RECT aps = At(1220);
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    ASSERT_TRUE(kvwin::Snapshot(dlg_, scale, (dir / ("known-aps@" + std::to_string(scale) + "x.png")).string()));
    kvwin::Image img = kvwin::Render(dlg_, scale);
    // Row 0 (in use: green) at its picture's place; row 1 (selected, orange? no: grey) blended.
    RECT icon0{LVIR_ICON, 0, 0, 0}, icon1{LVIR_ICON, 0, 0, 0};
    SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&icon0));
    SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&icon1));
    EXPECT_EQ(img.Pixel(aps.left + icon0.left + 7, aps.top + icon0.top + 7), kGreen);
    COLORREF grey = RGB(128, 128, 128);
    COLORREF blended = img.Pixel(aps.left + icon1.left + 7, aps.top + icon1.top + 7);
    EXPECT_NEAR(GetRValue(blended), (GetRValue(grey) + GetRValue(highlight)) / 2, 1);
    EXPECT_NEAR(GetGValue(blended), (GetGValue(grey) + GetGValue(highlight)) / 2, 1);
    EXPECT_NEAR(GetBValue(blended), (GetBValue(grey) + GetBValue(highlight)) / 2, 1);
    EXPECT_EQ(img.Pixel(aps.left + icon1.left + 1, aps.top + icon1.top + 1), highlight)
        << "the mask keeps the row's highlight around the picture";
  }
  (void)kOrange;

  Open();
  kvwin::Click(Item(1240));
  HWND open = kvwin::OpenDialogWindow();
  ASSERT_NE(open, nullptr);
  kvwin::Select(GetDlgItem(open, IDC_OPEN_FILE_LIST), 0);
  for (int scale : {1, 3})
    ASSERT_TRUE(kvwin::Snapshot(open, scale, (dir / ("open@" + std::to_string(scale) + "x.png")).string()));
  EXPECT_EQ(Read(GetDlgItem(open, IDC_OPEN_FILE_LIST)).items,
            (std::vector<std::u16string>{u"corp-root.cer", u"user.pfx"}));
  kvwin::CancelOpenDialog();
}

}  // namespace

namespace {

using ControlTest = DrawnWindowTest;

// The parent's answers count: TRUE to NM_CLICK keeps the selection where it is, TRUE to
// TVN_SELCHANGING refuses the change (by the program too), TRUE to TVN_ITEMEXPANDING keeps
// the item as it is; Home and End go to the first and last item shown.
TEST_F(ControlTest, TreeParentAnswersRefuseAndKeysGoToTheEnds) {
  static UINT refuse = 0;
  static std::vector<UINT> heard;
  heard.clear();
  Drawn::proc = [](HWND, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m != WM_NOTIFY) return 0;
    auto code = reinterpret_cast<const NMHDR*>(lp)->code;
    heard.push_back(code);
    *handled = true;
    return code == refuse ? TRUE : FALSE;
  };
  HWND w = Make(160, 120);
  HWND tree = loop_.Run([&] {
    HWND t = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_LINESATROOT, 0, 0,
                             160, 120, w, reinterpret_cast<HMENU>(5), nullptr, nullptr);
    TVINSERTSTRUCTW is{};
    is.hInsertAfter = TVI_LAST;
    is.item.mask = TVIF_TEXT;
    for (const char16_t* text : {u"one", u"two"}) {
      is.hParent = TVI_ROOT;
      is.item.pszText = const_cast<LPWSTR>(text);
      auto parent = reinterpret_cast<HTREEITEM>(SendMessageW(t, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is)));
      is.hParent = parent;
      is.item.pszText = const_cast<LPWSTR>(u"child");
      SendMessageW(t, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&is));
    }
    return t;
  });
  auto caret = [&] { return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)); };
  HTREEITEM one = kvwin::FindTreeItem(tree, u"one"), two = kvwin::FindTreeItem(tree, u"two");

  refuse = static_cast<UINT>(NM_CLICK);
  kvwin::TapTreeItem(tree, two);
  EXPECT_EQ(caret(), nullptr) << "NM_CLICK answered TRUE";
  refuse = TVN_SELCHANGINGW;
  kvwin::TapTreeItem(tree, two);
  EXPECT_EQ(caret(), nullptr) << "TVN_SELCHANGING answered TRUE";
  EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(two)));
  refuse = TVN_ITEMEXPANDINGW;
  EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(one)));
  EXPECT_FALSE(kvwin::Read(tree).tree[0].expanded);
  heard.clear();
  EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(one)));
  EXPECT_EQ(heard, std::vector<UINT>{TVN_ITEMEXPANDINGW}) << "refused, it was never expanded: asked again";
  refuse = 0;
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(one)));
  EXPECT_TRUE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(one))) << "expanded already";
  HTREEITEM leaf = kvwin::FindTreeItem(tree, u"child");
  EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(leaf))) << "no children";

  kvwin::TapTreeItem(tree, two);
  EXPECT_EQ(caret(), two);
  kvwin::Key(VK_HOME);
  EXPECT_EQ(caret(), one);
  kvwin::Key(VK_END);
  EXPECT_EQ(caret(), two) << "the last item shown: two's child is hidden";
  loop_.Run([&] { DestroyWindow(tree); });
}

// An answer to LVN_GETDISPINFOW that carries LVIF_DI_SETITEM is kept: the cell is not asked
// again.
TEST_F(ControlTest, ListCallbackAnswersKeptWithDiSetItem) {
  static int asked = 0;
  asked = 0;
  Drawn::proc = [](HWND, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m != WM_NOTIFY || reinterpret_cast<const NMHDR*>(lp)->code != LVN_GETDISPINFOW) return 0;
    auto* di = reinterpret_cast<NMLVDISPINFOW*>(lp);
    ++asked;
    di->item.pszText = const_cast<LPWSTR>(u"kept");
    di->item.mask |= LVIF_DI_SETITEM;
    *handled = true;
    return 0;
  };
  HWND w = Make(160, 120);
  HWND list = loop_.Run([&] {
    HWND v = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 160, 120, w,
                             reinterpret_cast<HMENU>(6), nullptr, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 100;
    SendMessageW(v, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.pszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(v, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return v;
  });
  EXPECT_EQ(kvwin::Read(list).items, std::vector<std::u16string>{u"kept"});
  EXPECT_EQ(kvwin::Read(list).items, std::vector<std::u16string>{u"kept"});
  EXPECT_EQ(asked, 1);
  loop_.Run([&] { DestroyWindow(list); });
}

// A list view is drawn again only for a change: a cell set to the text it shows, an item
// given the data it has, a column given the width it has leave it valid (a status page that
// writes the same values every tick costs no painting); another text, other data, another
// width, or a cell that asks its parent (whose answer may differ) invalidate it. The cases run
// in order on one view.
TEST_F(ControlTest, ListInvalidatedOnlyByAChange) {
  HWND w = Make(160, 120);
  HWND list = loop_.Run([&] {
    HWND v = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 160, 120, w,
                             reinterpret_cast<HMENU>(6), nullptr, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 60;
    SendMessageW(v, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    SendMessageW(v, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
    LVITEMW it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.pszText = const_cast<LPWSTR>(u"name");
    it.lParam = 7;
    SendMessageW(v, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
    return v;
  });
  auto setText = [](int sub, const char16_t* text) {
    return [=](HWND v) {
      LVITEMW it{};
      it.iSubItem = sub;
      it.pszText = const_cast<LPWSTR>(text);
      SendMessageW(v, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&it));
    };
  };
  auto setItem = [](LPARAM data) {
    return [=](HWND v) {
      LVITEMW it{};
      it.mask = LVIF_TEXT | LVIF_PARAM;
      it.pszText = const_cast<LPWSTR>(u"name");
      it.lParam = data;
      SendMessageW(v, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    };
  };
  auto width = [](int cx) {
    return [=](HWND v) { SendMessageW(v, LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(cx, 0)); };
  };
  struct Case {
    const char* what;
    std::function<void(HWND)> act;
    bool invalidated;
  };
  const Case cases[] = {
      {"a value cell's first text", setText(1, u"-45 dBm"), true},
      {"the same value again", setText(1, u"-45 dBm"), false},
      {"another value", setText(1, u"-46 dBm"), true},
      {"the label it has", setText(0, u"name"), false},
      {"the same text and item data", setItem(7), false},
      {"other item data", setItem(8), true},
      {"the width the column has", width(60), false},
      {"another width", width(70), true},
      {"sized to its texts", width(LVSCW_AUTOSIZE), true},
      {"sized to its texts again", width(LVSCW_AUTOSIZE), false},
      {"a cell asked of the parent", setText(1, LPSTR_TEXTCALLBACKW), true},
      {"asked of the parent again", setText(1, LPSTR_TEXTCALLBACKW), true},
  };
  for (const Case& c : cases) {
    const bool invalidated = loop_.Run([&] {
      ValidateRect(list, nullptr);
      c.act(list);
      return GetUpdateRect(list, nullptr, FALSE) != FALSE;
    });
    EXPECT_EQ(invalidated, c.invalidated) << c.what;
  }
  loop_.Run([&] { DestroyWindow(list); });
}


// A report view with more rows than fit scrolls by whole rows: the top row and the page,
// LVM_ENSUREVISIBLE and LVM_SCROLL, WM_VSCROLL's requests, the scroll bar's arrows, trough
// and thumb, Page Up/Down and the arrows moving the view with the focus, taps on the rows
// shown, and only the rows shown drawn.
TEST_F(ControlTest, ReportViewScrollsToRowsBeyondItsClientArea) {
  static std::vector<UINT> drawn;
  drawn.clear();
  Drawn::proc = [](HWND, UINT m, WPARAM, LPARAM lp, bool* handled) -> LRESULT {
    if (m == WM_MEASUREITEM) {
      reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 16;
      *handled = true;
      return TRUE;
    }
    if (m != WM_DRAWITEM) return 0;
    drawn.push_back(reinterpret_cast<const DRAWITEMSTRUCT*>(lp)->itemID);
    *handled = true;
    return TRUE;
  };
  // 20 pixels of header and 5.5 rows of 16: five whole rows a page.
  constexpr int kWidth = 160, kHeight = 20 + 5 * 16 + 8, kRows = 12;
  HWND w = Make(kWidth, kHeight);
  auto make = [&](DWORD style) {
    return loop_.Run([&] {
      HWND v = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | style, 0,
                               0, kWidth, kHeight, w, reinterpret_cast<HMENU>(7), nullptr, nullptr);
      LVCOLUMNW col{};
      col.mask = LVCF_WIDTH;
      col.cx = 120;
      SendMessageW(v, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
      for (int i = 0; i < kRows; ++i) {
        std::u16string text = u"row " + std::u16string(1, static_cast<char16_t>(u'a' + i));
        LVITEMW it{};
        it.mask = LVIF_TEXT | LVIF_PARAM;
        it.iItem = i;
        it.lParam = i;
        it.pszText = text.data();
        SendMessageW(v, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
      }
      return v;
    });
  };
  HWND list = make(0);
  auto top = [&] { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); };
  auto send = [&](UINT m, WPARAM wp, LPARAM lp) { return loop_.Run([&] { return SendMessageW(list, m, wp, lp); }); };
  EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 5);
  EXPECT_EQ(top(), 0);

  struct Step {
    const char* what;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT result;
    int top;
  };
  const Step steps[] = {
      {"row 7 whole: the least scroll", LVM_ENSUREVISIBLE, 7, FALSE, TRUE, 3},
      {"row 5 shown already", LVM_ENSUREVISIBLE, 5, FALSE, TRUE, 3},
      {"row 1 above", LVM_ENSUREVISIBLE, 1, FALSE, TRUE, 1},
      {"row 6 in part is enough", LVM_ENSUREVISIBLE, 6, TRUE, TRUE, 1},
      {"row 7 not even in part", LVM_ENSUREVISIBLE, 7, TRUE, TRUE, 3},
      {"no such row", LVM_ENSUREVISIBLE, kRows, FALSE, FALSE, 3},
      {"two rows down", LVM_SCROLL, 0, 32, TRUE, 5},
      {"7 pixels round to none", LVM_SCROLL, 0, 7, TRUE, 5},
      {"9 pixels round to a row", LVM_SCROLL, 0, -9, TRUE, 4},
      {"no further than the last page", LVM_SCROLL, 0, 1000, TRUE, 7},
      {"top", WM_VSCROLL, SB_TOP, 0, 0, 0},
      {"a page", WM_VSCROLL, SB_PAGEDOWN, 0, 0, 5},
      {"a line", WM_VSCROLL, SB_LINEDOWN, 0, 0, 6},
      {"a line up", WM_VSCROLL, SB_LINEUP, 0, 0, 5},
      {"the thumb", WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 2), 0, 0, 2},
      {"bottom", WM_VSCROLL, SB_BOTTOM, 0, 0, 7},
  };
  for (const auto& st : steps) {
    EXPECT_EQ(send(st.msg, st.wp, st.lp), st.result) << st.what;
    EXPECT_EQ(top(), st.top) << st.what;
  }

  // Rectangles and hit tests follow the scroll; the rows end at the bar.
  RECT r{};
  r.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMRECT, 7, reinterpret_cast<LPARAM>(&r)));
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, kWidth - GetSystemMetrics(SM_CXVSCROLL));
  LVHITTESTINFO ht{};
  ht.pt = POINT{30, 20 + 16 + 3};
  EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 8);
  ht.pt = POINT{kWidth - 3, 30};
  EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), -1) << "on the bar";

  // A tap on the second row shown selects row 8.
  auto selected = [&] { return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); };
  kvwin::TapAt(w, POINT{30, 20 + 16 + 3});
  EXPECT_EQ(selected(), 8);

  // Only the rows shown are drawn (the half row at the bottom too).
  HWND owner = make(LVS_OWNERDRAWFIXED);
  loop_.Run([&] {
    ShowWindow(list, SW_HIDE);
    SendMessageW(owner, LVM_ENSUREVISIBLE, 9, FALSE);
  });
  kvwin::WaitIdle();  // the new list's own first paint is done before the count starts
  drawn.clear();
  kvwin::Render(w);
  EXPECT_EQ(std::set<UINT>(drawn.begin(), drawn.end()), (std::set<UINT>{5, 6, 7, 8, 9, 10}));
  loop_.Run([&] {
    DestroyWindow(owner);
    ShowWindow(list, SW_SHOW);
  });

  // The scroll bar: the arrows a line, the trough a page, the thumb dragged.
  const int bar = kWidth - 4;
  struct BarTap {
    const char* what;
    int y;
    int top;
  };
  const BarTap taps[] = {
      {"up arrow", 4, 6},
      {"down arrow", kHeight - 4, 7},
      {"trough above the thumb", 20, 2},
      {"trough below the thumb", kHeight - 20, 7},
  };
  for (const auto& t : taps) {
    kvwin::TapAt(w, POINT{bar, t.y});
    EXPECT_EQ(top(), t.top) << t.what;
  }
  EXPECT_EQ(selected(), 8) << "taps on the bar leave the selection";
  send(WM_VSCROLL, SB_TOP, 0);
  int thumb = GetSystemMetrics(SM_CXVSCROLL) + 2;  // inside the thumb at the trough's top
  loop_.Run([&] {
    SendMessageW(list, WM_LBUTTONDOWN, 1, MAKELPARAM(bar, thumb));
    SendMessageW(list, WM_MOUSEMOVE, 1, MAKELPARAM(bar, kHeight));
  });
  EXPECT_EQ(top(), 7) << "dragged to the trough's end";
  loop_.Run([&] {
    SendMessageW(list, WM_MOUSEMOVE, 1, MAKELPARAM(bar, thumb));
    SendMessageW(list, WM_LBUTTONUP, 0, MAKELPARAM(bar, thumb));
    SendMessageW(list, WM_MOUSEMOVE, 0, MAKELPARAM(bar, kHeight));
  });
  EXPECT_EQ(top(), 0) << "back, then let go";

  // Keys move the focus and the view with it.
  struct KeyStep {
    int vk;
    int focus;
    int top;
  };
  kvwin::SelectRow(list, 0);
  const KeyStep keys[] = {{VK_NEXT, 4, 0}, {VK_NEXT, 8, 4},  {VK_DOWN, 9, 5},  {VK_END, 11, 7},
                          {VK_PRIOR, 7, 7}, {VK_PRIOR, 3, 3}, {VK_UP, 2, 2},    {VK_HOME, 0, 0}};
  for (const auto& k : keys) {
    kvwin::Key(k.vk);
    EXPECT_EQ(selected(), k.focus) << "key " << k.vk;
    EXPECT_EQ(top(), k.top) << "key " << k.vk;
  }
  // The driver's tap on a row out of view scrolls to it first.
  kvwin::SelectRow(list, 10);
  EXPECT_EQ(selected(), 10);
  EXPECT_EQ(top(), 6);

  // Fewer rows: the view keeps to the rows there are; none: back at the top.
  for (int i = 0; i < 4; ++i) send(LVM_DELETEITEM, 0, 0);
  EXPECT_EQ(top(), 3);
  send(LVM_DELETEALLITEMS, 0, 0);
  EXPECT_EQ(top(), 0);
  loop_.Run([&] { DestroyWindow(list); });
}

// A report view whose columns are wider than its room scrolls sideways by pixels: the
// horizontal bar along the bottom, WM_HSCROLL's requests, LVM_SCROLL, the scroll-bar calls,
// rectangles, hit tests and taps in the scrolled view (the header with the rows), the bar's
// arrows, trough and thumb, the bar coming and going with the columns and the list's size,
// both bars together, and the scrolled view drawn.
TEST_F(ControlTest, ReportViewScrollsSidewaysWhenTheColumnsAreWider) {
  static std::vector<int> clicked;
  clicked.clear();
  Drawn::proc = [](HWND, UINT m, WPARAM, LPARAM lp, bool*) -> LRESULT {
    if (m == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lp)->code == LVN_COLUMNCLICK)
      clicked.push_back(reinterpret_cast<const NMLISTVIEW*>(lp)->iSubItem);
    return 0;
  };
  // Header 20, five rows of 16 above the 13-pixel bar and 4 to spare; columns 270 wide in 160.
  const int bar = GetSystemMetrics(SM_CYHSCROLL);
  const int kWidth = 160, kHeight = 20 + 5 * 16 + bar + 4, kMaxLeft = 270 - kWidth;
  HWND w = Make(kWidth + 100, kHeight);
  auto addRows = [&](HWND v, int from, int to) {
    for (int i = from; i < to; ++i) {
      std::u16string text = u"row " + std::u16string(1, static_cast<char16_t>(u'a' + i));
      LVITEMW it{};
      it.mask = LVIF_TEXT;
      it.iItem = i;
      it.pszText = text.data();
      SendMessageW(v, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
      for (int c = 1; c < 3; ++c) {
        std::u16string cell = u"cell " + std::u16string(1, static_cast<char16_t>(u'0' + c));
        LVITEMW t{};
        t.iSubItem = c;
        t.pszText = cell.data();
        SendMessageW(v, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&t));
      }
    }
  };
  auto insertColumn = [](HWND v, int at, int width, const char16_t* title) {
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH | LVCF_TEXT;
    col.cx = width;
    col.pszText = const_cast<LPWSTR>(title);
    return SendMessageW(v, LVM_INSERTCOLUMNW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&col));
  };
  HWND list = loop_.Run([&] {
    HWND v = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 0, 0, kWidth,
                             kHeight, w, reinterpret_cast<HMENU>(9), nullptr, nullptr);
    insertColumn(v, 0, 100, u"Name");
    insertColumn(v, 1, 80, u"Type");
    insertColumn(v, 2, 90, u"Signal");
    addRows(v, 0, 4);
    return v;
  });
  auto send = [&](UINT m, WPARAM wp, LPARAM lp) { return loop_.Run([&] { return SendMessageW(list, m, wp, lp); }); };
  auto left = [&] { return GetScrollPos(list, SB_HORZ); };
  auto origin = [&] {
    POINT o{-1, -1};
    EXPECT_TRUE(SendMessageW(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&o)));
    return o;
  };
  // Whether the bar stands: a point just above the list's bottom edge is below the rows.
  auto barShown = [&] {
    LVHITTESTINFO ht{};
    ht.pt = POINT{kWidth / 2, kHeight - 3};
    SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht));
    return ht.flags == LVHT_BELOW;
  };
  ASSERT_TRUE(barShown());
  EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), 5) << "the bar takes its height from the rows' room";
  EXPECT_EQ(left(), 0);

  struct Step {
    const char* what;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT result;
    int left;
  };
  const Step steps[] = {
      {"a line right", WM_HSCROLL, SB_LINERIGHT, 0, 0, 8},
      {"another", WM_HSCROLL, SB_LINERIGHT, 0, 0, 16},
      {"a line left", WM_HSCROLL, SB_LINELEFT, 0, 0, 8},
      {"a page right, no further than the columns' end", WM_HSCROLL, SB_PAGERIGHT, 0, 0, kMaxLeft},
      {"a page left", WM_HSCROLL, SB_PAGELEFT, 0, 0, 0},
      {"a line left at the start", WM_HSCROLL, SB_LINELEFT, 0, 0, 0},
      {"the thumb let go", WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 50), 0, 0, 50},
      {"the thumb dragged", WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 70), 0, 0, 70},
      {"the thumb past the end", WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, 500), 0, 0, kMaxLeft},
      {"the left end", WM_HSCROLL, SB_LEFT, 0, 0, 0},
      {"the right end", WM_HSCROLL, SB_RIGHT, 0, 0, kMaxLeft},
      {"the end of a scroll moves nothing", WM_HSCROLL, SB_ENDSCROLL, 0, 0, kMaxLeft},
      {"LVM_SCROLL left", LVM_SCROLL, static_cast<WPARAM>(-30), 0, TRUE, kMaxLeft - 30},
      {"LVM_SCROLL past the start", LVM_SCROLL, static_cast<WPARAM>(-500), 0, TRUE, 0},
      {"LVM_SCROLL right", LVM_SCROLL, 45, 0, TRUE, 45},
      {"LVM_SCROLL down only: no rows to scroll", LVM_SCROLL, 0, 32, TRUE, 45},
  };
  for (const auto& st : steps) {
    EXPECT_EQ(send(st.msg, st.wp, st.lp), st.result) << st.what;
    EXPECT_EQ(left(), st.left) << st.what;
    EXPECT_EQ(origin().x, st.left) << st.what;
  }

  // The scroll-bar calls: both bars' ranges, pages and positions; a position set scrolls.
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &si));
  EXPECT_EQ(si.nMin, 0);
  EXPECT_EQ(si.nMax, 269);
  EXPECT_EQ(si.nPage, static_cast<UINT>(kWidth));
  EXPECT_EQ(si.nPos, 45);
  EXPECT_EQ(si.nTrackPos, 45);
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 3);
  EXPECT_EQ(si.nPage, 5u);
  EXPECT_EQ(si.nPos, 0);
  SCROLLINFO set{};
  set.cbSize = sizeof set;
  set.fMask = SIF_POS | SIF_RANGE;
  set.nMax = 10;  // the view keeps its own range
  set.nPos = 1000;
  EXPECT_EQ(loop_.Run([&] { return SetScrollInfo(list, SB_HORZ, &set, TRUE); }), kMaxLeft);
  set.nPos = 60;
  EXPECT_EQ(loop_.Run([&] { return SetScrollInfo(list, SB_HORZ, &set, TRUE); }), 60);
  EXPECT_EQ(left(), 60);
  si.fMask = SIF_RANGE;
  ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &si));
  EXPECT_EQ(si.nMax, 269);
  struct Refused {
    const char* what;
    HWND window;
    int bar;
    UINT size;
    DWORD error;
  };
  const Refused refused[] = {
      {"a record of another size", list, SB_HORZ, sizeof(SCROLLINFO) - 4, ERROR_INVALID_PARAMETER},
      {"a scroll-bar control's bar", list, 2, sizeof(SCROLLINFO), ERROR_INVALID_PARAMETER},
      {"a window without bars", w, SB_HORZ, sizeof(SCROLLINFO), ERROR_NO_SCROLLBARS},
      {"no window", nullptr, SB_HORZ, sizeof(SCROLLINFO), ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const auto& r : refused) {
    SCROLLINFO bad{};
    bad.cbSize = r.size;
    bad.fMask = SIF_POS;
    bad.nPos = 7;
    SetLastError(0);
    EXPECT_FALSE(GetScrollInfo(r.window, r.bar, &bad)) << r.what;
    EXPECT_EQ(GetLastError(), r.error) << r.what;
    SetLastError(0);
    EXPECT_EQ(SetScrollInfo(r.window, r.bar, &bad, TRUE), 0) << r.what;
    EXPECT_EQ(GetLastError(), r.error) << r.what;
    if (r.size == sizeof(SCROLLINFO)) {
      EXPECT_EQ(GetScrollPos(r.window, r.bar), 0) << r.what;
    }
  }
  EXPECT_FALSE(GetScrollInfo(list, SB_HORZ, nullptr));
  EXPECT_EQ(left(), 60) << "nothing refused moved the view";

  // Rectangles and hit tests in the scrolled view (moved 60 pixels left).
  auto rect = [&](UINT m, int item, int sub, int part) {
    RECT r{part, sub, 0, 0};
    EXPECT_TRUE(SendMessageW(list, m, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r)));
    return r;
  };
  auto same = [](RECT a, RECT b) { return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom; };
  EXPECT_TRUE(same(rect(LVM_GETSUBITEMRECT, 1, 2, LVIR_BOUNDS), RECT{120, 36, 210, 52})) << "Signal, row 1";
  EXPECT_TRUE(same(rect(LVM_GETSUBITEMRECT, 1, 1, LVIR_LABEL), RECT{40, 36, 120, 52}));
  EXPECT_TRUE(same(rect(LVM_GETITEMRECT, 0, 0, LVIR_LABEL), RECT{-60, 20, 40, 36}));
  EXPECT_TRUE(same(rect(LVM_GETITEMRECT, 0, 0, LVIR_BOUNDS), RECT{-60, 20, 210, 36})) << "the row spans the columns";
  struct Hit {
    POINT pt;
    int item, sub;
    UINT flags;
  };
  const Hit hits[] = {
      {{130, 39}, 1, 2, LVHT_ONITEMLABEL},  // Signal
      {{30, 25}, 0, 0, LVHT_ONITEMLABEL},   // column 0's right part
      {{50, 25}, 0, 1, LVHT_ONITEMLABEL},
      {{30, kHeight - 3}, -1, 0, LVHT_BELOW},  // on the bar
      {{30, 10}, -1, 0, LVHT_NOWHERE},         // the header
  };
  for (const auto& hit : hits) {
    LVHITTESTINFO ht{};
    ht.pt = hit.pt;
    EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), hit.item) << hit.pt.x << "," << hit.pt.y;
    EXPECT_EQ(ht.iSubItem, hit.sub) << hit.pt.x << "," << hit.pt.y;
    EXPECT_EQ(ht.flags, hit.flags) << hit.pt.x << "," << hit.pt.y;
  }
  auto selected = [&] { return static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); };
  kvwin::TapAt(w, POINT{130, 39});
  EXPECT_EQ(selected(), 1) << "a tap on the Signal cell of row 1";
  kvwin::TapAt(w, POINT{130, 5});
  kvwin::ClickColumn(list, 1);
  EXPECT_EQ(clicked, (std::vector<int>{2, 1})) << "the header scrolled with the rows";
  EXPECT_TRUE(send(LVM_ENSUREVISIBLE, 3, FALSE));
  EXPECT_EQ(left(), 60) << "a row shown already leaves the view sideways";
  kvwin::SelectRow(list, 2);
  EXPECT_EQ(selected(), 2);
  EXPECT_EQ(left(), 60);

  // The bar's arrows a line, its trough a page, its thumb dragged: 134 pixels of trough
  // between the 13-pixel arrows, a thumb of 134 * 160 / 270 = 79 pixels, 55 to move in.
  send(WM_HSCROLL, SB_LEFT, 0);
  const int y = kHeight - 4;
  struct BarTap {
    const char* what;
    int x;
    int left;
  };
  const BarTap taps[] = {
      {"right arrow", kWidth - 4, 8},
      {"left arrow", 4, 0},
      {"trough right of the thumb", kWidth - 20, kMaxLeft},
      {"trough left of the thumb", 16, 0},
  };
  for (const auto& t : taps) {
    kvwin::TapAt(w, POINT{t.x, y});
    EXPECT_EQ(left(), t.left) << t.what;
  }
  EXPECT_EQ(selected(), 2) << "taps on the bar leave the selection";
  kvwin::Drag(w, POINT{20, y}, POINT{20 + 22, y});
  EXPECT_EQ(left(), (22 * kMaxLeft + 27) / 55) << "the thumb dragged 22 of 55 pixels";
  kvwin::Drag(w, POINT{20 + 22, y}, POINT{kWidth + 40, y});
  EXPECT_EQ(left(), kMaxLeft) << "dragged past the trough's end";
  kvwin::Drag(w, POINT{kWidth - 20, y}, POINT{0, y});
  EXPECT_EQ(left(), 0) << "and back to the start";

  // Drawn scrolled: the header's edge between columns 0 and 1 moves with the view, the
  // bar's thumb stands where the position says (KV_SNAPSHOT_DIR keeps the pictures).
  const char* keep = std::getenv("KV_SNAPSHOT_DIR");
  std::filesystem::path dir = keep ? std::filesystem::path(keep) : device_.root();
  const COLORREF face = GetSysColor(COLOR_BTNFACE), shadow = GetSysColor(COLOR_BTNSHADOW),
                 trough = GetSysColor(COLOR_SCROLLBAR);
  send(WM_HSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 60), 0);
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    ASSERT_TRUE(kvwin::Snapshot(w, scale, (dir / ("sideways@" + std::to_string(scale) + "x.png")).string()));
    kvwin::Image img = kvwin::Render(w, scale);
    EXPECT_EQ(img.Pixel(39, 1), shadow) << "column 0's right edge at 100 - 60";
    EXPECT_EQ(img.Pixel(99, 1), face) << "no edge where it stood unscrolled";
    EXPECT_EQ(img.Pixel(119, 1), shadow) << "column 1's right edge";
    // The thumb from 13 + 55 * 60 / 110 = 43, 79 long.
    EXPECT_EQ(img.Pixel(13 + 15, y), trough) << "the trough left of the thumb";
    EXPECT_EQ(img.Pixel(43 + 30, y), face) << "the thumb";
    EXPECT_EQ(img.Pixel(43 + 79 + 10, y), trough) << "the trough right of it";
  }

  // The bar comes and goes with the columns and the list's size, and the view keeps within
  // the columns: each step starts scrolled to the right end.
  struct Change {
    const char* what;
    std::function<void()> act;
    bool bar;
    int left;
    int perPage;
  };
  const Change changes[] = {
      {"column 2 narrowed to 20: 200 wide", [&] { SendMessageW(list, LVM_SETCOLUMNWIDTH, 2, 20); }, true, 40, 5},
      {"column 1 deleted: 120 wide", [&] { SendMessageW(list, LVM_DELETECOLUMN, 1, 0); }, false, 0, 6},
      {"a column of 90 inserted: 210 wide", [&] { insertColumn(list, 1, 90, u"Type"); }, true, 0, 5},
      {"the list widened to 240", [&] { MoveWindow(list, 0, 0, 240, kHeight, TRUE); }, false, 0, 6},
      {"narrowed again", [&] { MoveWindow(list, 0, 0, kWidth, kHeight, TRUE); }, true, 0, 5},
      {"column 0 narrowed to 10: 120 wide", [&] { SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 10); }, false, 0, 6},
      {"column 0 widened to 200: 310 wide", [&] { SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 200); }, true, 0, 5},
  };
  for (const auto& c : changes) {
    loop_.Run([&] {
      SendMessageW(list, WM_HSCROLL, SB_RIGHT, 0);
      c.act();
    });
    EXPECT_EQ(barShown(), c.bar) << c.what;
    EXPECT_EQ(SendMessageW(list, LVM_GETCOUNTPERPAGE, 0, 0), c.perPage) << c.what;
    EXPECT_EQ(left(), c.left) << c.what;
  }

  // Both bars: six rows fit without the horizontal bar but not above it, so it brings the
  // vertical one, which narrows the rows' room; the corner square takes no taps.
  loop_.Run([&] {
    SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 100);  // 100 + 90 + 20 = 210 wide
    addRows(list, 4, 6);
  });
  const int vbar = GetSystemMetrics(SM_CXVSCROLL);
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(list, SB_VERT, &si));
  EXPECT_EQ(si.nPage, 5u);
  EXPECT_EQ(si.nMax, 5);
  ASSERT_TRUE(GetScrollInfo(list, SB_HORZ, &si));
  EXPECT_EQ(si.nPage, static_cast<UINT>(kWidth - vbar)) << "the horizontal page less the vertical bar";
  EXPECT_EQ(si.nMax, 209);
  send(WM_HSCROLL, SB_LEFT, 0);
  send(WM_VSCROLL, SB_TOP, 0);
  auto top = [&] { return static_cast<int>(SendMessageW(list, LVM_GETTOPINDEX, 0, 0)); };
  kvwin::TapAt(w, POINT{kWidth - 4, kHeight - 4});
  EXPECT_EQ(top(), 0) << "the corner";
  EXPECT_EQ(left(), 0) << "the corner";
  kvwin::TapAt(w, POINT{kWidth - 4, kHeight - bar - 4});
  EXPECT_EQ(top(), 1) << "the vertical bar's down arrow ends above the horizontal bar";
  kvwin::TapAt(w, POINT{kWidth - vbar - 4, kHeight - 4});
  EXPECT_EQ(left(), 8) << "the horizontal bar's right arrow ends left of the vertical bar";
  send(WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_EQ(left(), 210 - (kWidth - vbar));
  LVHITTESTINFO ht{};
  ht.pt = POINT{kWidth - vbar + 2, 30};
  EXPECT_EQ(SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), -1);
  EXPECT_EQ(ht.flags, static_cast<UINT>(LVHT_TORIGHT));
  for (int scale : {1, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    ASSERT_TRUE(kvwin::Snapshot(w, scale, (dir / ("both-bars@" + std::to_string(scale) + "x.png")).string()));
    kvwin::Image img = kvwin::Render(w, scale);
    EXPECT_EQ(img.Pixel(kWidth - 6, kHeight - 6), face) << "the corner square";
  }
  loop_.Run([&] { DestroyWindow(list); });
}

// LVS_SORTASCENDING keeps the rows in the order of their texts without regard to case, on
// insert (the answer and LVN_INSERTITEM say where the row went) and when a row's text
// changes; the selection mark stays with its row.
TEST_F(ControlTest, SortedListKeepsRowsInTextOrder) {
  static std::vector<int> inserted;
  inserted.clear();
  Drawn::proc = [](HWND, UINT m, WPARAM, LPARAM lp, bool*) -> LRESULT {
    if (m == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lp)->code == LVN_INSERTITEM)
      inserted.push_back(reinterpret_cast<const NMLISTVIEW*>(lp)->iItem);
    return 0;
  };
  HWND w = Make(160, 120);
  HWND list = loop_.Run([&] {
    HWND v = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SORTASCENDING, 0, 0,
                             160, 120, w, reinterpret_cast<HMENU>(8), nullptr, nullptr);
    LVCOLUMNW col{};
    col.mask = LVCF_WIDTH;
    col.cx = 100;
    SendMessageW(v, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    return v;
  });
  auto insert = [&](const char16_t* text, int at, LPARAM data) {
    return loop_.Run([&] {
      LVITEMW it{};
      it.mask = LVIF_TEXT | LVIF_PARAM;
      it.iItem = at;
      it.lParam = data;
      it.pszText = const_cast<LPWSTR>(text);
      return static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)));
    });
  };
  struct Insert {
    const char16_t* text;
    int asked;  // the place the program asks for, which a sorted view ignores
    int place;
  };
  const Insert inserts[] = {
      {u"delta", 0, 0}, {u"Bravo", 5, 0}, {u"charlie", 0, 1}, {u"alpha", 3, 0}, {u"BRAVO", 0, 2}, {u"echo", 0, 5},
  };
  std::vector<int> places;
  LPARAM data = 0;
  for (const auto& in : inserts) {
    EXPECT_EQ(insert(in.text, in.asked, data++), in.place) << reinterpret_cast<const char*>(in.text);
    places.push_back(in.place);
  }
  EXPECT_EQ(inserted, places) << "LVN_INSERTITEM tells the sorted place";
  EXPECT_EQ(Read(list).items,
            (std::vector<std::u16string>{u"alpha", u"Bravo", u"BRAVO", u"charlie", u"delta", u"echo"}))
      << "equal texts in the order they came";
  EXPECT_EQ(insert(LPSTR_TEXTCALLBACKW, 0, 99), -1) << "a callback text has no place";

  // Bravo (item data 1) renamed "foxtrot": it moves to the end with the mark.
  loop_.Run([&] { SendMessageW(list, LVM_SETSELECTIONMARK, 0, 1); });
  LVITEMW it{};
  it.iSubItem = 0;
  it.pszText = const_cast<LPWSTR>(u"foxtrot");
  EXPECT_TRUE(loop_.Run([&] { return SendMessageW(list, LVM_SETITEMTEXTW, 1, reinterpret_cast<LPARAM>(&it)); }));
  auto rows = Read(list).rows;
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[5].cells[0], u"foxtrot");
  EXPECT_EQ(rows[5].data, 1);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 5);
  // Another column's text moves nothing; LVM_SETITEMW with a text sorts as well.
  it.iSubItem = 1;
  it.pszText = const_cast<LPWSTR>(u"aaa");
  loop_.Run([&] { SendMessageW(list, LVM_SETITEMTEXTW, 5, reinterpret_cast<LPARAM>(&it)); });
  EXPECT_EQ(Read(list).items.back(), u"foxtrot");
  it.mask = LVIF_TEXT;
  it.iItem = 5;
  it.iSubItem = 0;
  it.pszText = const_cast<LPWSTR>(u"Aardvark");
  loop_.Run([&] { SendMessageW(list, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)); });
  EXPECT_EQ(Read(list).items.front(), u"Aardvark");
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 0);
  loop_.Run([&] { DestroyWindow(list); });
}

}  // namespace
