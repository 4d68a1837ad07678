// Registry notifications into message queues and RegistryGetDWORD, in one process, across
// processes and through the AYGSHELL module bound by name.
#include "plat/regext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kvtest/kvtest.h"
#include "plat/modules.h"
#include "plat/msgqueue.h"

namespace {

// Exercises registry change notifications end to end: a value is written, changed or deleted, and
// the packets that arrive in a message queue are compared with what was done. The notification
// tests open the reading end first, register under the same queue name, then alternate changes
// with reads. Taking each expected packet before the next change ties it to one cause. Each test
// starts with its own TempDevice, so the key and value named here begin absent. RegistryGetDWORD
// is checked beside this as the direct way to read the same value.
constexpr const char16_t kKey[] = u"System\\State\\Hardware";
constexpr const char16_t kValue[] = u"Cradled";

// Creates the key when it is missing and opens it otherwise, so this also remakes a deleted key. A
// failed ASSERT returns from this helper only; the calling test carries on with the failure
// recorded.
void SetDword(DWORD v) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v)), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Opens the reading end only, which the caller closes with CloseMsgQueue. The broken flag lets the
// queue live without a writer, needed because the reader exists before any notification does.
// Messages of 4112 bytes leave 4100 for data after the 12 bytes ReadPacket takes as header.
HANDLE MakeReader(const char16_t* name) {
  MSGQUEUEOPTIONS o = {};
  o.dwSize = sizeof(o);
  o.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  o.cbMaxMessage = 4112;
  o.bReadAccess = TRUE;
  return CreateMsgQueue(name, &o);
}

// After a successful ReadPacket, cb equals data.size(); both are 0 when the value was deleted.
struct Packet {
  DWORD notify = 0, user = 0, cb = 0;
  std::vector<BYTE> data;
};

// Reads one packet, waiting up to timeoutMs (real time: the device clock is real here).
bool ReadPacket(HANDLE q, Packet* p, DWORD timeoutMs) {
  // As large as the queue's cbMaxMessage, so no message is too long for it.
  BYTE buffer[4112];
  DWORD got = 0, flags = 0;
  // A timeout and any other read failure both give false and leave *p as it was. Tests use false
  // to show that nothing was sent.
  if (!ReadMsgQueue(q, buffer, sizeof(buffer), &got, timeoutMs, &flags)) return false;
  EXPECT_GE(got, NOTIFYMSGQUEUEPACKET_HEADER);
  std::memcpy(&p->notify, buffer, 4);
  std::memcpy(&p->user, buffer + 4, 4);
  std::memcpy(&p->cb, buffer + 8, 4);
  // The message carries no padding: a DWORD's packet is the header plus 4 bytes, a deletion's the
  // header alone.
  EXPECT_EQ(got, NOTIFYMSGQUEUEPACKET_HEADER + p->cb);
  p->data.assign(buffer + 12, buffer + 12 + p->cb);
  return true;
}

// Gives 0 for data shorter than four bytes too, so a deletion has to be recognised by cb, not by
// this.
DWORD FirstWord(const Packet& p) {
  DWORD v = 0;
  if (p.data.size() >= 4) std::memcpy(&v, p.data.data(), 4);
  return v;
}

TEST(RegistryGetDWORD, AnswersValueOrReason) {
  kvtest::TempDevice device;
  DWORD v = 0;
  EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kKey, kValue, &v), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  SetDword(7);
  EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kKey, kValue, &v), S_OK);
  EXPECT_EQ(v, 7u);
  // The value exists by now, so only the null output pointer can be the reason for the refusal.
  EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kKey, kValue, nullptr), E_INVALIDARG);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // With its terminator this is 4 bytes, the size of a DWORD, so only the type can give it away.
  const char16_t text[] = u"1";
  RegSetValueExW(key, u"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
  // The reverse case: the type is right and only the size, 8 instead of 4, is wrong.
  BYTE eight[8] = {};
  RegSetValueExW(key, u"Wide", 0, REG_DWORD, eight, sizeof(eight));
  RegCloseKey(key);
  EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kKey, u"Text", &v), HRESULT_FROM_WIN32(ERROR_INVALID_DATATYPE));
  EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kKey, u"Wide", &v), HRESULT_FROM_WIN32(ERROR_INVALID_DATATYPE));
}

