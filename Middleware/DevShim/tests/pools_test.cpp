// The pieces that need no device host: references, the client's pools and their free
// lists, the lock and list toolkit, the event-name rule and the open gate.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>

#include "context.h"
#include "devshim/devshim.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/handles.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "plat/wformat.h"

// The system's random source as this test program sees it: a test may script the next
// 64-bit values it gives; everything else reaches the kernel's.
namespace {
// Guards the scripted values, since getrandom may be entered on one thread while a test refills
// the queue on another.
std::mutex g_randomLock;
std::deque<ULONGLONG> g_scriptedRandom;
}  // namespace

// Defined in the test program, this symbol takes the place of the C library's getrandom. Only
// requests of exactly eight bytes use up scripted values, one each and in order; other lengths
// leave the queue untouched.
extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  {
    std::lock_guard<std::mutex> g(g_randomLock);
    if (length == sizeof(ULONGLONG) && !g_scriptedRandom.empty()) {
      std::memcpy(buffer, &g_scriptedRandom.front(), length);
      g_scriptedRandom.pop_front();
      return ssize_t(length);
    }
  }
  // Reached with the lock already released. The raw system call is needed because calling
  // getrandom by name here would recurse into this function.
  return ::syscall(SYS_getrandom, buffer, length, flags);
}

namespace {

using devshim::CreateClientContext;
using devshim::DestroyClientContext;

// Replaces whatever was left of an earlier script; an empty list hands the following draws back to
// the kernel.
void ScriptRandom(std::initializer_list<ULONGLONG> values) {
  std::lock_guard<std::mutex> g(g_randomLock);
  g_scriptedRandom.assign(values);
}

TEST(ShimReferences, NameRecordsStackLocationsAndSlots) {
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) {
    // A reference is the top bit plus the byte offset into the pool. Records are 124 bytes apart
    // with the stack location 104 bytes in, so record 2 is 0x800000F8 and its stack location
    // 0x80000160.
    EXPECT_EQ(ShimIrpRef(i), 0x80000000u | (i * 124));
    EXPECT_EQ(ShimStackRef(i), 0x80000000u | (i * 124 + 104));
    EXPECT_EQ(ShimIrpIndexOfRef(ShimIrpRef(i)), int(i));
    // Slots follow the same rule at 40960 bytes each: slot 3 is 0x8001E000.
    EXPECT_EQ(ShimSlotRef(i), 0x80000000u | (i * 40960));
    EXPECT_EQ(ShimSlotIndexOfRef(ShimSlotRef(i)), int(i));
  }
  struct Bad {
    DWORD ref;
    const char* why;
  } bad[] = {
      {0, "none"},
      {124, "no reference flag"},
      {0x80000000u | 992, "past the records"},
      {0x80000000u | 125, "not at a record's start"},
      {0xFFFFFFFFu, "all ones"},
  };
  for (auto& b : bad) EXPECT_EQ(ShimIrpIndexOfRef(b.ref), -1) << b.why;
  // The first two values lack the top bit, 327680 is 8 * 40960 and so just past slot 7, and 100
  // and 40959 fall inside slot 0 but not at its start.
  for (DWORD ref : {0u, 40960u, 0x80000000u | 327680u, 0x80000000u | 100u, 0x80000000u | 40959u})
    EXPECT_EQ(ShimSlotIndexOfRef(ref), -1) << std::hex << ref;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so the tests use c_ without checking
    // it.
    c_ = CreateClientContext(0x2C);
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override { DestroyClientContext(c_); }

  // Indexes the mapped view directly without a range check, so i must stay below the eight
  // records.
  PSHIM_IRP irp(DWORD i) const { return reinterpret_cast<PSHIM_IRP>(c_->IrpView + i * SHIM_IRP_SIZE); }
  // A free slot keeps its list link in its own first bytes, so the link means something only while
  // the slot is free.
  SHIM_LIST_LINK* slotLink(DWORD i) const {
    return reinterpret_cast<SHIM_LIST_LINK*>(c_->BufView + i * SHIM_BUFFER_SIZE);
  }

