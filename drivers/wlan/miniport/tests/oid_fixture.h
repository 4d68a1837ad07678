// The radio driver's adapter with protocols that make OID requests through the NDIS wrapper:
// the core service's binding ("WYSRV") and another protocol's, each waiting for a pended
// request's completion while the device clock stands still.
#pragma once

#include <cstdint>
#include <vector>

#include "frame_fixture.h"

namespace oidtest {

struct Answer {
  NDIS_STATUS status = 0;
  ULONG done = 0;  // BytesWritten or BytesRead
  ULONG needed = 0;
  bool pended = false;        // completed through the request-complete handler
  std::vector<uint8_t> data;  // the buffer after the request
};

// A protocol of a given name bound to the radio's adapter.
class RequestProtocol {
 public:
  explicit RequestProtocol(const char16_t* name);
  ~RequestProtocol();
  // Starts a request; its answer once complete (after the completion when it pended).
  Answer query(NDIS_OID oid, std::vector<uint8_t> buffer);
  Answer set(NDIS_OID oid, std::vector<uint8_t> buffer);
  // Starts a request without waiting: NDIS_STATUS_PENDING or the final status.
  NDIS_STATUS start(bool set, NDIS_OID oid, std::vector<uint8_t> buffer);
  bool completed();
  Answer finish();  // waits for the started request
  // Media-specific indications seen, with their data.
  std::vector<std::vector<uint8_t>> indications();

  // Upcalls.
  void requestDone(NDIS_STATUS status);
  void indication(NDIS_STATUS status, const void* data, UINT size);
  NDIS_HANDLE* slot() { return &binding_; }
  NDIS_HANDLE handle() const { return protocol_; }

 private:
  Answer answerOf(NDIS_STATUS status, bool pended);
  std::u16string name_;
  NDIS_HANDLE protocol_ = nullptr;
  NDIS_HANDLE binding_ = nullptr;
  NDIS_REQUEST request_{};
  std::vector<uint8_t> buffer_;
  std::atomic<bool> done_{false};
  NDIS_STATUS status_ = 0;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> indications_;
};

class OidTest : public frametest::FrameTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  RadioAdapter* radio() { return adapter(); }

  std::unique_ptr<RequestProtocol> service_;  // "WYSRV"
  std::unique_ptr<RequestProtocol> other_;    // any other protocol
};

std::vector<uint8_t> Le32(ULONG value);
std::vector<uint8_t> Le32s(std::initializer_list<ULONG> values);
ULONG ReadLe32(const std::vector<uint8_t>& data, size_t offset = 0);

}  // namespace oidtest
