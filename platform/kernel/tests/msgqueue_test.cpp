// Message queues: whole messages in order at the sizes the system uses, time-outs, the
// original errors, broken queues, waitable handles and opening across processes; a name
// held with other sizes, and what a queue's ring file keeps of its messages.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "kernel_fixture.h"
#include "plat/kernel_host.h"

using namespace ktest;

namespace {

constexpr DWORD kMsgSize = 412;
constexpr DWORD kMsgCount = 100;

MSGQUEUEOPTIONS Options(BOOL read, DWORD flags = MSGQUEUE_ALLOW_BROKEN, DWORD max = kMsgCount,
                        DWORD cb = kMsgSize) {
  MSGQUEUEOPTIONS o{};
  o.dwSize = sizeof o;
  o.dwFlags = flags;
  o.dwMaxMessages = max;
  o.cbMaxMessage = cb;
  o.bReadAccess = read;
  return o;
}

void Fill(unsigned char* msg, DWORD n) {
  for (DWORD i = 0; i < kMsgSize; ++i) msg[i] = static_cast<unsigned char>(n * 31 + i);
}

namespace fs = std::filesystem;

// The ring files of the device's queues.
std::set<fs::path> RingFiles() {
  std::set<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(plat::DeviceRoot() / "run" / "kobj", ec))
    if (e.path().filename().string().starts_with("q")) out.insert(e.path());
  return out;
}

// Whether the file holds the bytes of text (as a program's UTF-16 password would be sent).
bool Holds(const fs::path& file, const std::u16string& text) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string needle(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
  return bytes.find(needle) != std::string::npos;
}

// Whether any file below dir holds the bytes of text.
bool AnyFileHolds(const fs::path& dir, const std::u16string& text) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && Holds(it->path(), text)) return true;
  return false;
}

// Three secrets handed through the queue "secret" (at most 4 messages of 256 bytes).
const std::u16string kSecrets[] = {u"first-secret-7f3c1a", u"second-secret-7f3c1a", u"third-secret-7f3c1a"};

}  // namespace

KV_CHILD(queue_squatter) {
  // Makes "WYS_TO_PWD" first with args[0] messages of args[1] bytes, then stays.
  MSGQUEUEOPTIONS o =
      Options(TRUE, MSGQUEUE_ALLOW_BROKEN, DWORD(std::stoul(args.at(0))), DWORD(std::stoul(args.at(1))));
  HANDLE q = CreateMsgQueue(u"WYS_TO_PWD", &o);
  HANDLE made = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"squatted");
  if (!q || GetLastError() != ERROR_SUCCESS || !made) return 3;
  SetEvent(made);
  Sleep(INFINITE);
  return 0;
}

KV_CHILD(queue_secret_writer) {
  // Writes the three secrets into "secret" and ends without closing its end.
  MSGQUEUEOPTIONS o = Options(FALSE, MSGQUEUE_ALLOW_BROKEN, 4, 256);
  HANDLE q = CreateMsgQueue(u"secret", &o);
  if (!q) return 3;
  for (const auto& s : kSecrets) {
    std::u16string copy = s;
    if (!WriteMsgQueue(q, copy.data(), DWORD((copy.size() + 1) * sizeof(char16_t)), 0, 0)) return 4;
  }
  return 0;
}

KV_CHILD(queue_reader) {
  // Reads 100 messages of 412 bytes in order from "WYS_TO_PWD", then finds it empty.
  MSGQUEUEOPTIONS o = Options(TRUE);
  HANDLE q = CreateMsgQueue(u"WYS_TO_PWD", &o);
  if (!q || GetLastError() != ERROR_ALREADY_EXISTS) return 3;
  for (DWORD n = 0; n < kMsgCount; ++n) {
    unsigned char got[kMsgSize], want[kMsgSize];
    DWORD read = 0, flags = 7;
    if (!ReadMsgQueue(q, got, sizeof got, &read, 10000, &flags)) return 4;
    Fill(want, n);
    if (read != kMsgSize || flags != 0 || std::memcmp(got, want, kMsgSize) != 0) return 5;
  }
  DWORD read = 0, flags = 0;
  unsigned char buf[kMsgSize];
  if (ReadMsgQueue(q, buf, sizeof buf, &read, 0, &flags) || GetLastError() != ERROR_TIMEOUT) return 6;
  return 0;
}