  // As a member it is built before SetUp and destroyed after TearDown, so the device outlives the
  // context made on it.
  kvtest::TempDevice device_;
  PSHIM_CONTEXT c_ = nullptr;
};

// "IRPS0000002C-" or "BUFS0000002C-" and 16 upper-case hex digits.
bool NamedAfter(const std::u16string& name, const std::u16string& prefix) {
  // The 17 units are the dash and 16 digits: a 12-unit prefix such as "IRPS0000002C" needs a name
  // of 29 units.
  if (name.size() != prefix.size() + 17 || name.compare(0, prefix.size(), prefix) != 0 || name[prefix.size()] != u'-')
    return false;
  for (size_t i = prefix.size() + 1; i < name.size(); ++i)
    if (!((name[i] >= u'0' && name[i] <= u'9') || (name[i] >= u'A' && name[i] <= u'F'))) return false;
  return true;
}

TEST_F(PoolTest, PoolsAreNamedAfterTheKeyAndARandomTag) {
  const std::u16string irps(c_->IrpPoolName), bufs(c_->BufPoolName);
  EXPECT_TRUE(NamedAfter(irps, u"IRPS0000002C"));
  EXPECT_TRUE(NamedAfter(bufs, u"BUFS0000002C"));
  WCHAR expected[64];
  // The 64-bit tag is printed as two 32-bit halves, so 0x5A5A000000000001 becomes
  // "5A5A000000000001".
  wsprintfW(expected, u"IRPS0000002C-%08X%08X", DWORD(c_->PoolTag >> 32), DWORD(c_->PoolTag));
  EXPECT_EQ(irps, std::u16string(expected)) << "the tag, high word first";
  // Skipping 12 units drops the four letters and eight key digits, which leaves the dash and the
  // tag to compare.
  EXPECT_EQ(irps.substr(12), bufs.substr(12)) << "both pools carry the same tag";
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, irps.c_str());
  ASSERT_NE(h, nullptr);
  // The whole pool and no more can be mapped.
  EXPECT_NE(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 0, SHIM_IRP_POOL_SIZE + 1), nullptr);
  CloseHandle(h);
  // Pool names are case-sensitive. The context still holds its pool, so the failed open below
  // comes from the changed letters and not from a vanished object.
  std::u16string lower = irps;
  for (auto& u : lower)
    if (u >= u'A' && u <= u'Z') u = char16_t(u - u'A' + u'a');
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, lower.c_str()), nullptr);

  // Another context of the same key gets other names: nobody can tell a handle's names in
  // advance from its key.
  PSHIM_CONTEXT again = CreateClientContext(0x2C);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(NamedAfter(again->IrpPoolName, u"IRPS0000002C"));
  EXPECT_NE(again->PoolTag, c_->PoolTag);
  DestroyClientContext(again);
  PSHIM_CONTEXT other = CreateClientContext(0xABCDEF01u);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(NamedAfter(other->BufPoolName, u"BUFSABCDEF01"));
  DestroyClientContext(other);
}

TEST_F(PoolTest, HeapThreadsEveryRecordAndSlotInAddressOrderByReferences) {
  // The list head lies outside the pool, so links that lead back to it use the offset just past
  // the pool's end, which no record or slot can have.
  const DWORD irpHead = 0x80000000u | SHIM_IRP_POOL_SIZE;
  const DWORD slotHead = 0x80000000u | SHIM_BUFFER_POOL_SIZE;
  EXPECT_EQ(c_->FreeIrpCount, 8u);
  EXPECT_EQ(c_->FreeBufCount, 8u);
  EXPECT_EQ(c_->FreeIrps.Flink, ShimIrpRef(0));
  EXPECT_EQ(c_->FreeIrps.Blink, ShimIrpRef(7));
  for (DWORD i = 0; i < 8; ++i) {
    EXPECT_EQ(irp(i)->Magic, SHIM_IRP_MAGIC_FREE);
    // The links form a ring through the head: record 3 points to 4 and 2, while record 7's Flink
    // and record 0's Blink both hold the head's reference.
    EXPECT_EQ(irp(i)->ListLink.Flink, i == 7 ? irpHead : ShimIrpRef(i + 1)) << i;
    EXPECT_EQ(irp(i)->ListLink.Blink, i == 0 ? irpHead : ShimIrpRef(i - 1)) << i;
    EXPECT_EQ(slotLink(i)->Flink, i == 7 ? slotHead : ShimSlotRef(i + 1)) << i;
    EXPECT_EQ(slotLink(i)->Blink, i == 0 ? slotHead : ShimSlotRef(i - 1)) << i;
  }
}

