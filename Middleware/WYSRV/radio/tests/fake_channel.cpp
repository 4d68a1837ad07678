// The recorded OID channel of the radio tests.
#include "fake_channel.h"

#include <algorithm>

#include "plat/byteorder.h"

namespace radiotest {

// Low byte first: 11 becomes 0B 00 00 00.
Bytes Word(DWORD v) {
  Bytes b(4);
  plat::StoreLe32(b.data(), v);
  return b;
}

Bytes Words(std::initializer_list<DWORD> words) {
  Bytes b;
  for (DWORD w : words) {
    Bytes one = Word(w);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// Copies the characters without a terminating zero.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

DWORD WordAt(const BYTE* p, size_t offset) { return plat::LoadLe32(p + offset); }

// Records the call before looking for an answer, so a query that ends as not supported is in the
// log too.
DWORD FakeChannel::Query(DWORD oid, void* buffer, DWORD length, DWORD* done) {
  OidCall call{false, oid, length, {}, buffer != nullptr};
  // Taken before the answer overwrites the buffer, to keep what the caller sent in it.
  if (buffer) call.data.assign(static_cast<const BYTE*>(buffer), static_cast<const BYTE*>(buffer) + length);
  calls.push_back(std::move(call));
  if (done) *done = 0;
  OidAnswer answer;
  // A queued answer is used up first. Once the queue is empty, the lasting answer serves every
  // further query.
  auto q = queued_.find(oid);
  if (q != queued_.end() && !q->second.empty()) {
    answer = q->second.front();
    q->second.pop_front();
  } else {
    auto a = answers_.find(oid);
    if (a == answers_.end()) return NDIS_STATUS_NOT_SUPPORTED;
    answer = a->second;
  }
  // Applies only to a success without a count of its own. Other answers go on below, where a
  // forged count is reported as it stands.
  if (answer.status == 0 && !answer.done && answer.data.size() > length) {
    if (done) *done = DWORD(answer.data.size());
    return NDIS_STATUS_BUFFER_TOO_SHORT;
  }
  // Copies no more than the buffer holds, even when the reported count is larger: 5000 may be
  // claimed while 1536 bytes are written.
  const size_t n = std::min<size_t>(answer.data.size(), length);
  if (buffer && n) std::memcpy(buffer, answer.data.data(), n);
  if (done) *done = answer.done.value_or(DWORD(answer.data.size()));
  return answer.status;
}

DWORD FakeChannel::Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) {
  OidCall call{true, oid, length, {}, buffer != nullptr};
  if (buffer) call.data.assign(static_cast<const BYTE*>(buffer), static_cast<const BYTE*>(buffer) + length);
  calls.push_back(std::move(call));
  auto s = setStatus_.find(oid);
  // A set without a configured status succeeds and reports its full length; a failed one reports
  // 0.
  const DWORD status = s == setStatus_.end() ? 0 : s->second;
  if (done) *done = status == 0 ? length : 0;
  return status;
}

std::vector<DWORD> FakeChannel::Oids() const {
  std::vector<DWORD> oids;
  for (const OidCall& c : calls) oids.push_back(c.oid);
  return oids;
}

// Returns copies, so later calls do not change the result.
std::vector<OidCall> FakeChannel::SetsOf(DWORD oid) const {
  std::vector<OidCall> sets;
  for (const OidCall& c : calls)
    if (c.set && c.oid == oid) sets.push_back(c);
  return sets;
}

}  // namespace radiotest