TEST(RegistryNotifyMsgQueue, ReportsChangesUntilClosed) {
  kvtest::TempDevice device;
  HANDLE reader = MakeReader(u"NotifyQ");
  ASSERT_TRUE(reader);
  HREGNOTIFY n = nullptr;
  // The key does not exist yet: the first value written is a change.
  ASSERT_EQ(RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, kKey, kValue, u"NotifyQ", 1, nullptr, &n), S_OK);
  ASSERT_TRUE(n);

  SetDword(1);
  Packet p;
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(p.notify, HandleToUlong(n));
  EXPECT_EQ(p.user, 1u);
  EXPECT_EQ(p.cb, 4u);
  EXPECT_EQ(FirstWord(p), 1u);

  // Writing the same value again is no change; another value is.
  SetDword(1);
  // Had the repeated 1 been reported, its packet would be first in the queue and the read below
  // would give 1 instead of 0.
  SetDword(0);
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(FirstWord(p), 0u);

  // Deleting the value reports empty data.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegDeleteValueW(key, kValue);
  RegCloseKey(key);
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(p.cb, 0u);

  EXPECT_EQ(RegistryCloseNotification(n), S_OK);
  EXPECT_EQ(RegistryCloseNotification(n), E_INVALIDARG);
  SetDword(5);
  // Besides the write after closing, this would also catch a surplus packet left from the earlier
  // steps.
  EXPECT_FALSE(ReadPacket(reader, &p, 200));
  CloseMsgQueue(reader);
}

// The watched key deleted and made again is followed by its path; a value longer than the
// first reading's room arrives whole.
TEST(RegistryNotifyMsgQueue, FollowsAKeyMadeAgainAndLongValues) {
  kvtest::TempDevice device;
  HANDLE reader = MakeReader(u"AgainQ");
  ASSERT_TRUE(reader);
  SetDword(1);
  HREGNOTIFY n = nullptr;
  ASSERT_EQ(RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, kKey, kValue, u"AgainQ", 2, nullptr, &n), S_OK);
  // The value was already 1 at registration. The first packet holding 2 shows that registering
  // does not report the existing value.
  SetDword(2);
  Packet p;
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(FirstWord(p), 2u);

  ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
  // Reading this before the key is made again matters: otherwise deletion and remaking could fall
  // between two readings and no empty packet would come.
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(p.cb, 0u);
  SetDword(3);
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(p.cb, 4u);
  EXPECT_EQ(FirstWord(p), 3u);

  std::vector<BYTE> longValue(3000);
  // The pattern wraps at a byte (i = 37 gives 259, stored as 3), so lost or shifted pieces show up
  // in the comparison.
  for (size_t i = 0; i < longValue.size(); ++i) longValue[i] = BYTE(i * 7);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, kValue, 0, REG_BINARY, longValue.data(), DWORD(longValue.size())), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(p.data, longValue);
  EXPECT_EQ(RegistryCloseNotification(n), S_OK);
  CloseMsgQueue(reader);
}

// A watched key that does not exist is seen once made, however many of its parents are made
// one by one first (each between two readings, shown by a second notification's packets);
// a parent's own values changing is no change of the watched value.
TEST(RegistryNotifyMsgQueue, SeesAKeyMadeAfterItsParents) {
  kvtest::TempDevice device;
  HANDLE watched = MakeReader(u"LeafQ");
  HANDLE probe = MakeReader(u"ProbeQ");
  ASSERT_TRUE(watched && probe);
  HREGNOTIFY leaf = nullptr, seen = nullptr;
  ASSERT_EQ(RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, u"Sys8\\Mid\\Leaf", u"V", u"LeafQ", 1, nullptr, &leaf), S_OK);
  ASSERT_EQ(RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, u"Probe", u"P", u"ProbeQ", 2, nullptr, &seen), S_OK);
  auto set = [](const char16_t* path, const char16_t* name, DWORD v) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Without a name only the key is made, which separates a parent appearing from a parent's
    // value changing.
    if (name) {
      ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v)), ERROR_SUCCESS);
    }
    RegCloseKey(key);
  };
  Packet p;
  struct Step {
    const char16_t* path;
    const char16_t* value;  // written into the key, or none
  } steps[] = {{u"Sys8", nullptr}, {u"Sys8", u"Other"}, {u"Sys8\\Mid", nullptr}, {u"Sys8\\Mid", u"Other"}};
  // Counts up so that each probe write differs from the last; an equal value would send no packet
  // and the wait would time out.
  DWORD round = 0;
  for (const Step& step : steps) {
    set(step.path, step.value, 1);
    set(u"Probe", u"P", ++round);
    ASSERT_TRUE(ReadPacket(probe, &p, 5000));  // the watcher has read both values since
    EXPECT_EQ(FirstWord(p), round);
    // A zero timeout is enough, since the probe's packet has already shown that the readings took
    // place.
    EXPECT_FALSE(ReadPacket(watched, &p, 0)) << "the watched value does not exist yet";
  }
  set(u"Sys8\\Mid\\Leaf", u"V", 7);
  ASSERT_TRUE(ReadPacket(watched, &p, 5000));
  EXPECT_EQ(p.user, 1u);
  EXPECT_EQ(FirstWord(p), 7u);
  EXPECT_EQ(RegistryCloseNotification(leaf), S_OK);
  EXPECT_EQ(RegistryCloseNotification(seen), S_OK);
  CloseMsgQueue(watched);
  CloseMsgQueue(probe);
}