TEST_F(PoolTest, TakesTheFirstFreeAndReturnsToTheTail) {
  PSHIM_IRP got[8];
  // Nothing has been freed yet, so the head of the list yields the records in address order.
  for (DWORD i = 0; i < 8; ++i) {
    got[i] = SIoAllocIrp(c_);
    ASSERT_EQ(got[i], irp(i));
    EXPECT_EQ(got[i]->Magic, SHIM_IRP_MAGIC_IN_USE);
    EXPECT_EQ(got[i]->StackLocation, ShimStackRef(i));
    // A taken record is unlinked, and 0 is no valid reference because it lacks the top bit.
    EXPECT_EQ(got[i]->ListLink.Flink, 0u);
  }
  EXPECT_EQ(SIoAllocIrp(c_), nullptr);
  // The list is empty at this point, so returning 3 before 1 must give 3 before 1 again: the order
  // is by return, not by address. Freeing null adds nothing, as the last allocation shows.
  SIoFreeIrp(c_, got[3]);
  SIoFreeIrp(c_, got[1]);
  SIoFreeIrp(c_, nullptr);
  EXPECT_EQ(got[3]->Magic, SHIM_IRP_MAGIC_FREE);
  EXPECT_EQ(SIoAllocIrp(c_), got[3]);
  EXPECT_EQ(SIoAllocIrp(c_), got[1]);
  EXPECT_EQ(SIoAllocIrp(c_), nullptr);

  // A slot comes back zero-filled whatever it held.
  void* slots[8];
  // Takes all the slots, so the one freed below is the only one the next allocation can return.
  for (auto& s : slots) ASSERT_NE(s = IoAllocBuffer(c_), nullptr);
  EXPECT_EQ(IoAllocBuffer(c_), nullptr);
  std::memset(slots[5], 0xAB, SHIM_BUFFER_SIZE);
  IoFreeBuffer(c_, slots[5]);
  IoFreeBuffer(c_, nullptr);
  IoFreeBuffer(c_, static_cast<BYTE*>(slots[2]) + 1);  // not a slot: ignored
  BYTE* again = static_cast<BYTE*>(IoAllocBuffer(c_));
  ASSERT_EQ(again, slots[5]);
  // Samples every 997th byte, 42 reads from 0 to 40877. Offset 0 matters most, because the
  // free-list link was written there after the fill.
  for (DWORD i = 0; i < SHIM_BUFFER_SIZE; i += 997) ASSERT_EQ(again[i], 0) << i;
  // Also proves that the two ignored frees above put nothing on the list.
  EXPECT_EQ(IoAllocBuffer(c_), nullptr);
}

TEST_F(PoolTest, ScribbledFreeListsAreRebuiltNotFollowed) {
  // Someone with the pool mapped writes nonsense into the links.
  irp(0)->ListLink.Flink = 0xDEADBEEFu;
  // None of these values names an entry: 5000 is past the eight records and no multiple of 124,
  // and 12345 lies inside slot 0 rather than at a slot's start. Both the head and an entry are
  // damaged, so either kind has to be noticed.
  c_->FreeIrps.Flink = 0x80000000u | 5000;
  slotLink(0)->Flink = 0x80000000u | 12345;
  // A set exposes a record handed out twice, since the duplicate would leave fewer than eight
  // members.
  std::set<PSHIM_IRP> records;
  for (int i = 0; i < 8; ++i) {
    PSHIM_IRP r = SIoAllocIrp(c_);
    ASSERT_NE(r, nullptr);
    EXPECT_LT(devshim::IndexOfIrp(c_, r), 8u);
    records.insert(r);
  }
  EXPECT_EQ(records.size(), 8u);
  EXPECT_EQ(SIoAllocIrp(c_), nullptr);
  std::set<void*> slots;
  for (int i = 0; i < 8; ++i) slots.insert(IoAllocBuffer(c_));
  EXPECT_EQ(slots.size(), 8u);
  // Needed beside the size check, because a single null would count as one of the eight distinct
  // pointers.
  EXPECT_EQ(slots.count(nullptr), 0u);
}

