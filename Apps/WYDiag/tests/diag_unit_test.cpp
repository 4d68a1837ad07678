// WYDiag without the core service: the graph window, the tables of channels, rates and sort
// order, the address histories, and the program in this process with every page in its
// unavailable state and its help topics.
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>

#include "diag_fixture.h"
#include "plat/device.h"
#include "plat/gdi.h"
#include "plat/registry.h"

namespace diagtest {
namespace {

using wydiag::CGraphWnd;

// ---- Windows on a thread of their own ----------------------------------------------------------

// A thread with a message loop that runs calls for the test (the driver reads windows from
// another thread).
class WindowThread {
 public:
  // The window is made inside the new thread, because a window belongs to the thread that creates
  // it and its messages are handled there. The future hands the handle back, so runner_ is set
  // before a test can call Run.
  WindowThread() {
    std::promise<HWND> ready;
    auto made = ready.get_future();
    thread_ = std::thread([this, &ready] {
      WNDCLASSW cls{};
      cls.lpfnWndProc = Proc;
      cls.lpszClassName = u"DiagTestRunner";
      RegisterClassW(&cls);
      ready.set_value(CreateWindowExW(0, u"DiagTestRunner", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                      nullptr));
      MSG m;
      // GetMessageW gives 0 for WM_QUIT and -1 for an error, so testing for > 0 ends the loop on
      // both.
      while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      kvwin::EndThreadWindows();
    });
    runner_ = made.get();
  }
  // PostQuitMessage posts to the queue of the thread that calls it, so it has to go through Run.
  // Called directly from the test's thread it would leave the loop running and join would wait
  // forever.
  ~WindowThread() {
    Run([] { PostQuitMessage(0); });
    thread_.join();
  }
  // SendMessageW returns only after Proc has run f on the window thread. That is why the address
  // of f can be passed and why callers may capture their locals by reference; a posted message
  // would outlive both.
  void Run(const std::function<void()>& f) {
    SendMessageW(runner_, WM_USER, 0, reinterpret_cast<LPARAM>(&f));
    kvwin::WaitIdle();
  }

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_USER) {
      (*reinterpret_cast<const std::function<void()>*>(l))();
      return 0;
    }
    return DefWindowProcW(h, msg, w, l);
  }
  std::thread thread_;
  HWND runner_ = nullptr;
};

// ---- The graph -----------------------------------------------------------------------------------

