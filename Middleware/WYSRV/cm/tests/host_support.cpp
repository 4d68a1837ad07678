/*
 * Drives the service under test from the test's process. Plain functions send API requests through
 * a handle and read back the sets the radio recorded; the fixture's methods build on them to store
 * profiles, change options and rebind the radio. SetUp starts the host and opens the handle the
 * other fixture calls share, and TearDown closes it before stopping the host.
 */
#include "host_support.h"

#include <cstdio>
#include <cstring>

#include "devshim/devshim.h"
#include "kvtest/wait.h"
#include "kvtest/words.h"
#include "plat/byteorder.h"
#include "wys/api_request.h"
#include "wys/options.h"
#include "wys/service_codes.h"

namespace cmhost {

ApiResult Api(HANDLE h, DWORD function, const Bytes& data, DWORD outputLength) {
  Bytes in = kvtest::Words({0, function, 0, 0, DWORD(data.size())}, data);
  // Zero-fills whatever the five header words and the data leave of the request's full size.
  in.resize(data.size() + WYS_API_REQUEST_OVERHEAD, 0);
  ApiResult r;
  r.answer.assign(outputLength, 0);
  auto o = wystest::Control(h, IOCTL_WYS_API_CALL, in.data(), DWORD(in.size()), r.answer.data(), outputLength);
  r.status = o.ok ? 0 : o.error;
  return r;
}

// The answer is a little-endian count, then per set an OID, a length and that many bytes. With 4
// data bytes in the first set, its OID is at 4, its length at 8, its data at 12 and the next set
// at 16. A failed request gives an empty list, so CountSets then returns 0.
std::vector<std::pair<DWORD, Bytes>> RadioSets() {
  Bytes out(65536);
  std::vector<std::pair<DWORD, Bytes>> sets;
  if (!wystest::Radio(TRD_SETS_WITH_DATA, nullptr, 0, out.data(), DWORD(out.size()))) return sets;
  const DWORD n = plat::LoadLe32(out.data());
  size_t at = 4;
  for (DWORD i = 0; i < n && at + 8 <= out.size(); ++i) {
    const DWORD oid = plat::LoadLe32(out.data() + at);
    const DWORD length = plat::LoadLe32(out.data() + at + 4);
    at += 8;
    if (at + length > out.size()) break;
    sets.emplace_back(oid, Bytes(out.begin() + at, out.begin() + at + length));
    at += length;
  }
  return sets;
}

void ClearRadioLog() { EXPECT_TRUE(wystest::Radio(TRD_CLEAR_LOG)); }

size_t CountSets(DWORD oid) {
  size_t n = 0;
  for (const auto& s : RadioSets()) n += s.first == oid;
  return n;
}

void ServiceHost::SetUp() {
  std::string error;
  ASSERT_TRUE(host_.Start({}, &error)) << error;
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND));
  h_ = wystest::OpenService();
  ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  // Polls because the bind message alone does not show that API calls are answered yet.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return Api(h_, WYS_API_GET_OPTIONS, {}, 300).status == 0; }));
}

void ServiceHost::TearDown() {
  // TearDown also runs after a SetUp that stopped early, when no handle may be open.
  if (h_ != INVALID_HANDLE_VALUE) CECloseHandle(h_);
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s\n", host_.HostLog().c_str());
  EXPECT_TRUE(host_.Stop()) << host_.HostLog();
}

WYS_Profile ServiceHost::AddProfile(const WYS_Profile& profile) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&profile);
  EXPECT_EQ(Api(h_, WYS_API_SET_PROFILE, Bytes(p, p + sizeof(profile))).status, 0u);
  return profile;
}

// Reads the options, lets the callback edit them and writes the whole structure back, so untouched
// fields keep their values.
void ServiceHost::SetOptions(void (*change)(WYS_Options&)) {
  ApiResult got = Api(h_, WYS_API_GET_OPTIONS, {}, DWORD(WYS_API_REQUEST_OVERHEAD + sizeof(WYS_Options)));
  ASSERT_EQ(got.status, 0u);
  WYS_Options options;
  std::memcpy(&options, got.answer.data() + WYS_API_DATA_OFFSET, sizeof(options));
  change(options);
  const BYTE* o = reinterpret_cast<const BYTE*>(&options);
  ASSERT_EQ(Api(h_, WYS_API_SET_OPTIONS, Bytes(o, o + sizeof(options))).status, 0u);
}

void ServiceHost::Rebind() {
  ASSERT_TRUE(wystest::Radio(TRD_REMOVE));
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_UNBIND, binds_));
  ASSERT_TRUE(wystest::Radio(TRD_ADD));
  // Starts at 1 for SetUp's bind, so the first Rebind waits with 1 for the unbind and 2 for the
  // bind.
  ++binds_;
  ASSERT_TRUE(host_.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND, binds_));
}

std::u16string ServiceHost::CurrentProfileGuid() {
  ApiResult r = Api(h_, WYS_API_GET_CURRENT_PROFILE, {}, DWORD(WYS_API_REQUEST_OVERHEAD + sizeof(WYS_Profile)));
  EXPECT_EQ(r.status, 0u);
  WYS_Profile p;
  std::memcpy(&p, r.answer.data() + WYS_API_DATA_OFFSET, sizeof(p));
  // The scan is bounded because an ID filling the whole field has no terminator.
  size_t n = 0;
  while (n < WYS_GUID_TEXT_LEN && p.pszProfileID[n]) ++n;
  return std::u16string(p.pszProfileID, n);
}

// Keeps the number after the arrow: "Connection state 3 -> 5" adds 5.
std::vector<DWORD> ServiceHost::States() const {
  std::vector<DWORD> states;
  const std::string marker = "Connection state ";
  for (const std::string& line : host_.DebugLines()) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const size_t arrow = line.find("-> ", at);
    if (arrow != std::string::npos) states.push_back(DWORD(std::stoul(line.substr(arrow + 3))));
  }
  return states;
}

}  // namespace cmhost
