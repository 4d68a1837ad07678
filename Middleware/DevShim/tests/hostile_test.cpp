// A hostile client: it writes its own pool by hand and sends forged references with the
// real device call. The service refuses each forgery with a clear error, writes nothing
// into the pools, and goes on serving honest calls.
#include <cstring>
#include <functional>
#include <iterator>

#include "plat/device.h"
#include "shim_fixture.h"

namespace {

using namespace shimtest;

class ShimHostileTest : public ShimTest {};

// Writes records into a handle's pool the way an honest client would, so that each case
// can spoil exactly one thing.
class Forger {
 public:
  explicit Forger(HANDLE h) : h_(h), pool_(h) {}
  bool ok() const { return pool_.ok(); }
  PoolView& pool() { return pool_; }

  // An honest device-control record at `index` with the input in slot `slot`.
  void Fill(DWORD index, DWORD code, DWORD inLen, DWORD outLen, DWORD slot, const std::u16string& name) {
    PSHIM_IRP irp = pool_.irp(index);
    std::memset(irp, 0, sizeof *irp);
    irp->Magic = SHIM_IRP_MAGIC_IN_USE;
    irp->SystemBuffer = ShimSlotRef(slot);
    irp->Status = SHIM_STATUS_PENDING;
    for (size_t i = 0; i < name.size(); ++i) irp->EventName[i] = name[i];
    irp->StackLocation = ShimStackRef(index);
    irp->Stack.MajorFunction = SHIM_MJ_DEVICE_CONTROL;
    irp->Stack.Length = outLen;
    irp->Stack.InputLength = inLen;
    irp->Stack.IoControlCode = code;
  }

  SHIM_WIRE_REF Ref(DWORD index, DWORD sequence = 1) const {
    const ULONGLONG tag = PoolTagOf(h_);
    return SHIM_WIRE_REF{SHIM_WIRE_MAGIC, HandleToUlong(h_), index, sequence, DWORD(tag), DWORD(tag >> 32)};
  }

  // The real device call with a reference; returns the last error (0 on success).
  DWORD Send(DWORD code, const void* ref, DWORD length) {
    DWORD n = 0;
    SetLastError(0);
    BOOL r = DeviceIoControl(h_, code, const_cast<void*>(ref), length, nullptr, 0, &n, nullptr);
    return r ? 0 : GetLastError();
  }

 private:
  HANDLE h_;
  PoolView pool_;
};

TEST_F(ShimHostileTest, ForgedRecordsAndReferencesAreRefusedWithoutHarm) {
  // The forger uses indices its own shim never hands out: it makes no shim call.
  HANDLE h = OpenShim();
  HANDLE other = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  Forger f(h);
  ASSERT_TRUE(f.ok());
  const std::u16string name = ApiEventName(7);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());

  // An honest forgery is served, so every refusal below is for the one thing spoiled.
  f.Fill(2, IOCTL_SHT_ECHO, 4, 4, 5, name);
  std::memcpy(f.pool().slot(5), "\x01\x02\x03\x04", 4);
  SHIM_WIRE_REF ref = f.Ref(2);
  ASSERT_EQ(f.Send(IOCTL_SHT_ECHO, &ref, sizeof ref), 0u);
  EXPECT_EQ(f.pool().irp(2)->Status, 0u);
  EXPECT_EQ(f.pool().slot(5)[0], 0x01 ^ 0x5A);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ResetEvent(event);

