// Readers on other threads while the store changes: whole copies only, no torn records.
#include <atomic>
#include <thread>

#include "store_test_support.h"

namespace store_test {
namespace {

class ConcurrencyTest : public StoreTest {
 protected:
  void SetUp() override { store().LoadProfileStore(); }
};

TEST_F(ConcurrencyTest, OptionsCopiesAreNeverHalfWritten) {
  WYS_Options a, b;
  store().Options().GetOptions(&a);
  b = a;
  std::memset(reinterpret_cast<BYTE*>(&a) + 4, 0x11, WYS_OPTIONS_SIZE - 4);
  std::memset(reinterpret_cast<BYTE*>(&b) + 4, 0x22, WYS_OPTIONS_SIZE - 4);
  // Texts end within their fields (the store takes no other), every other byte is uniform.
  for (WYS_Options* o : {&a, &b}) {
    o->pszLockPassword[WYS_LOCK_PASSWORD_LEN - 1] = 0;
    o->pszCountryCode[WYS_COUNTRY_CODE_LEN - 1] = 0;
  }
  // The reader starts on one of the two: the stored defaults are neither.
  ASSERT_TRUE(store().Options().SetOptions(b));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      WYS_Options copy;
      store().Options().GetOptions(&copy);
      if (std::memcmp(&copy, &a, sizeof copy) != 0 && std::memcmp(&copy, &b, sizeof copy) != 0) ++torn;
    }
  });
  for (int i = 0; i < 50; ++i) store().Options().SetOptions(i % 2 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(ConcurrencyTest, ListRowsWhileProfilesComeAndGo) {
  Add(u"steady");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    WYS_ProfileId rows[wys::kMaxProfiles];
    WYS_LoginProfileRow login[wys::kMaxProfiles];
    while (!done) {
      DWORD n = store().FillProfileIdRows(rows, wys::kMaxProfiles);
      if (n < 1 || n > 2) ++bad;
      for (DWORD i = 0; i < n && i < wys::kMaxProfiles; ++i)
        if (rows[i].pszName[0] == 0) ++bad;  // a gap in the orders
      DWORD count = wys::kMaxProfiles;
      if (store().ListProfilesForLogin(login, &count) != 0 || count < 1) ++bad;
      std::lock_guard<std::recursive_mutex> list(store().ListLock());
      for (DWORD i = 0; i < store().GetProfileCount(); ++i)
        if (!store().FindProfileByOrder(i)) ++bad;
    }
  });
  for (int i = 0; i < 10; ++i) {
    std::u16string guid = Add(Numbered(u"temp", i));
    store().SetProfilePriority(guid.c_str(), wys::kPriorityUp);
    store().SetProfilePriority(guid.c_str(), wys::kPriorityLast);
    store().DeleteProfile(store().FindProfileByGuid(guid.c_str()));
  }
  done = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(store().GetProfileCount(), 1u);
}

}  // namespace
}  // namespace store_test