TEST(RegistryNotifyMsgQueue, RefusesBadArguments) {
  kvtest::TempDevice device;
  HREGNOTIFY n = nullptr;
  EXPECT_EQ(RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, kKey, kValue, nullptr, 1, nullptr, &n), E_INVALIDARG);
  EXPECT_EQ(RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, kKey, kValue, u"Q", 1, nullptr, nullptr), E_INVALIDARG);
  NOTIFICATIONCONDITION c = {};
  // The other arguments are good, so E_NOTIMPL comes from the condition; the null condition used
  // elsewhere reports every change.
  c.ctComparisonType = static_cast<REG_COMPARISONTYPE>(1);
  EXPECT_EQ(RegistryNotifyMsgQueue(HKEY_LOCAL_MACHINE, kKey, kValue, u"Q", 1, &c, &n), E_NOTIMPL);
}

// Runs in the child process. The exit code carries a failed ASSERT in SetDword back to the parent,
// which expects 0.
KV_CHILD(set_cradled) {
  SetDword(DWORD(std::stoul(args.at(0))));
  return ::testing::Test::HasFailure() ? 1 : 0;
}

TEST(RegistryNotifyMsgQueue, SeesChangesOfOtherProcessesThroughTheModule) {
  kvtest::TempDevice device;
  HMODULE shell = LoadLibraryW(u"AYGSHELL.DLL");
  ASSERT_TRUE(shell) << GetLastError();
  using NotifyFn = HRESULT (*)(HKEY, LPCWSTR, LPCWSTR, LPCWSTR, DWORD, NOTIFICATIONCONDITION*, HREGNOTIFY*);
  using CloseFn = HRESULT (*)(HREGNOTIFY);
  using GetFn = HRESULT (*)(HKEY, LPCWSTR, LPCWSTR, DWORD*);
  // The cast hides any mismatch, so the aliases above must be kept equal to the declared
  // signatures by hand.
  auto notify = reinterpret_cast<NotifyFn>(GetProcAddress(shell, "RegistryNotifyMsgQueue"));
  auto close = reinterpret_cast<CloseFn>(GetProcAddress(shell, "RegistryCloseNotification"));
  auto get = reinterpret_cast<GetFn>(GetProcAddress(shell, "RegistryGetDWORD"));
  ASSERT_TRUE(notify && close && get);

  HANDLE reader = MakeReader(u"MyMsgQueue");
  HREGNOTIFY n = nullptr;
  ASSERT_EQ(notify(HKEY_LOCAL_MACHINE, kKey, kValue, u"MyMsgQueue", 1, nullptr, &n), S_OK);
  // Registration comes first, so the child's write is a change from no value to 1.
  ASSERT_EQ(kvtest::RunChild("set_cradled", {"1"}), 0);
  Packet p;
  ASSERT_TRUE(ReadPacket(reader, &p, 5000));
  EXPECT_EQ(p.user, 1u);
  EXPECT_EQ(FirstWord(p), 1u);
  DWORD v = 0;
  EXPECT_EQ(get(HKEY_LOCAL_MACHINE, kKey, kValue, &v), S_OK);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(close(n), S_OK);
  CloseMsgQueue(reader);
  // Last, because the three function pointers point into the module and close(n) still needs it
  // loaded.
  FreeLibrary(shell);
}

}  // namespace
