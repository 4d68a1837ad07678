// Client calls against a real device host: device control finished at once or later,
// failures, the limits of a handle, event names, buffers, reads and writes, close.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "plat/device.h"
#include "shim_fixture.h"

namespace {

using namespace shimtest;

// Sends requests through the client calls and checks both sides: what the caller receives, and
// what the pool records and the driver's statistics show. Device control normally hands a request
// over and reports ERROR_IO_PENDING even when the driver has already answered;
// CEGetOverlappedResult then copies the answer out and frees the record. Release lets requests the
// driver has kept complete, which is how the tests control timing. A handle has eight records, so
// several tests repeat a call more often than that to expose a record that was not given back.
class ShimCallsTest : public ShimTest {};

// The answer expected for a kept request is the complement of its tag: 0x1234 comes back as
// 0xFFFFEDCB. An answer variable still holding its initial zero therefore cannot pass.
DWORD tagAnswer(DWORD tag) { return ~tag; }

// Looks into the pool record between the call and the collect, to show that the answer waits in
// the shared slot and that the record is freed only by the collect.
TEST_F(ShimCallsTest, ControlFinishedAtOnceReportsPendingAndIsCollectedWithTheFullOutput) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PoolView pool(h);
  ASSERT_TRUE(pool.ok());
  Call call;
  BYTE in[100], out[200];
  for (int i = 0; i < 100; ++i) in[i] = BYTE(i * 3);
  // The filler tells untouched bytes from copied ones. After the collect, bytes 100 to 199 must be
  // 0, so a copy of only the 100 answered bytes would leave 0xCC there and fail.
  std::memset(out, 0xCC, sizeof out);
  DWORD returned = 77;
  SetLastError(0);
  EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, in, sizeof in, out, sizeof out, &returned, &call.ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // The count is already known although the call reports pending; only the data has to wait for
  // the collect.
  EXPECT_EQ(returned, 100u);
  PSHIM_IRP irp = pool.irpOf(call.ov);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(irp->Magic, SHIM_IRP_MAGIC_IN_USE);
  EXPECT_EQ(irp->Status, 0u);
  // Zero here means the driver finished inside the call. The caller gets ERROR_IO_PENDING either
  // way, so this field is what separates the two cases; a request the driver keeps has 1.
  EXPECT_EQ(irp->PendingReturned, 0);
  EXPECT_EQ(irp->UserBuffer, 0u) << "no pointer of the caller goes into the pool";
  EXPECT_EQ(ShimSlotIndexOfRef(irp->SystemBuffer), 0);
  EXPECT_EQ(out[0], 0xCC) << "the answer reaches the caller only when collected";
  // The event is set even for an answer given at once, so a caller can wait on it without knowing
  // which case it got.
  EXPECT_TRUE(call.Signalled());