TEST(GraphLabels, DecimalsAsTheValueNeeds) {
  struct Case {
    double value;
    int decimals;
    const char16_t* label;
  };
  // Six decimals is the ceiling: 0.1234567 is rounded to 0.123457, and 1e-9 still asks for six
  // places though its label then shows only zeros. Whole numbers, negative ones included, get no
  // decimal point.
  const Case cases[] = {{5.5, 1, u"5.5"},        {54, 0, u"54"},   {0.1234567, 6, u"0.123457"}, {-5, 0, u"-5"},
                        {0, 0, u"0"},            {-100, 0, u"-100"}, {0.25, 2, u"0.25"},        {11.5, 1, u"11.5"},
                        {1e-9, 6, u"0.000000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(wydiag::DecimalPlaces(c.value), c.decimals);
    EXPECT_EQ(wydiag::GraphLabel(c.value), c.label);
  }
}

TEST(GraphLabels, UnitsByKind) {
  struct Case {
    int kind;
    const char16_t* unit;
  };
  // The values sit at the edges of each run of kinds: 10 and 21 both give Mbps, while 22 and -1
  // lie outside and give an empty text, not a null pointer.
  for (const Case& c : {Case{0, u" dBm"}, Case{1, u""}, Case{2, u""}, Case{3, u" Pings"}, Case{5, u" Pings"},
                        Case{6, u" ms"}, Case{9, u" ms"}, Case{10, u" Mbps"}, Case{21, u" Mbps"}, Case{22, u""},
                        Case{-1, u""}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(std::u16string(wydiag::GraphUnit(c.kind)), c.unit);
  }
}

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  // The graph is deleted on the thread that made it, since a window can be destroyed only by its
  // own thread. This must come before ui_.reset(), which ends that thread.
  void TearDown() override {
    if (graph_) ui_->Run([&] { delete graph_; });
    ui_.reset();
  }
  // Overwrites graph_ without deleting the former graph, so a test that makes several deletes each
  // one first.
  void Make(double lo, double hi, int kind, const char16_t* title = u"Signal (dBm):") {
    ui_->Run([&] { graph_ = new CGraphWnd(nullptr, nullptr, title, lo, hi, kind); });
    ASSERT_NE(graph_->window(), nullptr);
  }
  void Add(double v) {
    ui_->Run([&] { graph_->AddSample(v); });
  }
  // Pixels of a colour inside a rectangle of the graph's client area (kDark: any dark pixel
  // of text, which is drawn with grey edges).
  static constexpr COLORREF kDark = 0xFF000000;
  // The rectangle is half-open: right and bottom are not counted. For kDark the three channels
  // must add up to less than 300, so grey 99,99,99 (297) counts and 100,100,100 does not. Pure
  // blue adds up to 255 and counts too, so text is looked for away from the plotted line.
  int Count(const kvwin::Image& img, RECT r, COLORREF colour) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const COLORREF p = img.Pixel(x, y);
        if (colour == kDark ? GetRValue(p) + GetGValue(p) + GetBValue(p) < 300 : p == colour) ++n;
      }
    return n;
  }
  kvtest::TempDevice device_;
  std::unique_ptr<WindowThread> ui_ = std::make_unique<WindowThread>();
  CGraphWnd* graph_ = nullptr;
};

TEST_F(GraphTest, TheRingKeepsTheLast25) {
  Make(0, 10, 3, u"Total Tx:");
  EXPECT_EQ(kvwin::Read(graph_->window()).text, u"Total Tx:");
  RECT r{};
  GetWindowRect(graph_->window(), &r);
  EXPECT_EQ(r.right - r.left, CGraphWnd::kSize);
  EXPECT_EQ(r.bottom - r.top, CGraphWnd::kSize);
  // The values 1 to 26 are one more than the ring holds, so 1 drops out and 2 becomes the oldest.
  for (int i = 1; i <= 26; ++i) Add(i);
  const auto held = graph_->Samples();
  ASSERT_EQ(held.size(), 25u);
  EXPECT_EQ(held.front(), 2);
  EXPECT_EQ(held.back(), 26);
  // start and end are equal here with 25 samples held, so equal indices alone do not mean an empty
  // ring.
  EXPECT_EQ(graph_->start(), graph_->end());
  double lo = 0, hi = 0;
  graph_->Range(&lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 26) << "a value above the range widens it";
  DiagProgram::Snap(graph_->window(), "graph");
}

TEST_F(GraphTest, AValueOutsideTheRangeWidensIt) {
  Make(-100, -10, 0);
  Add(-5);
  double lo = 0, hi = 0;
  graph_->Range(&lo, &hi);
  // Only the end that was passed moves: -5 lies above -10, so the top becomes -5 and the bottom
  // stays at -100.
  EXPECT_EQ(lo, -100);
  EXPECT_EQ(hi, -5);
  EXPECT_EQ(wydiag::GraphLabel(hi), u"-5");
  // The top label and the value label both say so: dark text pixels at the top left.
  const kvwin::Image img = kvwin::Render(graph_->window());
  EXPECT_GT(Count(img, RECT{0, 0, 30, 15}, kDark), 5);
}

