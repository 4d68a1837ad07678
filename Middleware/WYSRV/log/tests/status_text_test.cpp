// Status texts: the posted message (queue, code, size, flags, time stamp, the 127-unit cut)
// and the IP-monitor side that writes posted messages into the log.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "wys/service_codes.h"

using namespace logtest;

namespace {

// One recorded call of the poster. The entry is copied out of the data pointer, so the checks can
// run after the call has returned.
struct Posted {
  WYS_ServiceContext* ctx;
  DWORD kind, code, length;
  WYS_LogEntry entry;
};

// An opaque made-up address: the tests pass it along and compare it but never read through it.
WYS_ServiceContext* const kContext = reinterpret_cast<WYS_ServiceContext*>(0x5EC0);

class StatusTextTest : public LogTest {
 protected:
  void SetUp() override {
    plat::clock::SetVirtual(true);
    // The fields run year, month, weekday, day, hour, minute, second, so this is 07:05:09, the
    // stamp that the expected texts below start with.
    SYSTEMTIME t{2024, 3, 0, 14, 7, 5, 9, 0};
    ASSERT_TRUE(SetSystemTime(&t));
    LogSetPoster([this](WYS_ServiceContext* ctx, DWORD kind, DWORD code, DWORD length, const void* data) {
      Posted p{ctx, kind, code, length, {}};
      std::memcpy(&p.entry, data, sizeof p.entry);
      // The call is recorded before answer_ is returned, so a post answered with a failure still
      // shows up in posted_.
      posted_.push_back(p);
      return answer_;
    });
  }
  // Reads szText up to its first zero and needs at least one recorded post.
  std::u16string lastText() const { return posted_.back().entry.szText; }
  std::vector<Posted> posted_;
  DWORD answer_ = WYS_SUCCESS;
};

}  // namespace

TEST_F(StatusTextTest, PostsAStampedEntryToTheLogQueue) {
  EXPECT_EQ(PostStatusText(kContext, u"Associated."), WYS_SUCCESS);
  ASSERT_EQ(posted_.size(), 1u);
  const Posted& p = posted_[0];
  EXPECT_EQ(p.ctx, kContext);
  EXPECT_EQ(p.kind, 3u);
  EXPECT_EQ(p.code, 1u);
  // 4 bytes of flags and 128 two-byte units make 260: 127 units of text and the closing zero.
  EXPECT_EQ(p.length, 260u);
  EXPECT_EQ(p.entry.dwFlags, WYS_LOG_FLAG_SHOW);
  EXPECT_EQ(lastText(), u"07:05:09  Associated.");
  // The rest of the message is zero, up to the last unit.
  for (size_t i = lastText().size(); i < WYS_LOG_TEXT_CHARS; i++) ASSERT_EQ(p.entry.szText[i], 0) << i;

  EXPECT_EQ(PostLogLine(kContext, WYS_LOG_FLAG_SHOW | WYS_LOG_FLAG_POPUP, u"Credentials required."), WYS_SUCCESS);
  // Both flags must arrive together in one value, not just the last one given.
  EXPECT_EQ(posted_.back().entry.dwFlags, 3u);

  // A second time with two-digit fields shows that the stamp is taken at each post.
  SYSTEMTIME late{2024, 3, 0, 14, 23, 48, 59, 0};
  ASSERT_TRUE(SetSystemTime(&late));
  EXPECT_EQ(PostStatusText(kContext, u"Later."), WYS_SUCCESS);
  EXPECT_EQ(lastText(), u"23:48:59  Later.");
}

TEST_F(StatusTextTest, LinesAreCutTo127Units) {
  const std::u16string pair = u"\U0001F4F6";  // one character, two units
  struct Case {
    const char* what;
    std::u16string text;
    std::u16string expected;  // after the 10-unit stamp
  };
  // The stamp takes 10 of the 127 units, which leaves 117 for the text. With 116 units before the
  // pair, its first half would land on unit 127 and its second half beyond, so both go and 126
  // units remain. With 115 before it, the pair fills units 126 and 127 and stays.
  const Case cases[] = {
      {"short", u"Retrying.", u"Retrying."},
      {"empty", u"", u""},
      {"117 units fit exactly", std::u16string(117, u'a'), std::u16string(117, u'a')},
      {"118 units lose one", std::u16string(118, u'b'), std::u16string(117, u'b')},
      {"300 units", std::u16string(300, u'c'), std::u16string(117, u'c')},
      {"a pair across the cut goes whole", std::u16string(116, u'd') + pair + u"e", std::u16string(116, u'd')},
      {"a pair before the cut stays", std::u16string(115, u'f') + pair + u"g", std::u16string(115, u'f') + pair},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string buffer = c.text;
    ASSERT_EQ(PostStatusText(kContext, buffer.c_str()), WYS_SUCCESS);
    EXPECT_EQ(lastText(), u"07:05:09  " + c.expected);
    EXPECT_LE(lastText().size(), 127u);
    EXPECT_EQ(buffer, c.text);  // the caller's text is left alone
  }
  // A null text counts as an empty one: the stamp is posted alone.
  ASSERT_EQ(PostStatusText(kContext, nullptr), WYS_SUCCESS);
  EXPECT_EQ(lastText(), u"07:05:09  ");
}