  DWORD bytes = 0;
  ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, &bytes, FALSE));
  EXPECT_EQ(bytes, 100u);
  // The collect clears the overlapped's reference to the record. The checks below must therefore
  // use the irp pointer fetched earlier, and a second collect finds nothing to take.
  EXPECT_EQ(call.ov.Irp, 0u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], BYTE(in[i] ^ 0x5A)) << i;
  for (int i = 100; i < 200; ++i) ASSERT_EQ(out[i], 0) << "the whole output length is copied";
  EXPECT_EQ(irp->Magic, SHIM_IRP_MAGIC_FREE);
  // Collected once only.
  EXPECT_FALSE(CEGetOverlappedResult(h, &call.ov, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(CECloseHandle(h));
}

// Covers both ways of collecting a kept request: polling until the driver has completed it, and
// blocking in the collect while another thread triggers the completion.
TEST_F(ShimCallsTest, PendingRequestIsCompletedLaterByTheDriversThread) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PoolView pool(h);
  Call call;
  // The 99 is a marker: a collect that times out must overwrite it with 0 rather than leave the
  // old count.
  DWORD tag = 0x1234, answer = 0, bytes = 99;
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answer, 4, call));
  EXPECT_EQ(pool.irpOf(call.ov)->PendingReturned, 1);
  EXPECT_EQ(pool.irpOf(call.ov)->Status, SHIM_STATUS_PENDING);
  // Polling twice shows that a timeout consumes nothing: the second poll still finds the request
  // and gives the same result as the first.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(CEGetOverlappedResult(h, &call.ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(bytes, 0u);
    EXPECT_NE(call.ov.Irp, 0u) << "the request stays for a later collect";
  }
  EXPECT_EQ(Release(1), 1u);
  EXPECT_TRUE(call.Signalled(20000));
  ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, &bytes, FALSE));
  EXPECT_EQ(answer, tagAnswer(tag));
  EXPECT_EQ(bytes, 4u);

  // A collect that waits returns once the driver completes.
  Call waiting;
  tag = 0x5678;
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answer, 4, waiting));
  // The collector thread writes result, bytes and answer through references, so none of them may
  // be read here before the join.
  std::atomic<BOOL> result{FALSE};
  std::thread collector([&] { result = CEGetOverlappedResult(h, &waiting.ov, &bytes, TRUE); });
  // The driver must be holding the request before the release, or Release(0) would find nothing to
  // complete.
  ASSERT_TRUE(kvtest::WaitUntil([] { return Stats().pended == 1; }));
  // An argument of 0 releases everything the driver has kept, here one request; the test with
  // eight in flight gets 8 back from the same call. A positive argument limits the number.
  EXPECT_EQ(Release(0), 1u);
  collector.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(answer, tagAnswer(0x5678));
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, FailureWithTheServicesStatusFreesTheRecord) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PoolView pool(h);
  // More failures than the handle has records: each one gave its record back.
  const DWORD statuses[] = {5207, 0xC0000023u, 0xC000009Au, 0xC0010015u, 5292};
  // Four rounds of five statuses make 20 failures against eight records. If a failure kept its
  // record, the ninth call would report SHIM_STATUS_INSUFFICIENT_RESOURCES instead of the status
  // asked for.
  for (int round = 0; round < 4; ++round) {
    for (DWORD status : statuses) {
      Call call;
      DWORD out = 0, returned = 5;
      SetLastError(0);
      // The driver fails with the status it reads from the input, so the caller must see that
      // value unchanged, whether it is a small number or an NTSTATUS-like one. There is nothing to
      // collect afterwards, hence the zero count and the cleared Irp.
      EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_FAIL, &status, 4, &out, 4, &returned, &call.ov));
      EXPECT_EQ(GetLastError(), status);
      EXPECT_EQ(returned, 0u);
      EXPECT_EQ(call.ov.Irp, 0u);
    }
  }
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) EXPECT_EQ(pool.irp(i)->Magic, SHIM_IRP_MAGIC_FREE) << i;
  EXPECT_TRUE(CECloseHandle(h));
}