// A flat range of 0..0 scales by 1.0: the single value 0 is a line one step long on the
// horizontal axis, in the graph's blue 2-pixel pen.
TEST_F(GraphTest, AFlatRangeDrawsAFlatLine) {
  Make(0, 0, 6);
  Add(0);
  RECT c{};
  GetClientRect(graph_->window(), &c);
  // The plot has margins of 30 pixels left and right and 15 below, and one step is a twenty-fifth
  // of its width, cut to whole pixels. A client width of 240 would give (240 - 60) * 0.04 = 7.2,
  // so 7.
  const int axisY = c.bottom - 15, left = 30, step = static_cast<int>((c.right - 30 - left) * 0.04);
  const kvwin::Image img = kvwin::Render(graph_->window());
  // The strip is three rows high around the axis and step - 1 columns wide. Asking for step - 1
  // blue pixels means one full row's worth, which leaves room for where the 2-pixel pen falls.
  EXPECT_GE(Count(img, RECT{left + 1, axisY - 1, left + step, axisY + 2}, RGB(0, 0, 255)), step - 1);
  EXPECT_EQ(Count(img, RECT{left + 1, 15, c.right - 30, axisY - 2}, RGB(0, 0, 255)), 0) << "nothing above the axis";
}

// Kinds 1 and 2 (noise, SNR) have neither the unit label nor "secs"; kind 6 has both.
TEST_F(GraphTest, UnitAndTimeLabelsByKind) {
  for (int kind : {1, 2, 6}) {
    SCOPED_TRACE(kind);
    Make(0, 50, kind);
    // The two strips are placed to catch one label each. The lower one starts a pixel below the
    // axis at bottom - 15, so the axis is not counted; the left one stops before x = 30 and sits
    // at mid height, away from the range's top label.
    RECT c{};
    GetClientRect(graph_->window(), &c);
    const kvwin::Image img = kvwin::Render(graph_->window());
    // Below the horizontal axis, and left of the vertical one.
    const int secs = Count(img, RECT{c.right / 2, c.bottom - 14, c.right, c.bottom}, kDark);
    const int unit = Count(img, RECT{0, c.bottom / 2, 30, c.bottom / 2 + 15}, kDark);
    if (kind == 6) {
      EXPECT_GT(secs, 5);
      EXPECT_GT(unit, 5);
    } else {
      EXPECT_EQ(secs, 0);
      EXPECT_EQ(unit, 0);
    }
    ui_->Run([&] { delete graph_; });
    // Cleared so that TearDown does not delete the last graph a second time.
    graph_ = nullptr;
  }
}

// Closing the window leaves the object, which still takes values.
TEST_F(GraphTest, ClosedWindowKeepsTheObject) {
  Make(0, 10, 4);
  HWND w = graph_->window();
  // The message is only posted, so WaitIdle must come before window() is read; otherwise the
  // graph's thread may not have handled it yet.
  PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
  kvwin::WaitIdle();
  EXPECT_EQ(graph_->window(), nullptr);
  EXPECT_FALSE(IsWindow(w));
  // Add goes through the runner window, not the graph's own, so it still reaches the object after
  // the graph's window is gone.
  Add(3);
  EXPECT_EQ(graph_->Samples(), std::vector<double>{3});
}

// ---- Tables --------------------------------------------------------------------------------------

TEST(KnownApTables, ChannelsOfFrequencies) {
  struct Case {
    ULONG kHz;
    const char16_t* text;
  };
  // The numbers follow steps of 5 MHz: (2437 - 2407) / 5 = 6 and (5180 - 5000) / 5 = 36. Below
  // 5000 MHz they wrap as a byte: (4920 - 5000) / 5 = -16 becomes 240, and 4999999 kHz rounds down
  // to -1, shown as 255. The MHz in the text is cut, not rounded. In the 2.4 GHz band a frequency
  // off the channel grid, such as 2473000, gives an empty text.
  const Case cases[] = {{2437000, u"6 (2437 MHz)"},   {5180000, u"36 (5180 MHz)"}, {4920000, u"240 (4920 MHz)"},
                        {2484000, u"14 (2484 MHz)"},  {2412000, u"1 (2412 MHz)"},  {2472000, u"13 (2472 MHz)"},
                        {2411999, u""},               {2400001, u""},              {2473000, u""},
                        {4909999, u""},               {4999999, u"255 (4999 MHz)"}, {5000000, u"0 (5000 MHz)"},
                        {0, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kHz);
    EXPECT_EQ(wydiag::ChannelText(c.kHz), c.text);
  }
}

