// A request state over a fake transport port, with a recorder of completions and traps, and
// a fake radio's messages built from the requests it answers.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "plat/gcc_false_positive.h"
#include "plat/ndis_host.h"
#include "talvex/card_request.h"

namespace reqtest {

using Bytes = std::vector<uint8_t>;

// The transport as the layer sees it: buffers from the heap, a ring that has room or not,
// and what was submitted or queued for room. onSubmit plays a radio that answers at once.
class FakePort {
 public:
  MgmtPort port() { return MgmtPort{this, &Allocate, &Release, &HasRoom, &Submit, &QueueForRoom}; }

  bool room = true;
  bool refuseBuffers = false;
  std::vector<Bytes> submitted;
  std::vector<Bytes> queued;
  std::function<void(const Bytes&)> onSubmit;
  size_t buffersOut() const { return buffers_.size(); }

 private:
  static uint8_t* Allocate(void* context, ULONG bytes, void** buffer) {
    auto* self = static_cast<FakePort*>(context);
    if (self->refuseBuffers) return nullptr;
    auto b = std::make_unique<Bytes>(bytes, 0xEE);  // not zeroed: the message must be written whole
    uint8_t* data = b->data();
    *buffer = b.get();
    self->buffers_[b.get()] = std::move(b);
    return data;
  }
  static void Release(void* context, void* buffer) { static_cast<FakePort*>(context)->buffers_.erase(buffer); }
  static bool HasRoom(void* context) { return static_cast<FakePort*>(context)->room; }
  static Bytes Take(FakePort* self, void* buffer, ULONG bytes) {
    auto it = self->buffers_.find(buffer);
    EXPECT_NE(it, self->buffers_.end());
    if (it == self->buffers_.end()) return {};
    EXPECT_EQ(it->second->size(), bytes);
    Bytes m = std::move(*it->second);
    self->buffers_.erase(it);
    return m;
  }
  static void Submit(void* context, void* buffer, ULONG bytes) {
    auto* self = static_cast<FakePort*>(context);
    Bytes m = Take(self, buffer, bytes);
    self->submitted.push_back(m);
    if (self->onSubmit) self->onSubmit(m);
  }
  static void QueueForRoom(void* context, void* buffer, ULONG bytes) {
    auto* self = static_cast<FakePort*>(context);
    self->queued.push_back(Take(self, buffer, bytes));
  }

  std::map<void*, std::unique_ptr<Bytes>> buffers_;
};

inline uint32_t Be32(const Bytes& m, size_t at) {
  return uint32_t(m[at]) << 24 | uint32_t(m[at + 1]) << 16 | uint32_t(m[at + 2]) << 8 | m[at + 3];
}
inline uint16_t TagOf(const Bytes& m) { return uint16_t(m[6] | m[7] << 8); }
inline uint32_t OidOf(const Bytes& m) { return Be32(m, 2); }

// A message as the radio writes it: version 1, the operation, the OID, the tag, the length
// (stated, or the data's size) and the data.
inline Bytes Message(uint8_t op, uint32_t oid, uint16_t tag, const Bytes& data, long statedLength = -1) {
  const uint32_t length = statedLength < 0 ? uint32_t(data.size()) : uint32_t(statedLength);
  Bytes m = {MGMT_VERSION,          op,
             uint8_t(oid >> 24),    uint8_t(oid >> 16),
             uint8_t(oid >> 8),     uint8_t(oid),
             uint8_t(tag),          uint8_t(tag >> 8),
             uint8_t(length >> 24), uint8_t(length >> 16),
             uint8_t(length >> 8),  uint8_t(length)};
  KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: vector growth
  m.insert(m.end(), data.begin(), data.end());
  KV_GCC_FALSE_POSITIVE_END
  return m;
}
// The radio's answer to a request: its operation, OID and tag with the given data.
inline Bytes Answer(const Bytes& request, const Bytes& data) {
  return Message(request[1], OidOf(request), TagOf(request), data);
}
inline Bytes ErrorAnswer(const Bytes& request) {
  return Message(MGMT_OP_ERROR, OidOf(request), TagOf(request), Bytes(request.begin() + 12, request.end()));
}
inline Bytes Trap(uint32_t oid, const Bytes& data) { return Message(MGMT_OP_TRAP, oid, 0, data); }

// What a completion or the trap handler got.
struct Outcome {
  int id = 0;
  NDIS_STATUS status = 0;
  bool replied = false;
  ULONG size = 0;
  uint16_t trap = 0;
  uint32_t oid = 0;
  uint16_t length = 0;
  Bytes data;  // copied during the call
  ULONG kind = 0;
};

class RequestTest : public ::testing::Test {
 protected:
  static constexpr ULONG kDescSize = 1464;

  void SetUp() override {
    plat::ndis::ClearDiagnostics();
    init(12);
  }
  void TearDown() override {
    release();
    plat::ndis::SetAllocationFault({});
    EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagOidTracker), 0u);
    EXPECT_EQ(plat::ndis::TaggedMemoryInUse(kTagSequence), 0u);
    EXPECT_EQ(port_.buffersOut(), 0u);
    EXPECT_TRUE(plat::ndis::Diagnostics().empty());  // no foreign or double free, no lock left held
  }
  void init(ULONG numAsyncDesc) {
    CardRequestConfig config{this, port_.port(), &OnTrap, this, &refusal_, kDescSize, numAsyncDesc};
    ASSERT_EQ(CardRequestInit(&state_, config), NDIS_STATUS_SUCCESS);
  }
  void release() { CardRequestRelease(&state_); }

  // A request whose completion is recorded under id.
  NDIS_STATUS request(int id, uint8_t op, uint32_t oid, const void* data, uint16_t length) {
    contexts_.push_back({this, id});
    return CardRequestOid(&state_, op, oid, data, length, &OnDone, &contexts_.back());
  }
  NDIS_STATUS get(int id, uint32_t oid, uint16_t length) { return request(id, kCardGet, oid, nullptr, length); }
  void reply(const Bytes& m) { CardRequestReply(&state_, m.data(), m.size()); }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) CardRequestTick(&state_);
  }
  std::vector<int> doneIds() const {
    std::vector<int> ids;
    for (auto& d : done_) ids.push_back(d.id);
    return ids;
  }

  struct Context {
    RequestTest* self;
    int id;
  };
  static Outcome Capture(NDIS_STATUS status, const OidReply* r, ULONG size) {
    Outcome o;
    o.status = status;
    o.size = size;
    if (r) {
      o.replied = true;
      o.trap = r->Trap;
      o.oid = r->Oid;
      o.length = r->Length;
      if (r->Data) o.data.assign(r->Data, r->Data + r->Length);
    }
    return o;
  }
  static void OnDone(void* context, NDIS_STATUS status, const OidReply* r, ULONG size) {
    auto* c = static_cast<Context*>(context);
    Outcome o = Capture(status, r, size);
    o.id = c->id;
    c->self->done_.push_back(o);
    if (c->self->onDone) c->self->onDone(o);
  }
  static void OnTrap(void* context, const OidReply* r, ULONG kind) {
    Outcome o = Capture(NDIS_STATUS_SUCCESS, r, 0);
    o.kind = kind;
    static_cast<RequestTest*>(context)->traps_.push_back(o);
  }

  ULONG refusal_ = 0;
  FakePort port_;
  CardRequestState state_{};
  std::deque<Context> contexts_;
  std::vector<Outcome> done_;
  std::vector<Outcome> traps_;
  std::function<void(const Outcome&)> onDone;
};

}  // namespace reqtest