// Someone holds a name made with the tag drawn first: the context draws another and opens
// with it, and the holder's object is left as it was.
TEST_F(PoolTest, ATakenNameMakesTheContextDrawAnotherTag) {
  struct Case {
    const char* what;
    bool irps, bufs;
  } cases[] = {{"record pool's name taken", true, false},
               {"buffer pool's name taken", false, true},
               {"both names taken", true, true}};
  // Each case moves on by 0x10000 and its second tag lies 0x100 above its first, so no case meets
  // a name used by another. The first case uses tags ending in 0001 and 0101, the second 10001 and
  // 10101.
  ULONGLONG first = 0x5A5A000000000001ull;
  for (const Case& c : cases) {
    const ULONGLONG second = first + 0x100;
    std::vector<HANDLE> held;
    for (auto [taken, format] : {std::pair{c.irps, u"IRPS%08X-%08X%08X"}, std::pair{c.bufs, u"BUFS%08X-%08X%08X"}}) {
      if (!taken) continue;
      WCHAR name[64];
      wsprintfW(name, format, 0x99u, DWORD(first >> 32), DWORD(first));
      // Takes the name the context will try first, for example "IRPS00000099-5A5A000000000001".
      // The handle stays in held so that the name remains taken while the context is created.
      HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
      ASSERT_NE(h, nullptr);
      held.push_back(h);
      auto* view = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 4096));
      ASSERT_NE(view, nullptr);
      // A marker to find again after the context is gone; a context that opened this object and
      // cleared it would wipe the byte.
      view[0] = 0xEE;
      UnmapViewOfFile(view);
    }
    // The first draw collides and the second is free. One redraw is enough even with both names
    // taken, because a single tag serves both pools.
    ScriptRandom({first, second});
    PSHIM_CONTEXT ctx = CreateClientContext(0x99);
    // Drops any unused value before the assertion can leave the test, so later contexts draw from
    // the kernel again.
    ScriptRandom({});
    ASSERT_NE(ctx, nullptr) << c.what << ": last error " << GetLastError();
    EXPECT_EQ(ctx->PoolTag, second) << c.what;
    WCHAR expected[64];
    wsprintfW(expected, u"BUFS00000099-%08X%08X", DWORD(second >> 32), DWORD(second));
    // The buffer pool must carry the second tag even when only the record pool's name was taken:
    // the two names change together.
    EXPECT_EQ(std::u16string(ctx->BufPoolName), std::u16string(expected)) << c.what;
    EXPECT_NE(SIoAllocIrp(ctx), nullptr) << c.what;
    DestroyClientContext(ctx);
    for (HANDLE h : held) {
      auto* view = static_cast<BYTE*>(MapViewOfFile(h, FILE_MAP_READ, 0, 0, 4096));
      ASSERT_NE(view, nullptr);
      EXPECT_EQ(view[0], 0xEE) << c.what << ": the holder's object was changed";
      UnmapViewOfFile(view);
      CloseHandle(h);
    }
    first += 0x10000;
  }
}