TEST(KnownApTables, SortOrderByColumn) {
  // Builds a 104-byte record with only the compared fields filled: the MAC address at byte 4, the
  // signal at 52 and the frequency in kHz at 72. These offsets must match the ones CompareEntries
  // reads.
  auto entry = [](std::initializer_list<BYTE> mac, LONG rssi, ULONG khz) {
    std::vector<BYTE> e(104, 0);
    std::copy(mac.begin(), mac.end(), e.begin() + 4);
    std::memcpy(e.data() + 52, &rssi, 4);
    std::memcpy(e.data() + 72, &khz, 4);
    return e;
  };
  // The first entry has the lower address and frequency but the stronger signal, so column 1 alone
  // has the opposite sign. The last address byte 0xF1 would be negative as a signed char, so a
  // signed comparison would turn the address order round.
  const auto a = entry({0x02, 0, 0, 0, 0x0A, 0x01}, -45, 2437000);
  const auto b = entry({0x02, 0, 0, 0, 0x0A, 0xF1}, -70, 5180000);
  struct Case {
    int column, order, expected;
  };
  // With order 0 the larger value comes first: -45 against -70 gives -1, so the stronger signal
  // leads. Order 1 reverses this, and column 3 has no sort key and leaves the entries equal.
  for (const Case& c : {Case{0, 0, 1}, Case{0, 1, -1}, Case{1, 0, -1}, Case{1, 1, 1}, Case{2, 0, 1}, Case{2, 1, -1},
                        Case{3, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.column) + "/" + std::to_string(c.order));
    EXPECT_EQ(wydiag::CompareEntries(a.data(), b.data(), c.column, c.order), c.expected);
    EXPECT_EQ(wydiag::CompareEntries(a.data(), a.data(), c.column, c.order), 0);
  }
}

TEST(PingTables, RatesAndTheirRows) {
  struct Case {
    DWORD kbps;
    bool known;
    int counter, row;
  };
  // A rate's row is its counter plus 10. 5500 and 5000 share counter 9, so both spellings of that
  // rate land in one row.
  const Case cases[] = {{54000, true, 0, 10}, {12000, true, 5, 15}, {9000, true, 6, 16}, {11000, true, 8, 18},
                        {5500, true, 9, 19},  {5000, true, 9, 19},  {1000, true, 11, 21}, {7000, false, 0, 0},
                        {0, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    // Starting at -1 shows whether the outputs were written at all; 54000 has counter 0, which a
    // zero start would hide. For unknown rates the outputs are not checked.
    int counter = -1, row = -1;
    EXPECT_EQ(wydiag::RateRow(c.kbps, &counter, &row) != FALSE, c.known);
    if (c.known) {
      EXPECT_EQ(counter, c.counter);
      EXPECT_EQ(row, c.row);
    }
  }
}

// ---- Histories -----------------------------------------------------------------------------------

class HistoryTest : public ::testing::Test {
 protected:
  // Stores exactly the characters given and adds no terminator, so that a test can store malformed
  // lists.
  static void Write(const WCHAR* value, DWORD type, const std::u16string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wydiag::kProgramKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size() * 2));
    RegCloseKey(key);
  }
  // Returns the value with its embedded nulls, which ReadHistory would split away. The size is in
  // bytes, hence the halving. A missing value, or one over 256 characters, comes back as an empty
  // string.
  static std::u16string Raw(const WCHAR* value, DWORD* type) {
    HKEY key = nullptr;
    std::u16string out;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wydiag::kProgramKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    WCHAR buf[256] = {};
    DWORD size = sizeof buf;
    if (RegQueryValueExW(key, value, nullptr, type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS)
      out.assign(buf, size / 2);
    RegCloseKey(key);
    return out;
  }
  kvtest::TempDevice device_;
};

