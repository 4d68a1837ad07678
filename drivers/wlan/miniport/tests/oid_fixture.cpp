/*
 * Registers a protocol with the NDIS wrapper, binds it to the test adapter and turns asynchronous
 * OID requests into plain return values. start hands buffer_ and request_ to NdisRequest; when
 * that pends, finish waits for done_, which the requestDone upcall sets after storing the status.
 * Those members are shared by successive requests, so each object can have one request outstanding
 * at a time. Media-specific indications arrive through the status upcall and gather under mu_
 * until a test copies them.
 */
#include "oid_fixture.h"

#include "kvtest/wait.h"

namespace oidtest {
namespace {

// One upcall table for every instance: the binding context is the protocol.
VOID openDone(NDIS_HANDLE, NDIS_STATUS, NDIS_STATUS) {}
VOID closeDone(NDIS_HANDLE, NDIS_STATUS) {}
VOID sendDone(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS) {}
VOID transferDone(NDIS_HANDLE, PNDIS_PACKET, NDIS_STATUS, UINT) {}
VOID resetDone(NDIS_HANDLE, NDIS_STATUS) {}
VOID requestDone(NDIS_HANDLE context, PNDIS_REQUEST, NDIS_STATUS status) {
  static_cast<RequestProtocol*>(context)->requestDone(status);
}
NDIS_STATUS receive(NDIS_HANDLE, NDIS_HANDLE, PVOID, UINT, PVOID, UINT, UINT) { return NDIS_STATUS_NOT_ACCEPTED; }
VOID receiveDone(NDIS_HANDLE) {}
VOID status(NDIS_HANDLE context, NDIS_STATUS s, PVOID data, UINT size) {
  static_cast<RequestProtocol*>(context)->indication(s, data, size);
}
VOID statusDone(NDIS_HANDLE) {}

// bind receives no pointer to the protocol object, so the constructor passes it here. Protocols
// must therefore be constructed one after another, and a bind arriving at another time is refused.
RequestProtocol* g_binding = nullptr;  // the protocol being registered (its bind runs later)

VOID bind(PNDIS_STATUS result, NDIS_HANDLE, PNDIS_STRING name, PVOID, PVOID) {
  *result = NDIS_STATUS_NOT_ACCEPTED;
  RequestProtocol* p = g_binding;
  // Length counts bytes without the terminator, hence the 2 taken off the array size.
  if (p == nullptr || name->Length != sizeof frametest::kAdapter - 2 ||
      std::memcmp(name->Buffer, frametest::kAdapter, name->Length) != 0)
    return;
  NDIS_STATUS s, openError;
  UINT medium = 0;
  NDIS_MEDIUM media[] = {NdisMedium802_3};
  // p goes in as the binding context and comes back as the context argument of the later upcalls.
  // p->handle() must already be set, so registration has to store it before the bind runs.
  NdisOpenAdapter(&s, &openError, p->slot(), &medium, media, 1, p->handle(), p, name, 0, nullptr);
  // A null slot is how the constructor recognises a failed open.
  if (s != NDIS_STATUS_SUCCESS) *p->slot() = nullptr;
  *result = s;
}

VOID unbind(PNDIS_STATUS result, NDIS_HANDLE context, NDIS_HANDLE) {
  auto* p = static_cast<RequestProtocol*>(context);
  NDIS_HANDLE binding = *p->slot();
  *p->slot() = nullptr;
  NdisCloseAdapter(result, binding);
}

}  // namespace

std::vector<uint8_t> Le32(ULONG value) { return Le32s({value}); }

std::vector<uint8_t> Le32s(std::initializer_list<ULONG> values) {
  std::vector<uint8_t> out;
  // Least significant byte first: 0x12345678 becomes 78 56 34 12.
  for (ULONG v : values)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  return out;
}

ULONG ReadLe32(const std::vector<uint8_t>& data, size_t offset) {
  // A buffer too short for four bytes at offset yields a marker that makes a comparison fail
  // instead of reading past the end: six bytes allow offset 2 but not 3.
  if (data.size() < offset + 4) return 0xDEADBEEF;
  // Widening before the shift matters: a byte of 0x80 or more shifted by 24 would not fit a signed
  // int.
  return ULONG(data[offset]) | ULONG(data[offset + 1]) << 8 | ULONG(data[offset + 2]) << 16 |
         ULONG(data[offset + 3]) << 24;
}

RequestProtocol::RequestProtocol(const char16_t* name) : name_(name) {
  NDIS50_PROTOCOL_CHARACTERISTICS c{};
  c.MajorNdisVersion = 5;
  c.Name.Buffer = name_.data();
  // Lengths are in bytes: "WYSRV" gives 10, and 12 with its terminator.
  c.Name.Length = USHORT(name_.size() * 2);
  c.Name.MaximumLength = USHORT(name_.size() * 2 + 2);
  c.OpenAdapterCompleteHandler = openDone;
  c.CloseAdapterCompleteHandler = closeDone;
  c.SendCompleteHandler = sendDone;
  c.TransferDataCompleteHandler = transferDone;
  c.ResetCompleteHandler = resetDone;
  // Qualified because the member function of the same name would hide the upcall here.
  c.RequestCompleteHandler = oidtest::requestDone;
  c.ReceiveHandler = receive;
  c.ReceiveCompleteHandler = receiveDone;
  c.StatusHandler = oidtest::status;
  c.StatusCompleteHandler = statusDone;
  c.BindAdapterHandler = bind;
  c.UnbindAdapterHandler = unbind;
  NDIS_STATUS s;
  g_binding = this;
  NdisRegisterProtocol(&s, &protocol_, &c, sizeof c);
  EXPECT_EQ(s, NDIS_STATUS_SUCCESS);
  plat::ndis::WaitIdle();  // the bind has run
  g_binding = nullptr;
  EXPECT_NE(binding_, nullptr);
}

RequestProtocol::~RequestProtocol() {
  NDIS_STATUS s;
  if (protocol_) NdisDeregisterProtocol(&s, protocol_);
}

NDIS_STATUS RequestProtocol::start(bool set, NDIS_OID oid, std::vector<uint8_t> buffer) {
  buffer_ = std::move(buffer);
  // Cleared before NdisRequest, since the completion may run before that call returns and a later
  // reset would lose it.
  done_ = false;
  request_ = NDIS_REQUEST{};
  request_.RequestType = set ? NdisRequestSetInformation : NdisRequestQueryInformation;
  // Used for sets too: the query and set members of the union have the same layout.
  auto& d = request_.DATA.QUERY_INFORMATION;
  d.Oid = oid;
  d.InformationBuffer = buffer_.empty() ? nullptr : buffer_.data();
  d.InformationBufferLength = UINT(buffer_.size());
  NDIS_STATUS s;
  NdisRequest(&s, binding_, &request_);
  return s;
}

bool RequestProtocol::completed() { return done_.load(); }

Answer RequestProtocol::answerOf(NDIS_STATUS status, bool pended) {
  Answer a;
  a.status = status;
  a.done = request_.DATA.QUERY_INFORMATION.BytesWritten;  // BytesRead of a set: the same field
  a.needed = request_.DATA.QUERY_INFORMATION.BytesNeeded;
  a.pended = pended;
  // The whole buffer is returned, not cut to the bytes written; done tells how much of it is the
  // answer.
  a.data = buffer_;
  return a;
}

Answer RequestProtocol::finish() {
  // Meant for a request whose start returned pending; one that finished at once never sets done_.
  EXPECT_TRUE(kvtest::WaitUntilHoldingClock([&] { return done_.load(); }));
  return answerOf(status_, true);
}

Answer RequestProtocol::query(NDIS_OID oid, std::vector<uint8_t> buffer) {
  NDIS_STATUS s = start(false, oid, std::move(buffer));
  return s == NDIS_STATUS_PENDING ? finish() : answerOf(s, false);
}

Answer RequestProtocol::set(NDIS_OID oid, std::vector<uint8_t> buffer) {
  NDIS_STATUS s = start(true, oid, std::move(buffer));
  return s == NDIS_STATUS_PENDING ? finish() : answerOf(s, false);
}

void RequestProtocol::requestDone(NDIS_STATUS status) {
  // Stored before done_, whose atomic write publishes it; in the other order finish could read the
  // previous request's status.
  status_ = status;
  done_ = true;
}

void RequestProtocol::indication(NDIS_STATUS status, const void* data, UINT size) {
  if (status != NDIS_STATUS_MEDIA_SPECIFIC_INDICATION) return;
  std::lock_guard<std::mutex> lock(mu_);
  const auto* b = static_cast<const uint8_t*>(data);
  // Copied because the data belongs to the caller and is valid only during the upcall.
  indications_.emplace_back(b, b + size);
}

std::vector<std::vector<uint8_t>> RequestProtocol::indications() {
  std::lock_guard<std::mutex> lock(mu_);
  return indications_;
}

void OidTest::SetUp() {
  FrameTest::SetUp();
  // The adapter must exist first: each protocol's constructor expects to be bound by the time it
  // returns.
  ASSERT_EQ(add(), NDIS_STATUS_SUCCESS);
  service_ = std::make_unique<RequestProtocol>(u"WYSRV");
  other_ = std::make_unique<RequestProtocol>(u"OTHERPROTO");
}

void OidTest::TearDown() {
  service_.reset();
  other_.reset();
  FrameTest::TearDown();
}

}  // namespace oidtest
