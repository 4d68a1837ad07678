#include "frame_fixture.h"

#include <algorithm>
#include <thread>

#include "kvtest/registry.h"
#include "kvtest/wait.h"
#include "plat/time.h"

namespace frametest {
namespace {

StatusProtocol* g_protocol = nullptr;
NDIS_HANDLE g_protocolHandle = nullptr;

VOID openDone(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID closeDone(NDIS_HANDLE, NDIS_STATUS) {}
VOID sendDone(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS) {}
VOID transferDone(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID resetDone(NDIS_HANDLE, NDIS_STATUS status) { g_protocol->resetDone(status); }
VOID requestDone(NDIS_HANDLE, PNDIS_REQUEST, NDIS_STATUS) { g_protocol->requestDone(); }
NDIS_STATUS receive(NDIS_HANDLE, NDIS_HANDLE, PVOID, UINT, PVOID, UINT, UINT) { return NDIS_STATUS_NOT_ACCEPTED; }
VOID receiveDone(NDIS_HANDLE) {}
VOID status(NDIS_HANDLE, NDIS_STATUS s, PVOID, UINT) { g_protocol->status(s); }
VOID statusDone(NDIS_HANDLE) {}

VOID bind(PNDIS_STATUS result, NDIS_HANDLE, PNDIS_STRING name, PVOID, PVOID) {
  NDIS_STATUS s, openError;
  UINT medium = 0;
  NDIS_MEDIUM media[] = {NdisMedium802_3};
  NDIS_HANDLE* slot = g_protocol->newBinding();
  NdisOpenAdapter(&s, &openError, slot, &medium, media, 1, g_protocolHandle, slot, name, 0, nullptr);
  if (s != NDIS_STATUS_SUCCESS) *slot = nullptr;
  *result = s;
}

VOID unbind(PNDIS_STATUS result, NDIS_HANDLE context, NDIS_HANDLE) {
  auto* slot = static_cast<NDIS_HANDLE*>(context);
  NDIS_HANDLE binding = *slot;
  *slot = nullptr;
  NdisCloseAdapter(result, binding);
}

}  // namespace

StatusProtocol::StatusProtocol() {
  g_protocol = this;
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  static char16_t name[] = u"FRAMETEST";
  c.Name.Buffer = name;
  c.Name.Length = sizeof name - 2;
  c.Name.MaximumLength = sizeof name;
  c.OpenAdapterCompleteHandler = openDone;
  c.CloseAdapterCompleteHandler = closeDone;
  c.SendCompleteHandler = sendDone;
  c.TransferDataCompleteHandler = transferDone;
  c.ResetCompleteHandler = frametest::resetDone;
  c.RequestCompleteHandler = frametest::requestDone;
  c.ReceiveHandler = receive;
  c.ReceiveCompleteHandler = receiveDone;
  c.StatusHandler = frametest::status;
  c.StatusCompleteHandler = statusDone;
  c.BindAdapterHandler = bind;
  c.UnbindAdapterHandler = unbind;
  NDIS_STATUS s;
  NdisRegisterProtocol(&s, &protocol_, &c, sizeof c);
  g_protocolHandle = protocol_;
  EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
}

StatusProtocol::~StatusProtocol() {
  NDIS_STATUS s;
  if (protocol_) NdisDeregisterProtocol(&s, protocol_);
  g_protocol = nullptr;
  g_protocolHandle = nullptr;
}

std::vector<NDIS_STATUS> StatusProtocol::statuses() {
  std::lock_guard<std::mutex> lock(mu_);
  return statuses_;
}

size_t StatusProtocol::count(NDIS_STATUS s) {
  std::lock_guard<std::mutex> lock(mu_);
  return size_t(std::count(statuses_.begin(), statuses_.end(), s));
}

NDIS_HANDLE StatusProtocol::binding() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& b : bindings_)
    if (*b) return *b;
  return nullptr;
}

NDIS_HANDLE* StatusProtocol::newBinding() {
  std::lock_guard<std::mutex> lock(mu_);
  bindings_.push_back(std::make_unique<NDIS_HANDLE>(nullptr));
  return bindings_.back().get();
}

void StatusProtocol::status(NDIS_STATUS s) {
  std::lock_guard<std::mutex> lock(mu_);
  statuses_.push_back(s);
}

void StatusProtocol::resetDone(NDIS_STATUS s) {
  resetStatus_ = s;
  resetDone_ = true;
}

NDIS_STATUS StatusProtocol::reset() {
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
  if (data) *data = result.reply;
  return result.status;
}

void FrameTest::expectNothingLeft() {
  EXPECT_EQ(DriverAdapterCount(), 0u);
  std::string lines;
  for (const auto& d : plat::ndis::Diagnostics()) lines += d + "\n";
  EXPECT_TRUE(lines.empty()) << lines;
  EXPECT_EQ(plat::ndis::TaggedMemoryInUse(), 0u);
  EXPECT_EQ(plat::ndis::SharedMemoryInUse(), 0u);
}

}  // namespace frametest
