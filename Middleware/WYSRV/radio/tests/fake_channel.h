// A recorded OID channel for the radio tests: it keeps every query and set in order and
// answers queries from a table (or a queue of answers per OID), the way a driver does:
// an answer longer than the caller's buffer fails with NDIS_STATUS_BUFFER_TOO_SHORT and
// the bytes needed. An answer may also claim a byte count of its own (a forged count).
#pragma once

#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plat/ndis_status.h"
#include "wys/oid_channel.h"

namespace radiotest {

using Bytes = std::vector<BYTE>;

Bytes Word(DWORD v);
Bytes Words(std::initializer_list<DWORD> words);
Bytes Text(const std::string& s);
DWORD WordAt(const BYTE* p, size_t offset = 0);

struct OidCall {
  bool set = false;
  DWORD oid = 0;
  DWORD length = 0;  // the length the caller passed
  Bytes data;        // a set's data, or what a query's buffer held when it was sent
  bool hadBuffer = false;
};

struct OidAnswer {
  DWORD status = 0;
  Bytes data;                  // written into the caller's buffer (as much as fits)
  std::optional<DWORD> done;   // the byte count reported; default: data.size()
};

class FakeChannel : public wys::OidChannel {
 public:
  // The answer of every query of `oid` (until replaced).
  void Answer(DWORD oid, OidAnswer answer) { answers_[oid] = std::move(answer); }
  // One-time answers, used in order before the lasting one.
  void Queue(DWORD oid, OidAnswer answer) { queued_[oid].push_back(std::move(answer)); }
  // The status every set of `oid` answers (default 0).
  void SetStatus(DWORD oid, DWORD status) { setStatus_[oid] = status; }

  DWORD Query(DWORD oid, void* buffer, DWORD length, DWORD* done) override;
  DWORD Set(DWORD oid, const void* buffer, DWORD length, DWORD* done) override;

  // The calls so far, and the OIDs of them.
  std::vector<OidCall> calls;
  std::vector<DWORD> Oids() const;
  // The sets of one OID, in order.
  std::vector<OidCall> SetsOf(DWORD oid) const;

 private:
  std::map<DWORD, OidAnswer> answers_;
  std::map<DWORD, std::deque<OidAnswer>> queued_;
  std::map<DWORD, DWORD> setStatus_;
};

}  // namespace radiotest