// A caller that collects at once (CEDeviceIoControlEx with SHIM_CALL_COLLECT_AT_ONCE) takes
// an answer given within the device call in that call, and the service sets no event for it;
// a request the service keeps is handed over as before and its completion sets the event.
TEST_F(ShimCallsTest, ACallThatCollectsAtOnceTakesAnAnswerGivenWithinItAndNoEventIsSet) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  PoolView pool(h);
  ASSERT_TRUE(pool.ok());
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  // This page can be read but not written, so the address is valid and only the copy of the answer
  // into it can fail.
  auto* readOnly = static_cast<BYTE*>(::mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(readOnly, MAP_FAILED);
  // More rounds than the handle has records: each call gave its record back.
  for (int round = 0; round < 3; ++round) {
    // Answered with success: the full output length copied, the count returned.
    Call ok;
    BYTE in[100], out[200];
    // Adding the round shifts the pattern, so an answer left over from the round before would not
    // match: the first byte is 0, then 1, then 2.
    for (int i = 0; i < 100; ++i) in[i] = BYTE(i * 7 + round);
    std::memset(out, 0xCC, sizeof out);
    DWORD returned = 77;
    // TRUE here means the answer is already in the output buffer. The same request through
    // CEDeviceIoControl returns FALSE with ERROR_IO_PENDING and needs a separate collect.
    ASSERT_TRUE(CEDeviceIoControlEx(h, IOCTL_SHT_ECHO, in, sizeof in, out, sizeof out, &returned, &ok.ov,
                                    SHIM_CALL_COLLECT_AT_ONCE));
    EXPECT_EQ(returned, 100u);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], BYTE(in[i] ^ 0x5A)) << i;
    for (int i = 100; i < 200; ++i) ASSERT_EQ(out[i], 0) << "the whole output length is copied";
    EXPECT_EQ(ok.ov.Irp, 0u);
    EXPECT_FALSE(ok.Signalled()) << "no event for an answer taken within the call";

    // Failed by the service within the call: its status, no event.
    Call failed;
    const DWORD status = 5207;
    DWORD word = 0;
    SetLastError(0);
    EXPECT_FALSE(CEDeviceIoControlEx(h, IOCTL_SHT_FAIL, const_cast<DWORD*>(&status), 4, &word, 4, nullptr,
                                     &failed.ov, SHIM_CALL_COLLECT_AT_ONCE));
    EXPECT_EQ(GetLastError(), status);
    EXPECT_FALSE(failed.Signalled());

    // An output buffer that cannot take the answer: refused where the answer is copied.
    Call refused;
    SetLastError(0);
    // The driver echoes the 16 bytes successfully and only the copy to the caller fails. The
    // record must still be given back, since the caller is left with no Irp to collect it by.
    EXPECT_FALSE(CEDeviceIoControlEx(h, IOCTL_SHT_ECHO, in, 16, readOnly, 16, nullptr, &refused.ov,
                                     SHIM_CALL_COLLECT_AT_ONCE));
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(refused.ov.Irp, 0u);
  }
  // Three rounds of three calls make nine, one more than the handle's records, and none may still
  // be in use whether the call succeeded, failed or could not deliver.
  for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i) EXPECT_EQ(pool.irp(i)->Magic, SHIM_IRP_MAGIC_FREE) << i;

  // A request the service keeps is handed over; its completion sets the event.
  Call kept;
  DWORD tag = 0x2468, answer = 0, bytes = 0;
  SetLastError(0);
  EXPECT_FALSE(CEDeviceIoControlEx(h, IOCTL_SHT_PEND, &tag, 4, &answer, 4, nullptr, &kept.ov,
                                   SHIM_CALL_COLLECT_AT_ONCE));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // A nonzero Irp means the flag had no effect on this request: the caller now owes an ordinary
  // collect.
  EXPECT_NE(kept.ov.Irp, 0u);
  EXPECT_FALSE(kept.Signalled());
  EXPECT_EQ(Release(1), 1u);
  EXPECT_TRUE(kept.Signalled(20000));
  ASSERT_TRUE(CEGetOverlappedResult(h, &kept.ov, &bytes, FALSE));
  EXPECT_EQ(answer, tagAnswer(tag));
  EXPECT_EQ(bytes, 4u);

  // Flags it does not know are refused before anything is sent.
  Call unknown;
  SetLastError(0);
  EXPECT_FALSE(CEDeviceIoControlEx(h, IOCTL_SHT_ECHO, &tag, 4, &answer, 4, nullptr, &unknown.ov, 0x2));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(unknown.Signalled());
  ::munmap(readOnly, page);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, EightInFlightTheNinthIsRefusedUntilOneIsCollected) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Each Call sits behind a unique_ptr so that its overlapped keeps its address when the vector
  // grows while earlier requests are still pending.
  std::vector<std::unique_ptr<Call>> calls;
  DWORD answers[9] = {};
  for (DWORD i = 0; i < 8; ++i) {
    calls.push_back(std::make_unique<Call>());
    DWORD tag = 100 + i;
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answers[i], 4, *calls.back())) << i;
  }
  Call ninth;
  // Continues the tags 100 to 107 of the first eight. The refused attempt and the later accepted
  // one both use it.
  DWORD tag = 108;
  BYTE byte = 0;
  DWORD n = 0;
  SetLastError(0);
  // The limit counts records, whatever the kind of request. Even an echo without buffers, which
  // would finish at once, and a read are refused while eight are outstanding.
  EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_PEND, &tag, 4, &answers[8], 4, nullptr, &ninth.ov));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, nullptr, 0, nullptr, 0, nullptr, &ninth.ov));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(CEReadFile(h, &byte, 1, &n, &ninth.ov));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INSUFFICIENT_RESOURCES);
  // Still eight: the refused calls never became requests the driver holds.
  EXPECT_EQ(Stats().pended, 8u);

  // The oldest request goes first, which is why calls[0] is the one waited for.
  EXPECT_EQ(Release(1), 1u);
  ASSERT_TRUE(calls[0]->Signalled(20000));
  // Completion alone does not free a record. This collect does, and the ninth request then takes
  // its place.
  ASSERT_TRUE(CEGetOverlappedResult(h, &calls[0]->ov, nullptr, FALSE));
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &answers[8], 4, ninth));

  // Seven of the first eight are left, plus the ninth, so eight are released.
  EXPECT_EQ(Release(0), 8u);
  for (DWORD i = 1; i < 8; ++i) {
    ASSERT_TRUE(CEGetOverlappedResult(h, &calls[i]->ov, nullptr, TRUE));
    // Tags differ per request, so an answer delivered to the wrong buffer shows: answers[3] must
    // be the complement of 103.
    EXPECT_EQ(answers[i], tagAnswer(100 + i));
  }
  ASSERT_TRUE(CEGetOverlappedResult(h, &ninth.ov, nullptr, TRUE));
  EXPECT_EQ(answers[8], tagAnswer(108));
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, EventNamesOfOneTo31UnitsAreAcceptedAndOthersRefused) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  WCHAR pid[1024];
  // Eight upper-case hex digits with leading zeros, the form ShimEventNameCarriesProcess compares
  // against: process 0x1A2B gives 00001A2B.
  wsprintfW(pid, u"%08X", DWORD(::getpid()));
  // 31 units, and the loop-back form of the service's own calls.
  for (std::u16string name : {u"IOCTLAPI" + std::u16string(pid) + u"ABCDEFGHIJKLMNO",
                              u"WYS_IOCTLEVT" + std::u16string(pid)}) {
    // The first name is 8 + 8 + 15 = 31 units, the longest accepted; the second is 12 + 8 = 20.
    Call call(name);
    BYTE in = 1, out = 0;
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_ECHO, &in, 1, &out, 1, call)) << plat::ToUtf8(name);
    EXPECT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
    EXPECT_EQ(out, 1 ^ 0x5A);
  }

  // Each case starts from a valid Call and spoils one field. The 32-unit case fills every zero
  // unit of the name, which leaves no terminator in the array.
  struct Bad {
    const char* why;
    std::function<void(SHIM_OVERLAPPED&)> spoil;
  } bad[] = {
      {"empty name", [](SHIM_OVERLAPPED& ov) { ov.EventName[0] = 0; }},
      {"32 units", [](SHIM_OVERLAPPED& ov) { for (auto& u : ov.EventName) if (!u) u = u'x'; }},
      {"no event", [](SHIM_OVERLAPPED& ov) { ov.hEvent = 0; }},
  };
  BYTE buffer[8] = {};
  DWORD n = 0;
  for (auto& b : bad) {
    Call call;
    b.spoil(call.ov);
    SetLastError(0);
    // The same malformed overlapped gives two different errors: device control reports
    // ERROR_INVALID_FUNCTION, while reads, writes and the collect report
    // SHIM_STATUS_INVALID_PARAMETER. A shared check must keep that difference.
    EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, buffer, 8, buffer, 8, &n, &call.ov)) << b.why;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION)) << b.why;
    EXPECT_FALSE(CEReadFile(h, buffer, 8, &n, &call.ov)) << b.why;
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER) << b.why;
    EXPECT_FALSE(CEWriteFile(h, buffer, 8, &n, &call.ov)) << b.why;
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER) << b.why;
    EXPECT_FALSE(CEGetOverlappedResult(h, &call.ov, &n, FALSE)) << b.why;
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER) << b.why;
  }
  EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, buffer, 8, buffer, 8, &n, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));

  // A name that does not carry this process: the service will not set it, so it does not
  // take the request.
  for (std::u16string name : {std::u16string(u"MyEvent"), ApiEventName(1, DWORD(::getpid()) + 1)}) {
    // MyEvent has seven units, too few even for the eight process digits. The second name is built
    // for process id getpid() + 1, so its process part is what must get it refused.
    Call call(name);
    SetLastError(0);
    EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, buffer, 8, buffer, 8, &n, &call.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(call.ov.Irp, 0u);
  }
  // The value comes from the driver's statistics, which shows that the refusal was made on the
  // service side and not in the client.
  EXPECT_EQ(Stats().lastRefusal, DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, BuffersAreCheckedAndCarriedWholeOrNotAtAll) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // One byte more than the limit is really allocated, so the oversized cases can be refused only
  // for their length and not for touching bad memory.
  std::vector<BYTE> big(SHIM_MAX_TRANSFER + 1, 0x11), out(SHIM_MAX_TRANSFER + 1, 0);
  // A writable page followed by one that cannot be read.
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  auto* pages = static_cast<BYTE*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(::mprotect(pages + page, page, PROT_NONE), 0);
  // Cases the device control call itself must refuse. In the last two, a 128-byte input starts 64
  // bytes before the unreadable page, so its first half can be read; overlap with the output
  // buffer must not excuse the second half.
  struct Bad {
    const char* why;
    void* in;
    DWORD inLen;
    void* out;
    DWORD outLen;
  } bad[] = {
      {"input above 40960", big.data(), SHIM_MAX_TRANSFER + 1, nullptr, 0},
      {"output above 40960", nullptr, 0, out.data(), SHIM_MAX_TRANSFER + 1},
      {"unreadable input", reinterpret_cast<void*>(0x10), 4, nullptr, 0},
      {"unreadable input with output", reinterpret_cast<void*>(0x10), 4, out.data(), 4},
      {"input that starts in its output buffer and runs into an unreadable page", pages + page - 64, 128,
       pages, DWORD(page)},
      {"input that starts before its output buffer", pages + page - 64, 128, pages + page - 32, 32},
  };
  for (auto& b : bad) {
    Call call;
    SetLastError(0);
    EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, b.in, b.inLen, b.out, b.outLen, nullptr, &call.ov)) << b.why;
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER) << b.why;
  }
  // An output buffer that cannot take the answer is found where the answer is copied into
  // it: the collect fails with the same error, frees the record, and the caller's process
  // goes on. More of them than a handle has records, so a record kept by mistake shows.
  {
    BYTE in[4] = {1, 2, 3, 4};
    // In the case that runs into the second page, two of the four output bytes are writable and
    // two are not. It must fail like those where no byte can be written.
    struct BadOutput {
      const char* why;
      BYTE* in;
      DWORD inLen;
      void* out;
      DWORD outLen;
    } badOutput[] = {
        {"unwritable output", nullptr, 0, const_cast<char*>("constant text"), 4},
        {"unwritable output with input", in, 4, const_cast<char*>("constant text"), 4},
        {"output in a page that cannot be touched", in, 4, pages + page, 4},
        {"output that runs into a page that cannot be touched", in, 4, pages + page - 2, 4},
        {"output at an address nothing is mapped at", in, 4, reinterpret_cast<void*>(0x10), 4},
    };
    // Two rounds of five cases make ten failed collects against eight records.
    for (int round = 0; round < 2; ++round)
      for (auto& b : badOutput) {
        Call call;
        SetLastError(0);
        // The call is accepted because a bad output buffer does not show here, unlike a bad input.
        // The echo is already answered, so the collect below can run without waiting.
        EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, b.in, b.inLen, b.out, b.outLen, nullptr, &call.ov)) << b.why;
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING)) << b.why;
        SetLastError(0);
        EXPECT_FALSE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE)) << b.why;
        EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER) << b.why;
        EXPECT_EQ(call.ov.Irp, 0u) << b.why;
      }
    PoolView pool(h);
    ASSERT_TRUE(pool.ok());
    for (DWORD i = 0; i < SHIM_IRP_COUNT; ++i)
      EXPECT_EQ(pool.irp(i)->Magic, SHIM_IRP_MAGIC_FREE) << "record " << i << " came back";
  }
  // Input within its output buffer (one buffer both ways, as the services API's OID calls
  // pass it) is carried whole.
  {
    Call call;
    for (size_t i = 0; i < 64; ++i) pages[i] = BYTE(i);
    // The input starts 8 bytes into the 64-byte output buffer, so the answer lands on top of the
    // input it was made from.
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_ECHO, pages + 8, 48, pages, 64, call));
    DWORD bytes = 0;
    ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, &bytes, FALSE));
    EXPECT_EQ(bytes, 48u);
    // The input has been overwritten by now, so the expected value is worked out from the index:
    // pages[0] answers input byte 8, and 8 ^ 0x5A is 0x52.
    for (size_t i = 0; i < 48; ++i) ASSERT_EQ(pages[i], BYTE((i + 8) ^ 0x5A)) << i;
  }
  ::munmap(pages, 2 * page);

  // 40960 bytes each way: a whole slot.
  {
    Call call;
    for (size_t i = 0; i < SHIM_MAX_TRANSFER; ++i) big[i] = BYTE(i * 7);
    // The limit is inclusive: the vectors refused above at 40961 bytes pass at 40960.
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_ECHO, big.data(), SHIM_MAX_TRANSFER, out.data(), SHIM_MAX_TRANSFER, call));
    DWORD bytes = 0;
    ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, &bytes, FALSE));
    EXPECT_EQ(bytes, SHIM_MAX_TRANSFER);
    for (size_t i = 0; i < SHIM_MAX_TRANSFER; ++i) ASSERT_EQ(out[i], BYTE(big[i] ^ 0x5A)) << i;
  }
  // Without buffers the call takes a record but no slot; with one it gets a whole slot.
  struct Probe {
    const char* why;
    bool in;
    DWORD hasBuffer;
  } probes[] = {{"no buffers", false, 0}, {"input only", true, 1}};
  for (auto& p : probes) {
    Call call;
    DWORD input = 7;
    // The lengths 4 and 64 are passed even where the pointers are null. The pointers decide
    // whether a slot is taken: with both null there is none, whatever the lengths say.
    ASSERT_TRUE(Accepted(h, IOCTL_SHT_PROBE, p.in ? &input : nullptr, 4, nullptr, 64, call)) << p.why;
    PoolView pool(h);
    EXPECT_EQ(pool.irpOf(call.ov)->SystemBuffer == 0, p.hasBuffer == 0) << p.why;
    DWORD bytes = 0;
    ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, &bytes, FALSE)) << p.why;
    // The count is what the driver reported. It stays the size of its answer although the null
    // output buffer receives nothing.
    EXPECT_EQ(bytes, sizeof(ShtProbe));
  }
  // What the service saw, read back through an output buffer.
  Call call;
  ShtProbe seen{};
  DWORD input[3] = {1, 2, 3};
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PROBE, input, sizeof input, &seen, sizeof seen, call));
  ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
  EXPECT_EQ(seen.hasSystemBuffer, 1u);
  // The driver sees the whole slot as its buffer, not just the 12 input bytes, while the two
  // lengths arrive exactly as the caller gave them.
  EXPECT_EQ(seen.systemBufferSize, SHIM_BUFFER_SIZE);
  EXPECT_EQ(seen.inputLength, sizeof input);
  EXPECT_EQ(seen.outputLength, sizeof seen);
  EXPECT_EQ(seen.ioControlCode, DWORD(IOCTL_SHT_PROBE));
  EXPECT_EQ(seen.processId, DWORD(::getpid()));
  // The handle value is also the id by which the service knows this open.
  EXPECT_EQ(seen.openId, HandleToUlong(h));
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, ReadsAndWritesFinishAtOnceOrLater) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Call call;
  DWORD n = 99;
  // Unlike device control, a write or read finished at once returns TRUE and needs no collect, so
  // the same Call serves the next request straight away.
  ASSERT_TRUE(CEWriteFile(h, "hello", 5, &n, &call.ov));
  EXPECT_EQ(n, 5u);
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  ASSERT_TRUE(CEReadFile(h, buffer, sizeof buffer, &n, &call.ov));
  EXPECT_EQ(n, 5u);
  // Five bytes were read into a 16-byte buffer filled with x. The three bytes after hello must be
  // zero, not x.
  EXPECT_EQ(std::memcmp(buffer, "hello\0\0\0", 8), 0) << "the whole read length is copied";

  // Nothing to read: pending until a write brings data; the driver's worker completes it.
  Call reading;
  std::memset(buffer, 'x', sizeof buffer);
  SetLastError(0);
  EXPECT_FALSE(CEReadFile(h, buffer, 8, &n, &reading.ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(CEGetOverlappedResult(h, &reading.ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), DWORD(WAIT_TIMEOUT));
  // The read still owns its overlapped while it is pending, so the write that feeds it needs one
  // of its own.
  Call writing;
  ASSERT_TRUE(CEWriteFile(h, "world", 5, &n, &writing.ov));
  ASSERT_TRUE(reading.Signalled(20000));
  ASSERT_TRUE(CEGetOverlappedResult(h, &reading.ov, &n, FALSE));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::memcmp(buffer, "world\0\0\0", 8), 0);

  std::vector<char> big(SHIM_MAX_TRANSFER + 1);
  // A read into memory that cannot be written is refused by CEReadFile itself, where device
  // control would accept the request and fail at the collect.
  struct Bad {
    const char* why;
    bool read;
    void* buffer;
    DWORD length;
  } bad[] = {
      {"read above 40960", true, big.data(), SHIM_MAX_TRANSFER + 1},
      {"write above 40960", false, big.data(), SHIM_MAX_TRANSFER + 1},
      {"read into nothing", true, nullptr, 4},
      {"read into constant text", true, const_cast<char*>("constant"), 4},
      {"write from nothing", false, nullptr, 4},
  };
  for (auto& b : bad) {
    SetLastError(0);
    BOOL r = b.read ? CEReadFile(h, b.buffer, b.length, &n, &call.ov) : CEWriteFile(h, b.buffer, b.length, &n, &call.ov);
    EXPECT_FALSE(r) << b.why;
    EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER) << b.why;
  }
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, TheCallerSeesTheStateTheServiceLeftWhenItsEntryReturned) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The driver gets two statuses and the caller must see the effect of the last. In the first case
  // 5223 arrives and 0xC0010011 does not; in the second, a final 0 cancels the earlier 5207 and
  // the request succeeds with one byte, F.
  struct Case {
    DWORD first, final;
  } cases[] = {{0xC0010011u, 5223}, {5207, 0}};
  for (auto& c : cases) {
    Call call;
    DWORD in[2] = {c.first, c.final};
    char out = 'x';
    DWORD returned = 0;
    SetLastError(0);
    EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_OVERRIDE, in, sizeof in, &out, 1, &returned, &call.ov));
    // A nonzero final status ends the request within the call, so there is nothing to collect.
    if (c.final) {
      EXPECT_EQ(GetLastError(), c.final);
      continue;
    }
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    EXPECT_EQ(returned, 1u);
    ASSERT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
    EXPECT_EQ(out, 'F');
  }
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, ARequestTheServiceNeverTookFailsAtOnceWithTheDevicesError) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Twelve refusals exceed the eight records, so a record kept by a refused request would turn the
  // ninth error into SHIM_STATUS_INSUFFICIENT_RESOURCES.
  for (int i = 0; i < 12; ++i) {
    Call call;
    BYTE out[4];
    SetLastError(0);
    EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_REFUSE, nullptr, 0, out, 4, nullptr, &call.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(call.ov.Irp, 0u);
  }
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, PoolsAreNamedAfterTheHandleValueAndGoWithIt) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_GE(HandleToUlong(h), 0x40000000u) << "a device-wide open id";
  const ULONGLONG tag = PoolTagOf(h);
  // The pool name joins the handle value and the tag. It is kept so that the same mapping can be
  // looked up again after the close.
  const std::u16string irps = PoolName(u"IRPS%08X", HandleToUlong(h), tag);
  HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, irps.c_str());
  EXPECT_NE(m, nullptr);
  // A mapping lives as long as somebody holds it open. Keeping this handle would make the lookup
  // after the close succeed and fail the test.
  if (m) CloseHandle(m);
  m = OpenFileMappingW(FILE_MAP_READ, FALSE, PoolName(u"BUFS%08X", HandleToUlong(h), tag).c_str());
  EXPECT_NE(m, nullptr);
  if (m) CloseHandle(m);
  WCHAR name[1024];
  // The same parts spelled in lower case, with the 64-bit tag written as two 32-bit halves, high
  // half first. Mapping names are case-sensitive, so the lookup must find nothing.
  wsprintfW(name, u"irps%08x-%08x%08x", HandleToUlong(h), DWORD(tag >> 32), DWORD(tag));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name), nullptr);

  // A request maps them in the service too; closing the handle lets both sides go.
  Call call;
  BYTE b = 0;
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_ECHO, &b, 1, &b, 1, call));
  EXPECT_TRUE(CEGetOverlappedResult(h, &call.ov, nullptr, FALSE));
  // Two mappings for one open: the records and the buffers.
  EXPECT_EQ(Stats().mappedPools, 2u);
  EXPECT_TRUE(CECloseHandle(h));
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, irps.c_str()), nullptr);
  EXPECT_FALSE(CECloseHandle(h));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
}