  WCHAR pid[1024];
  wsprintfW(pid, u"%08X", DWORD(::getpid()) + 1);
  struct Case {
    const char* what;
    DWORD error;
    std::function<void(PSHIM_IRP, SHIM_WIRE_REF&, DWORD&, DWORD&)> spoil;  // record, reference, its length, code
  } cases[] = {
      {"record marked free", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->Magic = SHIM_IRP_MAGIC_FREE; }},
      {"record magic garbage", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->Magic = 0x12345678; }},
      {"system buffer past the pool", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->SystemBuffer = SHIM_REF(SHIM_BUFFER_POOL_SIZE); }},
      {"system buffer inside a slot", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->SystemBuffer = SHIM_REF(40960 + 100); }},
      {"system buffer as a plain number", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->SystemBuffer = 40960; }},
      {"output length above 40960", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->Stack.Length = 40961; }},
      {"input length above 40960", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->Stack.InputLength = 0xFFFFFFFFu; }},
      {"index 9", ERROR_INVALID_PARAMETER, [](PSHIM_IRP, SHIM_WIRE_REF& r, DWORD&, DWORD&) { r.Index = 9; }},
      {"index 8", ERROR_INVALID_PARAMETER, [](PSHIM_IRP, SHIM_WIRE_REF& r, DWORD&, DWORD&) { r.Index = 8; }},
      {"another open's id", ERROR_ACCESS_DENIED,
       [&](PSHIM_IRP, SHIM_WIRE_REF& r, DWORD&, DWORD&) { r.OpenId = HandleToUlong(other); }},
      {"reference magic", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP, SHIM_WIRE_REF& r, DWORD&, DWORD&) { r.Magic = 0x46524545; }},
      {"short reference", ERROR_INVALID_PARAMETER, [](PSHIM_IRP, SHIM_WIRE_REF&, DWORD& n, DWORD&) { n = 16; }},
      {"another pool tag", ERROR_ACCESS_DENIED,
       [](PSHIM_IRP, SHIM_WIRE_REF& r, DWORD&, DWORD&) { r.PoolTagHigh ^= 0x80000000u; }},
      {"major function of a read", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->Stack.MajorFunction = SHIM_MJ_READ; }},
      {"control code not the one called", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP, SHIM_WIRE_REF&, DWORD&, DWORD& code) { code = IOCTL_SHT_PROBE; }},
      {"stack location elsewhere", ERROR_INVALID_PARAMETER,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) { irp->StackLocation = ShimStackRef(3); }},
      {"another process's event", ERROR_ACCESS_DENIED,
       [&](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) {
         std::u16string n = u"IOCTLAPI" + std::u16string(pid) + u"00000007";
         std::memcpy(irp->EventName, n.c_str(), (n.size() + 1) * 2);
       }},
      {"event name without a terminator", ERROR_ACCESS_DENIED,
       [](PSHIM_IRP irp, SHIM_WIRE_REF&, DWORD&, DWORD&) {
         for (auto& u : irp->EventName) {
           if (!u) u = u'0';
         }
       }},
  };
  const ShtStats before = Stats();
  for (auto& c : cases) {
    f.Fill(2, IOCTL_SHT_ECHO, 4, 4, 5, name);
    std::memset(f.pool().buffers(), 0, SHIM_BUFFER_POOL_SIZE);
    std::memcpy(f.pool().slot(5), "\x01\x02\x03\x04", 4);
    SHIM_WIRE_REF r = f.Ref(2);
    DWORD length = sizeof r, code = IOCTL_SHT_ECHO;
    c.spoil(f.pool().irp(2), r, length, code);
    SHIM_IRP before2;
    std::memcpy(&before2, f.pool().irp(2), sizeof before2);
    EXPECT_EQ(f.Send(code, &r, length), c.error) << c.what;
    EXPECT_EQ(Stats().lastRefusal, c.error) << c.what;
    EXPECT_EQ(std::memcmp(&before2, f.pool().irp(2), sizeof before2), 0) << c.what << ": the record was written";
    EXPECT_EQ(f.pool().slot(5)[0], 0x01) << c.what << ": the slot was written";
    for (DWORD i = 0; i < SHIM_BUFFER_POOL_SIZE; i += 4096) {
      if (i != 5 * SHIM_BUFFER_SIZE) {
        ASSERT_EQ(f.pool().buffers()[i], 0) << c.what;
      }
    }
    EXPECT_NE(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << c.what;
  }
  const ShtStats after = Stats();
  EXPECT_EQ(after.refused - before.refused, DWORD(std::size(cases)));
  EXPECT_EQ(after.heldRecords, 0u);

  // A read record whose data has no slot.
  f.Fill(4, 0, 0, 16, 0, name);
  f.pool().irp(4)->Stack.MajorFunction = SHIM_MJ_READ;
  f.pool().irp(4)->SystemBuffer = 0;
  ref = f.Ref(4);
  DWORD n = 0;
  SetLastError(0);
  EXPECT_FALSE(ReadFile(h, &ref, sizeof ref, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // The same record twice while the service holds it.
  f.Fill(1, IOCTL_SHT_PEND, 4, 4, 6, name);
  ref = f.Ref(1, 42);
  ASSERT_EQ(f.Send(IOCTL_SHT_PEND, &ref, sizeof ref), 0u);
  EXPECT_EQ(f.pool().irp(1)->Stack.Flags & SHIM_SL_PENDING, SHIM_SL_PENDING);
  EXPECT_EQ(f.Send(IOCTL_SHT_PEND, &ref, sizeof ref), DWORD(ERROR_BUSY));
  // Cancels must name the request exactly, on its own open.
  SHIM_WIRE_REF stale = f.Ref(1, 41);
  EXPECT_EQ(f.Send(IOCTL_SHIM_CANCEL, &stale, sizeof stale), DWORD(ERROR_NOT_FOUND));
  SHIM_WIRE_REF foreign = ref;
  foreign.OpenId = HandleToUlong(other);
  EXPECT_EQ(f.Send(IOCTL_SHIM_CANCEL, &foreign, sizeof foreign), DWORD(ERROR_ACCESS_DENIED));
  SHIM_WIRE_REF otherTag = ref;
  otherTag.PoolTagLow ^= 1;
  EXPECT_EQ(f.Send(IOCTL_SHIM_CANCEL, &otherTag, sizeof otherTag), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Stats().pended, 1u);
  EXPECT_EQ(f.Send(IOCTL_SHIM_CANCEL, &ref, sizeof ref), 0u);
  EXPECT_EQ(Stats().pended, 0u);
  EXPECT_EQ(f.pool().irp(1)->Status, SHIM_STATUS_CANCELLED);
  EXPECT_EQ(f.pool().irp(1)->Stack.Flags & SHIM_SL_PENDING, 0);

  // An honest client on the other handle is served as ever.
  Call call;
  BYTE in = 3, out = 0;
  ASSERT_TRUE(Accepted(other, IOCTL_SHT_ECHO, &in, 1, &out, 1, call));
  ASSERT_TRUE(CEGetOverlappedResult(other, &call.ov, nullptr, FALSE));
  EXPECT_EQ(out, 3 ^ 0x5A);
  CloseHandle(event);
  EXPECT_TRUE(CECloseHandle(h));
  EXPECT_TRUE(CECloseHandle(other));
}

// Another process names the parent's event in a forged record.
KV_CHILD(event_thief) {
  HANDLE h = OpenShim();
  if (h == INVALID_HANDLE_VALUE) return 10;
  Forger f(h);
  if (!f.ok()) return 11;
  f.Fill(0, IOCTL_SHT_ECHO, 0, 0, 0, ApiEventName(1, DWORD(std::stoul(args.at(0)))));
  SHIM_WIRE_REF ref = f.Ref(0);
  DWORD error = f.Send(IOCTL_SHT_ECHO, &ref, sizeof ref);
  CECloseHandle(h);
  return error == ERROR_ACCESS_DENIED ? 0 : 20;
}

TEST_F(ShimHostileTest, NoCallerCanMakeTheServiceSetAnotherProcesssEvent) {
  Call mine(ApiEventName(1));
  EXPECT_EQ(kvtest::RunChild("event_thief", {std::to_string(::getpid())}), 0);
  EXPECT_FALSE(mine.Signalled());
}

}  // namespace
