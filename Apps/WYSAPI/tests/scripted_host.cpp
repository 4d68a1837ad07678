/*
 * Scripts the driver behind "WYS1:" with device control calls and reads back the requests it
 * recorded. The scripting calls share the handle that Start opens, so they work only between Start
 * and Stop, while Requests opens one of its own for each reading. The API and OID helpers build an
 * answer or a failure and pass it to Reply, which sends it behind a fixed header. RunPastWaits is
 * separate and moves the device clock for calls that wait.
 */
#include "scripted_host.h"

#include <cstring>

#include "kvtest/kvtest.h"
#include "kvtest/wait.h"
#include "kvtest/words.h"
#include "plat/byteorder.h"
#include "plat/device.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/time.h"
#include "wys/api_request.h"

namespace wysapitest {
namespace {

HANDLE OpenPlain() {
  // Shared for reading and writing, because plain_ stays open while Requests opens the device
  // again.
  return CreateFileW(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// The returned length is dropped; Requests needs it and therefore calls DeviceIoControl itself.
bool Plain(HANDLE h, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength) {
  DWORD got = 0;
  return DeviceIoControl(h, code, const_cast<void*>(in), inLength, out, outLength, &got, nullptr) != FALSE;
}

}  // namespace

bool ScriptedHost::Start(std::string* error) {
  kvtest::HostOptions options;
  options.entries = {{TAD_DRIVER_KEY, u"WysApiTestDrv.dll", u"WYS", 1, 10, {}}};
  if (!host_.Start(options, error)) return false;
  plain_ = OpenPlain();
  // The host is already running here and is ended by Stop, not by this return.
  if (plain_ == INVALID_HANDLE_VALUE) {
    *error = "WYS1: did not open:\n" + host_.Log();
    return false;
  }
  return true;
}

bool ScriptedHost::Stop() {
  if (plain_ != INVALID_HANDLE_VALUE) {
    CloseHandle(plain_);
    // Marks the handle as closed, so the destructor's Stop after an explicit one does not close it
    // twice.
    plain_ = INVALID_HANDLE_VALUE;
  }
  return host_.Stop();
}

bool ScriptedHost::Reply(DWORD code, DWORD selector, DWORD status, DWORD information, TadMode mode,
                         const std::vector<BYTE>& answer, DWORD delayMs) {
  TadReply head{code, selector, status, information, DWORD(mode), delayMs, DWORD(answer.size())};
  std::vector<BYTE> in(sizeof head + answer.size());
  std::memcpy(in.data(), &head, sizeof head);
  // An empty vector may give a null pointer, which memcpy must not be passed even for zero bytes.
  if (!answer.empty()) std::memcpy(in.data() + sizeof head, answer.data(), answer.size());
  return Plain(plain_, TAD_SET_REPLY, in.data(), DWORD(in.size()), nullptr, 0);
}

bool ScriptedHost::ApiReply(DWORD function, const std::vector<BYTE>& data, TadMode mode, DWORD delayMs) {
  // Words 0 and 8 stay zero. For 8 bytes of data the word at 12 and the information are both 32
  // and the word at 16 is 8. The resize below ends the answer right after the data, so it is
  // shorter than the information says.
  std::vector<BYTE> answer(WYS_API_REQUEST_OVERHEAD + data.size(), 0);
  PutWord(answer, 4, function);
  PutWord(answer, 12, DWORD(data.size() + WYS_API_REQUEST_OVERHEAD));
  PutWord(answer, 16, DWORD(data.size()));
  if (!data.empty()) std::memcpy(answer.data() + WYS_API_DATA_OFFSET, data.data(), data.size());
  answer.resize(WYS_API_DATA_OFFSET + data.size());
  return Reply(IOCTL_WYS_API_CALL, function, 0, DWORD(data.size() + WYS_API_REQUEST_OVERHEAD), mode, answer,
               delayMs);
}

bool ScriptedHost::ApiFailure(DWORD function, DWORD status, DWORD information, TadMode mode) {
  return Reply(IOCTL_WYS_API_CALL, function, status, information, mode);
}

bool ScriptedHost::OidReply(bool set, DWORD oid, const std::vector<BYTE>& data, DWORD reportedLength) {
  std::vector<BYTE> answer(WYS_OID_REQUEST_HEADER + data.size(), 0);
  PutWord(answer, 4, oid);
  // Independent of data.size(), so a test can report a length that differs from the bytes sent;
  // the information passed to Reply is the real size.
  PutWord(answer, 8, reportedLength);
  if (!data.empty()) std::memcpy(answer.data() + WYS_OID_REQUEST_HEADER, data.data(), data.size());
  return Reply(set ? IOCTL_WYS_SET_OID : IOCTL_WYS_QUERY_OID, oid, 0, DWORD(answer.size()), TAD_MODE_NOW, answer);
}

bool ScriptedHost::OidFailure(bool set, DWORD oid, DWORD status) {
  return Reply(set ? IOCTL_WYS_SET_OID : IOCTL_WYS_QUERY_OID, oid, status, 0, TAD_MODE_NOW);
}

bool ScriptedHost::Reset() { return Plain(plain_, TAD_RESET, nullptr, 0, nullptr, 0); }

// A failed call is not reported: the counters then stay zero.
TadStats ScriptedHost::Stats() {
  TadStats s{};
  Plain(plain_, TAD_STATS, nullptr, 0, &s, sizeof s);
  return s;
}

DWORD ScriptedHost::Release(DWORD status) {
  DWORD n = 0;
  Plain(plain_, TAD_RELEASE, &status, sizeof status, &n, sizeof n);
  return n;
}

DWORD Recorded::Word(size_t offset) const {
  return kvtest::WordAt(input, offset);
}

std::vector<BYTE> Recorded::Data() const {
  if (input.size() <= WYS_API_DATA_OFFSET) return {};
  // The request's own length word is limited to what was recorded: a word of 50 with 10 bytes
  // present gives 10.
  size_t n = std::min<size_t>(DataLength(), input.size() - WYS_API_DATA_OFFSET);
  return std::vector<BYTE>(input.begin() + WYS_API_DATA_OFFSET, input.begin() + long(WYS_API_DATA_OFFSET + n));
}

std::vector<Recorded> Requests() {
  std::vector<Recorded> out;
  HANDLE h = OpenPlain();
  // A failed open or read gives the same empty list as no requests.
  if (h == INVALID_HANDLE_VALUE) return out;
  std::vector<BYTE> buffer(1 << 20);
  DWORD got = 0;
  BOOL ok = DeviceIoControl(h, TAD_REQUESTS, nullptr, 0, buffer.data(), DWORD(buffer.size()), &got, nullptr);
  CloseHandle(h);
  if (!ok || got < 4) return out;
  DWORD count = 0;
  std::memcpy(&count, buffer.data(), 4);
  size_t at = 4;
  // Each record is a header followed directly by its input bytes, so the next may start unaligned
  // and is copied out with memcpy. The loop ends at count or when no whole header is left.
  for (DWORD i = 0; i < count && at + sizeof(TadRequest) <= got; ++i) {
    TadRequest head;
    std::memcpy(&head, buffer.data() + at, sizeof head);
    at += sizeof head;
    Recorded r;
    r.code = head.code;
    r.inputLength = head.inputLength;
    r.outputLength = head.outputLength;
    r.processId = head.processId;
    r.openId = head.openId;
    // A name that fills all 32 characters has no terminator, hence the bound.
    for (size_t k = 0; k < 32 && head.eventName[k]; ++k) r.eventName.push_back(head.eventName[k]);
    // Input cut off by the end of the buffer is kept in part; inputLength still holds the full
    // length.
    size_t n = std::min<size_t>(head.inputLength, got - at);
    r.input.assign(buffer.begin() + long(at), buffer.begin() + long(at + n));
    at += n;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Recorded> ApiRequests(DWORD function) {
  std::vector<Recorded> out;
  for (auto& r : Requests())
    if (r.code == IOCTL_WYS_API_CALL && r.Function() == function) out.push_back(r);
  return out;
}

void PutWord(std::vector<BYTE>& bytes, size_t offset, DWORD value) {
  // Grows the vector only as far as the word needs: 10 bytes and offset 8 give 12, with the gap
  // zeroed.
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, 0);
  plat::StoreLe32(bytes.data() + offset, value);
}

std::vector<BYTE> Bytes(size_t size, BYTE fill) { return std::vector<BYTE>(size, fill); }

DWORD RunPastWaits(const std::function<DWORD()>& call) {
  // Held in a local so that the clock is set back only after the call has returned.
  DWORD result = kvtest::RunAdvancing(call);
  plat::clock::SetVirtual(false);
  return result;
}

}  // namespace wysapitest