TEST_F(ShimCallsTest, ACloseTheDriverFailsStillLetsThePoolsGo) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const ULONGLONG tag = PoolTagOf(h);
  DWORD n = 0;
  // Sent with plain DeviceIoControl rather than through the shim. It prepares the driver to fail
  // the close that follows.
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_SHT_FAIL_CLOSE, nullptr, 0, nullptr, 0, &n, nullptr));
  SetLastError(0);
  EXPECT_FALSE(CECloseHandle(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
  // The device's handle is gone with the failed close: the handle's pools are gone too.
  for (const WCHAR* format : {u"IRPS%08X", u"BUFS%08X"}) {
    HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, PoolName(format, HandleToUlong(h), tag).c_str());
    EXPECT_EQ(m, nullptr) << "a pool of the closed handle is still held";
    if (m) CloseHandle(m);
  }
  SetLastError(0);
  // The first close passed on the driver's error, yet the shim forgot the handle anyway. Retrying
  // a failed close is therefore pointless and gets a different error.
  EXPECT_FALSE(CECloseHandle(h));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER) << "the handle is unknown to the shim";
}

TEST_F(ShimCallsTest, CloseDropsWhatTheServiceStillHoldsAndSetsNoEvent) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Call a, b, c;
  DWORD tag = 1, out[3];
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND, &tag, 4, &out[0], 4, a));
  ASSERT_TRUE(Accepted(h, IOCTL_SHT_PEND_STUBBORN, &tag, 4, &out[1], 4, b));
  char buffer[4];
  SetLastError(0);
  EXPECT_FALSE(CEReadFile(h, buffer, 4, nullptr, &c.ov));
  ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
  // Two kept device controls and one read with no data to give it.
  EXPECT_EQ(Stats().heldRecords, 3u);
  EXPECT_TRUE(CECloseHandle(h));
  ShtStats s = Stats();
  EXPECT_EQ(s.pended, 0u);
  EXPECT_EQ(s.heldRecords, 0u);
  // Only two cancel routines run for three held requests, yet all three records are dropped. Close
  // must not depend on every request having been cancelled by its routine.
  EXPECT_EQ(s.cancelRoutines, 2u) << "the open's close ran the cancel routines";
  for (Call* call : {&a, &b, &c}) EXPECT_FALSE(call->Signalled()) << "nothing reaches a closed open's caller";
  SetLastError(0);
  // A closed handle gets the shim's own error, the same one a second CECloseHandle gives.
  EXPECT_FALSE(CEDeviceIoControl(h, IOCTL_SHT_ECHO, nullptr, 0, nullptr, 0, nullptr, &a.ov));
  EXPECT_EQ(GetLastError(), SHIM_STATUS_INVALID_PARAMETER);
}