TEST_F(StatusTextTest, FormattedTexts) {
  EXPECT_EQ(PostStatusTextF(kContext, u"Failed to init Aegis, ret=%d.", -5), WYS_SUCCESS);
  EXPECT_EQ(lastText(), u"07:05:09  Failed to init Aegis, ret=-5.");
  EXPECT_EQ(PostStatusTextF(kContext, u"BindTCPIP-Failed.(%x)", 0x1F), WYS_SUCCESS);
  EXPECT_EQ(lastText(), u"07:05:09  BindTCPIP-Failed.(1f)");
  // In this wide format %S takes a narrow string, while %s below takes a UTF-16 one.
  EXPECT_EQ(PostStatusTextF(kContext, u"Radio type: %S.", "Talvex"), WYS_SUCCESS);
  EXPECT_EQ(lastText(), u"07:05:09  Radio type: Talvex.");
  std::u16string big(400, u'w');
  EXPECT_EQ(PostStatusTextF(kContext, u"%s", big.c_str()), WYS_SUCCESS);
  EXPECT_EQ(lastText(), u"07:05:09  " + big.substr(0, 117));
}

TEST_F(StatusTextTest, PostingFailuresAreReported) {
  answer_ = WYS_STATUS_NO_RESOURCES;  // the queue has no free buffer
  EXPECT_EQ(PostStatusText(kContext, u"Disconnected."), WYS_STATUS_NO_RESOURCES);
  EXPECT_EQ(posted_.size(), 1u);
  // With no poster set the call fails by itself, and the count stays at the one post recorded
  // above.
  LogSetPoster({});
  EXPECT_EQ(PostStatusText(kContext, u"Disconnected."), WYS_STATUS_FAILURE);
  EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(LogTest, HandleLogMessageWritesOnlyWholeEntryMessages) {
  ASSERT_TRUE(LogInit());
  // The 0xAB filling leaves nonzero bytes behind the entry, so anything read past byte 260 would
  // show in the logged text.
  std::vector<BYTE> message(2048, 0xAB);  // a whole service-message buffer
  WYS_LogEntry entry{};
  entry.dwFlags = WYS_LOG_FLAG_POPUP;
  std::u16string text = u"10:00:00  Authentication failed.";
  // copy writes no closing zero; the text ends because entry was zeroed.
  text.copy(entry.szText, text.size());
  std::memcpy(message.data(), &entry, sizeof entry);

  EXPECT_TRUE(HandleLogMessage(1, message.data(), 260));
  EXPECT_TRUE(HandleLogMessage(1, message.data(), 2048));  // only the first 260 bytes count
  EXPECT_FALSE(HandleLogMessage(2, message.data(), 260));
  // Cleared first, so the error checked below can only come from the 259-byte call.
  SetLastError(0);
  EXPECT_FALSE(HandleLogMessage(1, message.data(), 259));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_FALSE(HandleLogMessage(1, nullptr, 260));

  auto lines = ReadLog();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].text, text);
  EXPECT_EQ(lines[1].flags, WYS_LOG_FLAG_POPUP);
  EXPECT_EQ(lines[2].text, text);
}

TEST_F(LogTest, PostedTextsReachTheLogThroughOneMonitorThread) {
  ASSERT_TRUE(LogInit());
  // A stand-in for the service's log queue and its IP-monitor thread.
  std::mutex lock;
  std::condition_variable cv;
  std::deque<std::pair<DWORD, std::vector<BYTE>>> queue;
  bool stop = false;
  LogSetPoster([&](WYS_ServiceContext*, DWORD kind, DWORD code, DWORD length, const void* data) -> DWORD {
    if (kind != 3) return WYS_STATUS_INVALID_INPUT;
    std::lock_guard<std::mutex> g(lock);
    const BYTE* b = static_cast<const BYTE*>(data);
    // Runs on the posting threads, so the bytes are copied under the lock for the monitor to use
    // later.
    queue.emplace_back(code, std::vector<BYTE>(b, b + length));
    cv.notify_one();
    return WYS_SUCCESS;
  });
  std::thread monitor([&] {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      cv.wait(g, [&] { return stop || !queue.empty(); });
      // Tested on the queue and not on stop, so messages still waiting are written before the
      // thread ends.
      if (queue.empty()) return;
      auto message = std::move(queue.front());
      queue.pop_front();
      // The lock is released during the log write so that posters can go on queueing. The message
      // was moved out first, and a single consumer keeps the queue's order.
      g.unlock();
      HandleLogMessage(message.first, message.second.data(), static_cast<DWORD>(message.second.size()));
      g.lock();
    }
  });

  constexpr int kThreads = 4, kEach = 40;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; t++)
    posters.emplace_back([t] {
      for (int i = 0; i < kEach; i++) PostStatusTextF(kContext, u"thread %d text %d", t, i);
    });
  // All posters must finish before stop is set; otherwise the monitor could find the queue empty
  // and leave while texts are still to come.
  for (auto& p : posters) p.join();
  {
    std::lock_guard<std::mutex> g(lock);
    stop = true;
    cv.notify_one();
  }
  monitor.join();

  auto lines = ReadLog();
  // The first line plus 4 * 40 posted texts, 161 in all.
  ASSERT_EQ(lines.size(), 1u + kThreads * kEach);
  std::vector<int> seen(kThreads, 0);
  for (size_t k = 1; k < lines.size(); k++) {
    ASSERT_TRUE(IsStamped(lines[k].text));
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(N(Unstamped(lines[k].text)).c_str(), "thread %d text %d", &t, &i), 2);
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // Lines of different threads may interleave freely, but each thread's numbers must run 0, 1, 2
    // and so on without a gap or repeat.
    EXPECT_EQ(i, seen[t]++);  // each thread's texts in the order it posted them
  }
}