TEST_F(HistoryTest, AppendedOldestFirstWithoutAFinalEmptyString) {
  EXPECT_TRUE(wydiag::ReadHistory(wydiag::kIcmpHistory).empty());
  ASSERT_TRUE(wydiag::AppendHistory(wydiag::kIcmpHistory, u"localhost"));
  ASSERT_TRUE(wydiag::AppendHistory(wydiag::kIcmpHistory, u"10.0.0.1"));
  DWORD type = 0;
  EXPECT_EQ(Raw(wydiag::kIcmpHistory, &type), std::u16string(u"localhost\0" u"10.0.0.1\0", 19));
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  EXPECT_EQ(wydiag::ReadHistory(wydiag::kIcmpHistory), (std::vector<std::u16string>{u"localhost", u"10.0.0.1"}));
  EXPECT_TRUE(wydiag::ReadHistory(wydiag::kLinkHistory).empty()) << "the two histories are apart";
}

TEST_F(HistoryTest, ValuesOfOtherProgramsAndTypes) {
  struct Case {
    const char* what;
    DWORD type;
    std::u16string stored;
    bool appended;
    std::vector<std::u16string> read;
  };
  const Case cases[] = {
      // A value with its final empty string: what is appended must stay readable.
      {"final empty string", REG_MULTI_SZ, std::u16string(u"a\0\0", 3), true, {u"a", u"new"}},
      // The last string without its terminator.
      {"no terminator", REG_MULTI_SZ, u"a", true, {u"a", u"new"}},
      {"empty value", REG_MULTI_SZ, u"", true, {u"new"}},
      {"another type", REG_SZ, std::u16string(u"text\0", 5), false, {}},
  };
  // Each round overwrites the value, so the cases do not depend on each other. In the first,
  // adding after the closing null would give a, an empty string, then new, and a reader that stops
  // at the empty string would never see new.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(wydiag::kLinkHistory, c.type, c.stored);
    EXPECT_EQ(wydiag::AppendHistory(wydiag::kLinkHistory, u"new") != FALSE, c.appended);
    if (c.type == REG_MULTI_SZ) {
      EXPECT_EQ(wydiag::ReadHistory(wydiag::kLinkHistory), c.read);
    } else {
      // Appending must refuse a value of another type without touching it, so the raw characters
      // and the type are compared instead of a parsed list.
      DWORD type = 0;
      EXPECT_EQ(Raw(wydiag::kLinkHistory, &type), c.stored) << "left alone";
      EXPECT_EQ(type, c.type);
    }
  }
}

// ---- The program without the core service ----------------------------------------------------------

class NoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { kvtest::UseClock(kvtest::ClockMode::Virtual); }
  void TearDown() override {
    // Also runs after the test's own Stop, so that a failed ASSERT part way through does not leave
    // the program running.
    program_.Stop();
    kvwin::EndThreadWindows();
  }
  kvtest::TempDevice device_;
  DiagProgram program_;
};

