/*
 * Brings the driver up on a simulated radio card for each test and takes it down again, checking
 * that nothing is left behind. Setup loads the driver and registers a protocol that records status
 * indications; a test then adds an adapter and sends it requests or resets. Operations that pend
 * are finished by callbacks that set a flag, and the caller waits on that flag.
 */
#include "frame_fixture.h"

#include <algorithm>
#include <thread>

#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/time.h"

namespace frametest {

StatusProtocol::StatusProtocol() { EXPECT_EQ(registerAs(u"FRAMETEST"), NDIS_STATUS_SUCCESS); }

StatusProtocol::~StatusProtocol() { deregister(); }

void StatusProtocol::onRequestComplete(PNDIS_REQUEST, NDIS_STATUS) { ++requestsCompleted_; }

// Returns a copy made under the lock, so a test can walk it while onStatus() appends more.
std::vector<NDIS_STATUS> StatusProtocol::statuses() {
  std::lock_guard<std::mutex> lock(mu_);
  return statuses_;
}

size_t StatusProtocol::count(NDIS_STATUS s) {
  std::lock_guard<std::mutex> lock(mu_);
  return size_t(std::count(statuses_.begin(), statuses_.end(), s));
}

void StatusProtocol::onStatus(NDIS_STATUS s, const void*, UINT) {
  std::lock_guard<std::mutex> lock(mu_);
  statuses_.push_back(s);
}

// The status is stored before the flag, because reset() reads it as soon as it sees the flag set.
void StatusProtocol::onResetComplete(NDIS_STATUS s) {
  resetStatus_ = s;
  resetDone_ = true;
}

NDIS_STATUS StatusProtocol::reset() {
  // Cleared before the call: the completion may run before NdisReset returns, and clearing
  // afterwards would erase it and leave the wait to time out.
  resetDone_ = false;
  NDIS_STATUS s;
  NdisReset(&s, binding());
  if (s != NDIS_STATUS_PENDING) return s;
  if (!kvtest::WaitUntil([&] { return resetDone_.load(); }, 20000)) return NDIS_STATUS_PENDING;
  return resetStatus_;
}

void FrameTest::SetUp() {
  device_ = std::make_unique<kvtest::TempDevice>();
  kvtest::UseClock(kvtest::ClockMode::Virtual);
  plat::ndis::ClearDiagnostics();
  plat::ndis::ClearErrorLog();
  card_ = std::make_shared<plat::card::RadioCard>();
  ASSERT_EQ(plat::ndis::LoadMiniportDriver(kDriver, DriverEntry), NDIS_STATUS_SUCCESS);
  protocol_ = std::make_unique<StatusProtocol>();
  plat::ndis::WaitIdle();  // its registration's bind job has run: it binds each adapter once
}

void FrameTest::TearDown() {
  plat::ndis::Shutdown();
  protocol_.reset();
  DriverDllEntry(DLL_PROCESS_DETACH);  // the next test registers afresh
  CardSetReconfigure(nullptr);
  plat::ndis::RefuseMiniportVersion(0, 0);
  // Must come before ClearDiagnostics(), which would wipe the messages this check reports.
  expectNothingLeft();
  plat::ndis::SetAllocationFault({});
  plat::ndis::ClearDiagnostics();
  card_.reset();
  device_.reset();
}

NDIS_STATUS FrameTest::add(std::shared_ptr<plat::card::RadioCard> card, const std::u16string& name,
                           std::vector<NDIS_MEDIUM> media) {
  plat::ndis::AdapterOptions options;
  options.bindTcpip = false;
  options.media = std::move(media);
  NDIS_STATUS s = plat::ndis::AddAdapter(name, kDriver, card ? card : card_, options);
  plat::ndis::WaitIdle();
  return s;
}

// For an add that waits on the virtual clock: add() blocks on a second thread while this one moves
// the clock on by 100 each pass, so a wait of 1000 ends after about ten passes.
NDIS_STATUS FrameTest::addAdvancing(std::shared_ptr<plat::card::RadioCard> card) {
  std::atomic<bool> done{false};
  NDIS_STATUS status = 0;
  std::thread t([&] {
    status = add(card);
    done = true;
  });
  while (!done) {
    plat::ndis::AdvanceClock(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.join();
  return status;
}

void FrameTest::setParm(const std::u16string& name, DWORD value) { ASSERT_TRUE(kvtest::SetDword(kParms, name, value)); }

void FrameTest::setParmText(const std::u16string& name, const std::u16string& value) {
  ASSERT_TRUE(kvtest::SetText(kParms, name, value));
}

// Returns the immediate status if the request doesn't pend, leaving data untouched;
// NDIS_STATUS_PENDING means the wait timed out.
NDIS_STATUS FrameTest::request(uint8_t operation, uint32_t oid, std::vector<uint8_t>* data, uint16_t length) {
  struct Result {
    std::atomic<bool> done{false};
    NDIS_STATUS status = 0;
    std::vector<uint8_t> reply;
  } result;
  auto completion = [](void* context, NDIS_STATUS s, const OidReply* reply, ULONG) {
    auto* r = static_cast<Result*>(context);
    r->status = s;
    if (reply && reply->Data) r->reply.assign(reply->Data, reply->Data + reply->Length);
    r->done = true;
  };
  CardContext* c = card();
  if (c == nullptr) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  NDIS_STATUS s = CardRequestOid(&c->Requests, operation, oid, data && !data->empty() ? data->data() : nullptr, length,
                                 completion, &result);
  if (s != NDIS_STATUS_PENDING) return s;
  if (!kvtest::WaitUntilHoldingClock([&] { return result.done.load(); }, 20000)) return NDIS_STATUS_PENDING;
  // Once completed, data is overwritten whatever the status, and becomes empty if no reply came.
  if (data) *data = result.reply;
  return result.status;
}

void FrameTest::expectNothingLeft() {
  EXPECT_EQ(DriverAdapterCount(), 0u);
  std::string lines;
  // Joined into one string so that a failure prints every diagnostic.
  for (const auto& d : plat::ndis::Diagnostics()) lines += d + "\n";
  EXPECT_TRUE(lines.empty()) << lines;
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
}

}  // namespace frametest