TEST_F(ShimCallsTest, ThreadsShareAHandle) {
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The threads only count failures and the test checks the total after the joins, because an
  // ASSERT inside the lambda would leave just the lambda.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Each thread has at most one request outstanding, so four of the eight records are enough and
  // no call should be refused for lack of one.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        Call call;
        BYTE in[64], out[64] = {};
        for (int k = 0; k < 64; ++k) in[k] = BYTE(t * 31 + i + k);
        SetLastError(0);
        // A TRUE return counts as a failure too, since an echo must report pending. GetLastError
        // is kept per thread, so the threads do not disturb each other's result.
        if (CEDeviceIoControl(h, IOCTL_SHT_ECHO, in, 64, out, 64, nullptr, &call.ov) ||
            GetLastError() != ERROR_IO_PENDING || !CEGetOverlappedResult(h, &call.ov, nullptr, TRUE)) {
          ++failures;
          continue;
        }
        for (int k = 0; k < 64; ++k)
          if (out[k] != BYTE(in[k] ^ 0x5A)) {
            // Stopping at the first wrong byte counts a bad answer once instead of up to 64 times.
            ++failures;
            break;
          }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(CECloseHandle(h));
}

TEST_F(ShimCallsTest, TheOpenGateCodeIsTheDevicesSetting) {
  // Reading the statistics opens the device itself, and that open is already in this number. The
  // second reading below adds exactly one more, so any other increase would mean the refused open
  // got through.
  const DWORD opensBefore = Stats().opens;
  ASSERT_TRUE(plat::SetDeviceSetting(SHIM_OPEN_GATE_SETTING, "{00000000-1111-2222-3333-444444444444}"));
  std::u16string old = plat::ToUtf16(SHIM_OPEN_GATE_DEFAULT);
  // Pads the old code with zeros to the full key size, as ShimGetOpenGateCode does, so that only
  // its text differs from the current one.
  old.resize(SHIM_OPEN_KEY_UNITS, u'\0');
  // The marker must survive: an open with the wrong code returns INVALID_HANDLE_VALUE but leaves
  // the last error alone, so callers cannot learn the reason from it.
  SetLastError(4321);
  EXPECT_EQ(CECreateFile(u"SHT1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr, old.c_str()),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 4321u);
  EXPECT_EQ(Stats().opens, opensBefore + 1) << "only the statistics' own open reached the device";
  // An open that succeeds under the changed setting shows that the refusal above came from the
  // code and not from a broken device.
  HANDLE h = OpenShim();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CECloseHandle(h));
}

}  // namespace