TEST_F(PoolTest, ServerAndClientCallsRefuseTheOtherSidesContext) {
  SetLastError(0);
  // The refused close must leave c_ intact, because TearDown still destroys it.
  EXPECT_FALSE(IoCloseWDM(c_));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  PSHIM_CONTEXT server = IoAttachWDM(0x40000010u);
  ASSERT_NE(server, SHIM_INVALID_CONTEXT);
  EXPECT_EQ(std::u16string(server->IrpPoolName), u"") << "named only with the first request's pool tag";
  // A server context has no pools of its own before a request names them, so both allocators give
  // null.
  EXPECT_EQ(SIoAllocIrp(server), nullptr);
  EXPECT_EQ(IoAllocBuffer(server), nullptr);
  IoInitializeHeap(server);
  // Outside a driver entry no request can be taken: the caller's open is not this one.
  SHIM_WIRE_REF ref{SHIM_WIRE_MAGIC, 0x40000010u, 0, 1, 0, 0};
  // The reference carries the same handle value the server attached with, and the call is still
  // refused because no driver entry is running.
  EXPECT_EQ(SIoReceiveRequest(server, SHIM_MJ_DEVICE_CONTROL, 1, &ref, sizeof ref), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(IoCloseWDM(server));
  EXPECT_EQ(IoAttachWDM(0), SHIM_INVALID_CONTEXT);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The starting values differ from the expected 1 and 0, so the test passes only if both are
  // written.
  DWORD major = 0, minor = 9;
  IoVersion(&major, &minor);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
}

TEST(ShimToolkit, ListsChangeOnlyUnderTheLockAndKeepTheirOrder) {
  CRITICAL_SECTION lock;
  AllocateSpinLock(&lock);
  LIST_ENTRY head, a, b, c;
  InitializeListHead(&head);
  EXPECT_EQ(InterlockedRemoveHeadList(&head, &lock), nullptr);
  EXPECT_EQ(InterlockedRemoveTailList(&head, &lock), nullptr);
  InterlockedInsertTailList(&head, &a, &lock);
  InterlockedInsertTailList(&head, &b, &lock);
  InterlockedInsertHeadList(&head, &c, &lock);  // c a b
  EXPECT_EQ(head.Flink, &c);
  EXPECT_EQ(c.Flink, &a);
  EXPECT_EQ(a.Flink, &b);
  EXPECT_EQ(b.Flink, &head);
  EXPECT_EQ(head.Blink, &b);
  EXPECT_EQ(InterlockedRemoveHeadList(&head, &lock), &c);
  // A removed entry points to itself. Unlinking such an entry again changes only its own links,
  // which is why the repeated removal below leaves the list alone.
  EXPECT_EQ(c.Flink, &c);
  EXPECT_EQ(InterlockedRemoveTailList(&head, &lock), &b);
  InterlockedRemoveEntry(&a, &lock);
  EXPECT_TRUE(IsListEmpty(&head));
  InterlockedRemoveEntry(&a, &lock);  // unlinked twice: nothing happens
  EXPECT_TRUE(IsListEmpty(&head));
  DeleteCriticalSection(&lock);
}

TEST(ShimEventNames, CarryTheCallersProcessIdAfterAKnownPrefix) {
  // The rule these rows pin down: a known prefix at the very start, then exactly eight upper-case
  // hex digits equal to the process id, then anything or nothing.
  struct Case {
    const char16_t* name;
    DWORD pid;
    BOOL ok;
  } cases[] = {
      {u"IOCTLAPI0000ABCD00000001", 0xABCD, TRUE},
      {u"WYS_IOCTLEVT0000ABCD", 0xABCD, TRUE},
      {u"IOCTLAPI0000ABCDxxxxxxxxxxxxxxx", 0xABCD, TRUE},  // 31 units
      {u"IOCTLAPI0000abcd00000001", 0xABCD, FALSE},        // lower case
      {u"IOCTLAPI0000ABCE00000001", 0xABCD, FALSE},        // another process
      {u"IOCTLAPI00000001", 0x1, TRUE},
      {u"IOCTLAPI0000001", 0x1, FALSE},                    // seven digits
      {u"WYS_IOCTLEVT", 0xABCD, FALSE},
      {u"MyEvent0000ABCD", 0xABCD, FALSE},
      {u"XIOCTLAPI0000ABCD", 0xABCD, FALSE},
      {u"", 0, FALSE},
  };
  for (auto& c : cases) EXPECT_EQ(ShimEventNameCarriesProcess(c.name, c.pid), c.ok) << plat::ToUtf8(c.name);
  // Prefix and process id are valid here, so only the missing terminator can cause the refusal: a
  // name has to end within its 32 units.
  WCHAR full[SHIM_EVENT_NAME_UNITS];  // 32 units without a terminator
  std::u16string text = u"IOCTLAPI0000ABCD";
  for (DWORD i = 0; i < SHIM_EVENT_NAME_UNITS; ++i) full[i] = i < text.size() ? text[i] : u'x';
  EXPECT_FALSE(ShimEventNameCarriesProcess(full, 0xABCD));
  EXPECT_FALSE(ShimEventNameCarriesProcess(nullptr, 0));
}

// An open key: the code in a 40-unit field, changed at one unit when asked.
std::u16string keyOf(const std::string& code, int change = -1) {
  std::u16string k = plat::ToUtf16(code);
  k.resize(SHIM_OPEN_KEY_UNITS, u'\0');
  if (change >= 0) k[size_t(change)] = u'Z';
  return k;
}

TEST(ShimOpenGate, TheCodeIsADeviceSettingWithTheBuiltInDefault) {
  kvtest::TempDevice device;
  WCHAR code[SHIM_OPEN_KEY_UNITS];
  ASSERT_TRUE(ShimGetOpenGateCode(code));
  EXPECT_EQ(std::u16string(code, SHIM_OPEN_KEY_UNITS), keyOf("{9B41D7E2-0C5F-4A83-96DE-3F7B21C08A54}"));
  ASSERT_TRUE(plat::SetDeviceSetting(SHIM_OPEN_GATE_SETTING, "{00000000-1111-2222-3333-444444444444}"));
  // The setting is read again on each call. Unit 0 is the brace in both codes, so unit 1 is the
  // first that tells them apart.
  ASSERT_TRUE(ShimGetOpenGateCode(code));
  EXPECT_EQ(code[1], u'0');
  // A setting of the wrong length is an error and does not fall back to the built-in code.
  ASSERT_TRUE(plat::SetDeviceSetting(SHIM_OPEN_GATE_SETTING, "short"));
  EXPECT_FALSE(ShimGetOpenGateCode(code));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
  EXPECT_FALSE(ShimGetOpenGateCode(nullptr));
}

TEST(ShimOpenGate, AWrongKeyIsRefusedBeforeAnythingHappens) {
  kvtest::TempDevice device;
  const std::string code = SHIM_OPEN_GATE_DEFAULT;
  // The code has 38 units: index 0 and 37 are its braces and 39 is the last padding unit, so the
  // whole field is compared. The extra braces make 40 units, which leaves no padding at all.
  const std::u16string wrong[] = {keyOf(code, 0), keyOf(code, 37), keyOf(code, 39), keyOf("{" + code + "}")};
  for (auto& key : wrong) {
    // An arbitrary marker: finding it unchanged shows that the refusal set no error of its own.
    SetLastError(12345);
    EXPECT_EQ(CECreateFile(u"SHT1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr, key.c_str()),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 12345u) << "the last error is left alone";
  }
  SetLastError(12345);
  EXPECT_EQ(CECreateFile(u"SHT1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 12345u);
  // The right key and no such device: the device's own failure.
  std::u16string right = keyOf(code);
  EXPECT_EQ(CECreateFile(u"SHT1:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr, right.c_str()),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  // Neither the refused opens nor the failed one may leave a handle behind.
  EXPECT_EQ(plat::HandleCount(), 0u);
}

TEST(ShimHandles, CallsOnAnythingButAShimHandleAreRefused) {
  kvtest::TempDevice device;
  SHIM_OVERLAPPED ov{};
  BYTE buffer[4];
  DWORD n = 0;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Covers null, the invalid value, a live handle of another kind and a number that was never
  // opened. The event must survive CECloseHandle, since it is closed properly after the loop.
  for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, event, UlongToHandle(0x40000000u)}) {
    SetLastError(0);
    EXPECT_FALSE(CEDeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &n, &ov));
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(CEReadFile(h, buffer, 4, &n, &ov));
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(CEWriteFile(h, buffer, 4, &n, &ov));
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(CEGetOverlappedResult(h, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(CECancelIo(h, &ov));
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(CECloseHandle(h));
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
  }
  CloseHandle(event);
}

}  // namespace