KV_CHILD(queue_writer_then_die) {
  // Holds the writing end of "dying" until killed.
  MSGQUEUEOPTIONS o = Options(FALSE, 0);
  HANDLE q = CreateMsgQueue(u"dying", &o);
  HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"ready");
  if (!q || !ready) return 3;
  SetEvent(ready);
  Sleep(INFINITE);
  return 0;
}

KV_CHILD(queue_open_by_handle) {
  // args: the parent's pid and its read handle value; writes "hello" through it.
  HANDLE proc = OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(std::stoul(args[0])));
  if (!proc) return 3;
  MSGQUEUEOPTIONS o = Options(FALSE, 0, 0, 0);
  HANDLE q = OpenMsgQueue(proc, UlongToHandle(static_cast<DWORD>(std::stoul(args[1]))), &o);
  if (!q) return 4;
  char msg[] = "hello";
  return WriteMsgQueue(q, msg, sizeof msg, 10000, 0) ? 0 : 5;
}

TEST_F(KernelTest, HundredMessagesOf412BytesPassInOrderAndTheNextWriteTimesOut) {
  MSGQUEUEOPTIONS o = Options(FALSE);
  Owned w(CreateMsgQueue(u"WYS_TO_PWD", &o));
  ASSERT_NE(w.get(), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  unsigned char msg[kMsgSize];
  for (DWORD n = 0; n < kMsgCount; ++n) {
    Fill(msg, n);
    ASSERT_TRUE(WriteMsgQueue(w, msg, kMsgSize, 0, 0)) << n << " " << GetLastError();
  }
  SetLastError(0);
  EXPECT_FALSE(WriteMsgQueue(w, msg, kMsgSize, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_FALSE(WriteMsgQueue(w, msg, kMsgSize, 20, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  ASSERT_TRUE(GetMsgQueueInfo(w, &info));
  EXPECT_EQ(info.dwCurrentMessages, kMsgCount);
  EXPECT_EQ(info.dwMaxQueueMessages, kMsgCount);
  EXPECT_EQ(info.dwMaxMessages, kMsgCount);
  EXPECT_EQ(info.cbMaxMessage, kMsgSize);
  EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MSGQUEUE_ALLOW_BROKEN));
  EXPECT_EQ(info.wNumReaders, 0);
  EXPECT_EQ(info.wNumWriters, 1);
  EXPECT_EQ(kvtest::RunChild("queue_reader"), 0);
  ASSERT_TRUE(GetMsgQueueInfo(w, &info));
  EXPECT_EQ(info.dwCurrentMessages, 0u);
  EXPECT_EQ(info.dwMaxQueueMessages, kMsgCount);
  EXPECT_EQ(info.wNumReaders, 0);
}

TEST_F(KernelTest, ReadIntoSmallBufferFailsAndDropsTheMessage) {
  MSGQUEUEOPTIONS wo = Options(FALSE), ro = Options(TRUE);
  Owned w(CreateMsgQueue(u"q", &wo));
  Owned r(CreateMsgQueue(u"q", &ro));
  char a[] = "first message";
  char b[] = "second";
  ASSERT_TRUE(WriteMsgQueue(w, a, sizeof a, 0, 0));
  ASSERT_TRUE(WriteMsgQueue(w, b, sizeof b, 0, MSGQUEUE_MSGALERT));
  char small[4];
  DWORD read = 0, flags = 0;
  SetLastError(0);
  EXPECT_FALSE(ReadMsgQueue(r, small, sizeof small, &read, 0, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(read, sizeof a);
  char buf[64];
  ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &read, 0, &flags));
  EXPECT_EQ(read, sizeof b);
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(flags, static_cast<DWORD>(MSGQUEUE_MSGALERT));
}

TEST_F(KernelTest, QueueArgumentErrors) {
  MSGQUEUEOPTIONS ro = Options(TRUE), wo = Options(FALSE);
  Owned r(CreateMsgQueue(u"args", &ro));
  Owned w(CreateMsgQueue(u"args", &wo));
  MSGQUEUEOPTIONS badSize = Options(TRUE);
  badSize.dwSize = 16;
  MSGQUEUEOPTIONS badFlags = Options(TRUE, 4);
  MSGQUEUEOPTIONS noMessage = Options(TRUE, 0, 10, 0);
  MSGQUEUEOPTIONS huge = Options(TRUE, 0, 0x10000, 0x10000);
  char big[kMsgSize + 1] = {};
  char buf[kMsgSize];
  DWORD read = 0, flags = 0;
  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"no options", [] { return CreateMsgQueue(nullptr, nullptr) != nullptr; }, ERROR_INVALID_PARAMETER},
      {"wrong dwSize", [&] { return CreateMsgQueue(nullptr, &badSize) != nullptr; }, ERROR_INVALID_PARAMETER},
      {"unknown flags", [&] { return CreateMsgQueue(nullptr, &badFlags) != nullptr; }, ERROR_INVALID_PARAMETER},
      {"cbMaxMessage 0", [&] { return CreateMsgQueue(nullptr, &noMessage) != nullptr; }, ERROR_INVALID_PARAMETER},
      {"too large", [&] { return CreateMsgQueue(nullptr, &huge) != nullptr; }, ERROR_OUTOFMEMORY},
      {"write on read end", [&] { return WriteMsgQueue(r, buf, 4, 0, 0) != FALSE; }, ERROR_ACCESS_DENIED},
      {"read on write end", [&] { return ReadMsgQueue(w, buf, sizeof buf, &read, 0, &flags) != FALSE; },
       ERROR_ACCESS_DENIED},
      {"message too large", [&] { return WriteMsgQueue(w, big, sizeof big, 0, 0) != FALSE; },
       ERROR_INSUFFICIENT_BUFFER},
      {"empty message", [&] { return WriteMsgQueue(w, buf, 0, 0, 0) != FALSE; }, ERROR_INVALID_PARAMETER},
      {"unknown write flags", [&] { return WriteMsgQueue(w, buf, 4, 0, 2) != FALSE; }, ERROR_INVALID_PARAMETER},
      {"read empty", [&] { return ReadMsgQueue(r, buf, sizeof buf, &read, 0, &flags) != FALSE; }, ERROR_TIMEOUT},
      {"read empty with time-out", [&] { return ReadMsgQueue(r, buf, sizeof buf, &read, 15, &flags) != FALSE; },
       ERROR_TIMEOUT},
      {"not a queue", [] { return ReadMsgQueue(nullptr, nullptr, 0, nullptr, 0, nullptr) != FALSE; },
       ERROR_INVALID_HANDLE},
      {"close a non-queue", [] { return CloseMsgQueue(GetCurrentProcess()) != FALSE; }, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  MSGQUEUEINFO info{};
  info.dwSize = 20;
  EXPECT_FALSE(GetMsgQueueInfo(r, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(KernelTest, BrokenQueueWithoutAllowBroken) {
  MSGQUEUEOPTIONS wo = Options(FALSE, 0), ro = Options(TRUE, 0);
  Owned w(CreateMsgQueue(u"strict", &wo));
  char m[] = "x";
  SetLastError(0);
  EXPECT_FALSE(WriteMsgQueue(w, m, sizeof m, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  Owned r(CreateMsgQueue(u"strict", &ro));
  EXPECT_TRUE(WriteMsgQueue(w, m, sizeof m, 0, 0));
  w.reset();
  // A message that waits is still delivered; then the queue is broken.
  char buf[8];
  DWORD read = 0, flags = 0;
  EXPECT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &read, 0, &flags));
  EXPECT_FALSE(ReadMsgQueue(r, buf, sizeof buf, &read, INFINITE, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  ASSERT_TRUE(GetMsgQueueInfo(r, &info));
  EXPECT_EQ(info.wNumReaders, 1);
  EXPECT_EQ(info.wNumWriters, 0);
}

TEST_F(KernelTest, BlockedReaderLearnsWhenTheWriterProcessDies) {
  Owned ready(CreateEventW(nullptr, TRUE, FALSE, u"ready"));
  kvtest::Child child = kvtest::StartChild("queue_writer_then_die");
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  MSGQUEUEOPTIONS ro = Options(TRUE, 0);
  Owned r(CreateMsgQueue(u"dying", &ro));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  std::thread killer([&] {
    WaitersReach(r, 1);
    child.kill(SIGKILL);
  });
  char buf[kMsgSize];
  DWORD read = 0, flags = 0;
  SetLastError(0);
  EXPECT_FALSE(ReadMsgQueue(r, buf, sizeof buf, &read, 30000, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  killer.join();
}

TEST_F(KernelTest, QueueHandlesAreWaitable) {
  MSGQUEUEOPTIONS wo = Options(FALSE, MSGQUEUE_ALLOW_BROKEN, 1), ro = Options(TRUE, MSGQUEUE_ALLOW_BROKEN, 1);
  Owned w(CreateMsgQueue(u"wait", &wo));
  Owned r(CreateMsgQueue(u"wait", &ro));
  EXPECT_EQ(WaitForSingleObject(r, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_OBJECT_0);
  DWORD woke = 0;
  std::thread t([&] { woke = WaitForSingleObject(r, 30000); });
  ASSERT_TRUE(WaitersReach(r, 1));
  char m[] = "m";
  ASSERT_TRUE(WriteMsgQueue(w, m, sizeof m, 0, 0));
  t.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);
  // A wait does not take the message; the full queue has no room.
  EXPECT_EQ(WaitForSingleObject(r, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(w, 0), WAIT_TIMEOUT);
  HANDLE hs[2] = {w, r};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST_F(KernelTest, BlockedWriterContinuesWhenRoomAppears) {
  MSGQUEUEOPTIONS wo = Options(FALSE, MSGQUEUE_ALLOW_BROKEN, 1), ro = Options(TRUE, MSGQUEUE_ALLOW_BROKEN, 1);
  Owned w(CreateMsgQueue(u"room", &wo));
  Owned r(CreateMsgQueue(u"room", &ro));
  char a[] = "a", b[] = "b";
  ASSERT_TRUE(WriteMsgQueue(w, a, 2, 0, 0));
  BOOL wrote = FALSE;
  std::thread t([&] { wrote = WriteMsgQueue(w, b, 2, INFINITE, 0); });
  ASSERT_TRUE(WaitersReach(w, 1));
  char buf[4];
  DWORD read = 0, flags = 0;
  ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &read, 0, &flags));
  EXPECT_STREQ(buf, "a");
  t.join();
  EXPECT_TRUE(wrote);
  ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &read, 0, &flags));
  EXPECT_STREQ(buf, "b");
}

TEST_F(KernelTest, QueueTimeoutsRunOnTheDeviceClock) {
  plat::clock::SetVirtual(true);
  MSGQUEUEOPTIONS ro = Options(TRUE);
  Owned r(CreateMsgQueue(u"virtual", &ro));
  BOOL ok = TRUE;
  DWORD error = 0;
  std::thread t([&] {
    char buf[kMsgSize];
    DWORD read = 0, flags = 0;
    ok = ReadMsgQueue(r, buf, sizeof buf, &read, 1000, &flags);
    error = GetLastError();
  });
  ASSERT_TRUE(WaitersReach(r, 1));
  plat::clock::Advance(999);
  EXPECT_EQ(plat::kernel::WaitersOf(r), 1);
  plat::clock::Advance(1);
  t.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST_F(KernelTest, OpenMsgQueueReachesAnotherProcessesHandle) {
  MSGQUEUEOPTIONS ro = Options(TRUE, 0, 3, 216);
  Owned r(CreateMsgQueue(nullptr, &ro));
  ASSERT_NE(r.get(), nullptr);
  int rc = kvtest::RunChild("queue_open_by_handle",
                            {std::to_string(GetCurrentProcessId()), std::to_string(HandleToUlong(r))});
  EXPECT_EQ(rc, 0);
  char buf[216];
  DWORD read = 0, flags = 0;
  ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &read, 0, &flags)) << GetLastError();
  EXPECT_STREQ(buf, "hello");
  // Within the process, through GetCurrentProcess().
  MSGQUEUEOPTIONS wo = Options(FALSE, 0, 0, 0);
  Owned w(OpenMsgQueue(GetCurrentProcess(), r, &wo));
  ASSERT_NE(w.get(), nullptr);
  ASSERT_TRUE(WriteMsgQueue(w, buf, 6, 0, 0));
  EXPECT_EQ(WaitForSingleObject(r, 0), WAIT_OBJECT_0);
  SetLastError(0);
  EXPECT_EQ(OpenMsgQueue(GetCurrentProcess(), UlongToHandle(0x3FFFFFF0u), &wo), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(KernelTest, QueueNamesAreTheirOwnNamespace) {
  Owned ev(CreateEventW(nullptr, TRUE, FALSE, u"shared_name"));
  MSGQUEUEOPTIONS o = Options(TRUE, MSGQUEUE_ALLOW_BROKEN, 0, 4112);
  Owned q(CreateMsgQueue(u"shared_name", &o));
  ASSERT_NE(q.get(), nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  ASSERT_TRUE(GetMsgQueueInfo(q, &info));
  EXPECT_EQ(info.dwMaxMessages, 0u);
  // No limit asked: room for many messages of the largest size.
  MSGQUEUEOPTIONS wo = Options(FALSE, MSGQUEUE_ALLOW_BROKEN, 0, 4112);
  Owned w(CreateMsgQueue(u"shared_name", &wo));
  std::vector<char> big(4112, 'b');
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(WriteMsgQueue(w, big.data(), 4112, 0, 0)) << i;
  EXPECT_TRUE(CloseMsgQueue(w.release()));
}

TEST_F(KernelTest, AQueueNameHeldWithOtherSizesIsRefusedAndGoesWithItsMaker) {
  const struct {
    const char* what;
    DWORD messages, size;
  } squats[] = {
      {"another message size", kMsgCount, 64},
      {"another message count", 10, kMsgSize},
      {"no message limit", 0, kMsgSize},
  };
  for (const auto& sq : squats) {
    SCOPED_TRACE(sq.what);
    Owned made(CreateEventW(nullptr, TRUE, FALSE, u"squatted"));
    kvtest::Child squatter =
        kvtest::StartChild("queue_squatter", {std::to_string(sq.messages), std::to_string(sq.size)});
    ASSERT_EQ(WaitForSingleObject(made, 30000), WAIT_OBJECT_0);
    // Neither end of the login queue takes the squatter's queue.
    for (BOOL read : {TRUE, FALSE}) {
      MSGQUEUEOPTIONS o = Options(read);
      SetLastError(0);
      HANDLE h = CreateMsgQueue(u"WYS_TO_PWD", &o);
      EXPECT_EQ(h, nullptr) << (read ? "reader" : "writer");
      EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << (read ? "reader" : "writer");
      if (h) CloseMsgQueue(h);
    }
    squatter.kill(SIGKILL);
    squatter.wait();
    // Its queue went with it: the rightful ends make theirs anew and carry whole messages.
    MSGQUEUEOPTIONS ro = Options(TRUE), wo = Options(FALSE);
    Owned r(CreateMsgQueue(u"WYS_TO_PWD", &ro));
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    Owned w(CreateMsgQueue(u"WYS_TO_PWD", &wo));
    ASSERT_NE(w.get(), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    unsigned char msg[kMsgSize], got[kMsgSize];
    Fill(msg, 1);
    ASSERT_TRUE(WriteMsgQueue(w, msg, kMsgSize, 0, 0)) << GetLastError();
    DWORD read = 0, flags = 0;
    ASSERT_TRUE(ReadMsgQueue(r, got, sizeof got, &read, 0, &flags));
    EXPECT_EQ(read, kMsgSize);
    EXPECT_EQ(std::memcmp(got, msg, kMsgSize), 0);
  }
  // Ends that agree on the sizes open each other whatever their flags.
  MSGQUEUEOPTIONS ro = Options(TRUE, MSGQUEUE_ALLOW_BROKEN), wo = Options(FALSE, 0);
  Owned r(CreateMsgQueue(u"pair", &ro));
  Owned w(CreateMsgQueue(u"pair", &wo));
  EXPECT_NE(w.get(), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
}

TEST_F(KernelTest, ARingFileKeepsNoMessageOnceReadNorAnyOnceTheQueueIsGone) {
  const auto before = RingFiles();
  MSGQUEUEOPTIONS ro = Options(TRUE, MSGQUEUE_ALLOW_BROKEN, 4, 256);
  Owned r(CreateMsgQueue(u"secret", &ro));
  ASSERT_NE(r.get(), nullptr);
  fs::path ring;
  for (const auto& f : RingFiles())
    if (!before.count(f)) ring = f;
  ASSERT_FALSE(ring.empty());
  struct stat st{};
  ASSERT_EQ(::stat(ring.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(kvtest::RunChild("queue_secret_writer"), 0);
  for (const auto& s : kSecrets) ASSERT_TRUE(Holds(ring, s));
  // A second name for the same file, as any process of the owner can make.
  const fs::path kept = device_.root() / "kept";
  ASSERT_EQ(::link(ring.c_str(), kept.c_str()), 0);
  char16_t buf[128];
  DWORD read = 0, flags = 0;
  ASSERT_TRUE(ReadMsgQueue(r, buf, sizeof buf, &read, 0, &flags));
  EXPECT_EQ(std::u16string(buf), kSecrets[0]);
  EXPECT_FALSE(Holds(ring, kSecrets[0])) << "a message read";
  EXPECT_FALSE(ReadMsgQueue(r, buf, 4, &read, 0, &flags));  // too small: dropped
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_FALSE(Holds(ring, kSecrets[1])) << "a message dropped";
  EXPECT_TRUE(Holds(kept, kSecrets[2]));
  // The last end goes (the ended writer's at the next open by name): nothing stays.
  r.reset();
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"nothing"), nullptr);
  EXPECT_FALSE(fs::exists(ring));
  EXPECT_FALSE(Holds(kept, kSecrets[2])) << "a message never read";
  EXPECT_EQ(fs::file_size(kept), 0u);
}

// ---- A writer that dies before the read ----

namespace {

// The configuration editor's hand-over of its password to CertKeeper: one message of at
// most 128 units in the queue "KovaneCertKeeperPassword".
const std::u16string kHandedOver = u"hand-over-password-5e2b91";

MSGQUEUEOPTIONS HandOverOptions(BOOL read) { return Options(read, MSGQUEUE_ALLOW_BROKEN, 1, 128 * sizeof(char16_t)); }

// Whether a new reader of the hand-over queue makes it afresh and finds no message in it.
bool NewReaderFindsNothing() {
  MSGQUEUEOPTIONS o = HandOverOptions(TRUE);
  HANDLE q = CreateMsgQueue(u"KovaneCertKeeperPassword", &o);
  if (!q) return false;
  const bool fresh = GetLastError() == ERROR_SUCCESS;
  char16_t buf[128];
  DWORD read = 0, flags = 0;
  const bool empty = !ReadMsgQueue(q, buf, sizeof buf, &read, 0, &flags) && GetLastError() == ERROR_TIMEOUT;
  CloseMsgQueue(q);
  return fresh && empty;
}

}  // namespace

KV_CHILD(handover_writer) {
  // Hands the password over as the editor does and waits to be killed; args[0], when given,
  // is the device root to use, and the child tells it wrote by a file "written" there (else
  // by the event "written").
  if (!args.empty() && !plat::SetDeviceRoot(args[0])) return 3;
  MSGQUEUEOPTIONS o = HandOverOptions(FALSE);
  HANDLE q = CreateMsgQueue(u"KovaneCertKeeperPassword", &o);
  std::u16string message = kHandedOver;
  if (!q || !WriteMsgQueue(q, message.data(), DWORD((message.size() + 1) * sizeof(char16_t)), 0, 0)) return 4;
  if (!args.empty()) {
    std::ofstream(fs::path(args[0]) / "written").put('1');
  } else {
    HANDLE written = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"written");
    if (!written || !SetEvent(written)) return 5;
  }
  for (;;) ::pause();
}

KV_CHILD(registered_host) {
  // Runs as the device's services host until killed.
  const auto lockPath = plat::DeviceRoot() / "run" / "services.lock";
  const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"host_ready");
  if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0 || !plat::kernel::RegisterDeviceHost("services", lock) ||
      !ready || !SetEvent(ready))
    return 3;
  for (;;) ::pause();
}

KV_CHILD(new_reader_on) {
  // The first process of the device at args[0] since its last ended: it finds no message.
  if (!plat::SetDeviceRoot(args.at(0))) return 3;
  return NewReaderFindsNothing() ? 0 : 4;
}

// A writer killed after writing and before the read leaves no trace of its message once a
// registered host has seen it end, without anyone using the queue's name again: not in the
// ring, not in another link a process of the owner made to it, not in any file of the device
// or the kernel's shared memory; and a new reader finds no message.
TEST_F(KernelTest, AHostWipesTheMessagesOfAWriterKilledBeforeTheRead) {
  Owned hostReady(CreateEventW(nullptr, TRUE, FALSE, u"host_ready"));
  Owned written(CreateEventW(nullptr, TRUE, FALSE, u"written"));
  kvtest::Child host = kvtest::StartChild("registered_host");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(hostReady, 0) == WAIT_OBJECT_0; }));
  const auto before = RingFiles();
  kvtest::Child writer = kvtest::StartChild("handover_writer");
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return WaitForSingleObject(written, 0) == WAIT_OBJECT_0; }));
  fs::path ring;
  for (const auto& f : RingFiles())
    if (!before.count(f)) ring = f;
  ASSERT_FALSE(ring.empty());
  ASSERT_TRUE(Holds(ring, kHandedOver));
  const fs::path kept = device_.root() / "kept";
  ASSERT_EQ(::link(ring.c_str(), kept.c_str()), 0);
  writer.kill(SIGKILL);
  writer.wait();
  // The host empties the ring and then removes its name: wait for both.
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return !Holds(kept, kHandedOver) && !fs::exists(ring); }));
  EXPECT_FALSE(Holds(kept, kHandedOver));
  EXPECT_FALSE(fs::exists(ring));
  EXPECT_FALSE(AnyFileHolds(device_.root(), kHandedOver));
  EXPECT_TRUE(NewReaderFindsNothing());
  host.kill(SIGKILL);
  host.wait();
}

// The same when no host runs and the writer was the device's last process: the next process
// to use the device starts it afresh, and what the writer left goes then, with every other
// link to it.
TEST_F(KernelTest, TheDevicesNextStartWipesTheMessagesOfItsLastWriter) {
  const fs::path root = device_.root() / "alone";
  kvtest::Child writer = kvtest::StartChild("handover_writer", {root.string()});
  ASSERT_TRUE(kvtest::WaitUntilHoldingClock([&] { return fs::exists(root / "written"); }));
  fs::path ring;
  for (const auto& e : fs::directory_iterator(root / "run" / "kobj"))
    if (e.path().filename().string().starts_with("q")) ring = e.path();
  ASSERT_TRUE(Holds(ring, kHandedOver));
  const fs::path kept = root / "kept";
  ASSERT_EQ(::link(ring.c_str(), kept.c_str()), 0);
  writer.kill(SIGKILL);
  writer.wait();
  EXPECT_EQ(kvtest::RunChild("new_reader_on", {root.string()}), 0);
  EXPECT_FALSE(AnyFileHolds(root, kHandedOver));
}