// WYSAPI does not load: the infrastructure list, "Not Available" and Start disabled, an empty
// Known APs list, and help topics recorded by the help viewer.
TEST_F(NoServiceTest, PagesInTheirUnavailableStatesAndHelpTopics) {
  ASSERT_NE(program_.Start(), nullptr);
  EXPECT_EQ(kvwin::Read(program_.main()).text, u"Wireless Diagnostics");
  EXPECT_EQ(program_.Rows(),
            (std::vector<std::u16string>{u"1) ICMP Ping", u"2) Trace Route", u"3) Known APs", u"4) Quit"}));
  // Collects the topic expected from each WM_HELP sent below. The main window answers with #main
  // while no page is open, and later with the topic of the page shown.
  std::vector<std::string> expected{"KovaneHelp\\wydiag.htm#main"};
  SendMessageW(program_.main(), WM_HELP, 0, 0);

  program_.Open(wydiag::kPingPage);
  EXPECT_EQ(kvwin::Read(GetDlgItem(program_.main(), IDC_PAGE_TITLE)).text, u"1) ICMP Ping");
  EXPECT_FALSE(kvwin::Read(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_START)).enabled);
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_AP)).text, u"Not Available");
  const auto sizes = kvwin::Read(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_SIZE));
  EXPECT_EQ(sizes.items.size(), 11u);
  EXPECT_EQ(sizes.text, u"32");
  const auto rows = kvwin::Read(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_LIST)).rows;
  EXPECT_EQ(rows.size(), 16u) << "without the capabilities: the second radio's rows";
  EXPECT_EQ(DiagProgram::Values(DiagProgram::Control(wydiag::kPingPage, wydiag::IDC_PING_LIST))[3], u"0");
  SendMessageW(program_.main(), WM_HELP, 0, 0);
  SendMessageW(DiagProgram::Page(wydiag::kPingPage), WM_HELP, 0, 0);
  // Two entries, since the main window and the page itself were each asked for help.
  expected.insert(expected.end(), 2, "KovaneHelp\\wydiag.htm#icmp");
  program_.Snap("unavailable-ping");

  program_.Open(wydiag::kTracePage, 150);
  EXPECT_FALSE(kvwin::Read(DiagProgram::Control(wydiag::kTracePage, wydiag::IDC_TRACE_START)).enabled);
  SendMessageW(DiagProgram::Page(wydiag::kTracePage), WM_HELP, 0, 0);
  expected.push_back("KovaneHelp\\wydiag.htm#trace");

  program_.Open(wydiag::kKnownApsPage);
  EXPECT_EQ(kvwin::Read(DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_COUNT)).text, u"0");
  EXPECT_TRUE(kvwin::Read(DiagProgram::Control(wydiag::kKnownApsPage, wydiag::IDC_APS_REFRESH)).enabled);
  EXPECT_EQ(kvwin::ShownCursor(), nullptr) << "the cursor is hidden again";
  SendMessageW(program_.main(), WM_HELP, 0, 0);
  expected.push_back("KovaneHelp\\wydiag.htm#knownap");

  const auto log = device_.root() / "run" / "help" / "requests.log";
  std::vector<std::string> topics;
  // The log is filled while the test goes on, so it is read again from the start on each poll and
  // topics is cleared first. Only the text before the first tab is the topic. Waiting for at least
  // the expected number lets a surplus entry through to the comparison, where it fails.
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] {
        topics.clear();
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) topics.push_back(line.substr(0, line.find('\t')));
        return topics.size() >= expected.size();
      },
      20000));
  // Sorting leaves the order of the log's lines out of the test, while the doubled #icmp still has
  // to appear twice.
  std::sort(topics.begin(), topics.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(topics, expected);
  EXPECT_EQ(program_.Stop(), 0);
}

TEST(HelpAnchors, ByPageId) {
  const std::pair<int, const char16_t*> anchors[] = {{0, u"wnmp"}, {1, u"icmp"},      {2, u"trace"}, {3, u"knownap"},
                                                     {4, u"knownpeer"}, {-1, u"main"}, {5, u"main"}};
  // Ids outside 0 to 4 fall back to main. The anchor is wrapped in a string because comparing two
  // char16_t pointers would compare addresses.
  for (const auto& [id, anchor] : anchors) EXPECT_EQ(std::u16string(wydiag::HelpAnchor(id)), anchor) << id;
}

}  // namespace
}  // namespace diagtest
