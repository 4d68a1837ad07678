// The services API's calls beside the bare device call they ride on, in one run, from a
// client process of its own against a device host with the core service (WYSRV as "WYS1:")
// and the test miniport as its radio:
//   WYS_GetProfileList of 32 profiles, WYS_NdisOid of a 4-byte OID the miniport answers at
//   once, a bare DeviceIoControl on "WYS1:" (which the service refuses at its first check,
//   so it measures the device call's round trip alone) and on the test radio's own device
//   "TRD1:" (answered by its driver); and, to show where a services-API call spends its time,
//   the same service call straight through the request shim (the floor the design sets for a
//   services call), and two costs a call no longer pays: the kernel's pointer check of its
//   buffers (the shim checks a buffer by copying it, without a system call) and a named event
//   made and closed per call (the library reuses the event of a finished call, and an answer
//   given within the device call sets none).
//
//   wysapi_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "devshim/devshim.h"
#include "devshim/shim_records.h"
#include "devshim/shim_wire.h"
#include "host_fixture.h"
#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "kvtest/words.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/memprobe.h"
#include "plat/ndis_oids.h"
#include "plat/ndis_status.h"
#include "plat/sync.h"
#include "plat/wformat.h"
#include "wysapi/access_codes.h"
#include "wysapi_client.h"
#include "wys/service_codes.h"

namespace {

wysapitest::WysApi* g_api = nullptr;
HANDLE g_wys1 = INVALID_HANDLE_VALUE;
HANDLE g_trd1 = INVALID_HANDLE_VALUE;
constexpr DWORD kProfiles = 32;

void BM_GetProfileList32(benchmark::State& state) {
  std::vector<WYS_ProfileId> rows(kProfiles);
  for (auto _ : state) {
    DWORD size = DWORD(rows.size() * sizeof(WYS_ProfileId));
    if (g_api->GetProfileList(rows.data(), &size) != 0) {
      state.SkipWithError("WYS_GetProfileList failed");
      break;
    }
  }
}

void BM_NdisOid4Bytes(benchmark::State& state) {
  for (auto _ : state) {
    LONG rssi = 0;
    DWORD returned = 0;
    if (g_api->NdisOid(0, OID_802_11_RSSI, 0, &rssi, sizeof rssi, &returned) != 0) {
      state.SkipWithError("WYS_NdisOid failed");
      break;
    }
  }
}

// The same service call (the log size, answered by the dispatcher at once) through the
// services API and straight through the request shim, to tell the library's share from the
// shim's. The shim row is the floor the design sets for a services call: the device call with
// a request record's reference, the service's checks and private copy of the record and its
// data, the dispatcher's answer written back and the record freed; one event, reused, and the
// answer collected within the call, as the library does.
void BM_PropOidLogSize(benchmark::State& state) {
  for (auto _ : state) {
    DWORD size = 0;
    if (g_api->PropOID(0, WYS_API_GET_LOG_SIZE, nullptr, 0, &size, sizeof size) != 0) {
      state.SkipWithError("WYS_PropOID failed");
      break;
    }
  }
}

void BM_ShimCallLogSize(benchmark::State& state) {
  HANDLE shim = wystest::OpenService();
  BYTE request[24] = {};
  const DWORD function = WYS_API_GET_LOG_SIZE;
  std::memcpy(request + 4, &function, 4);
  WCHAR name[32];
  wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0x7FFFFFFFu);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
  SHIM_OVERLAPPED ov{};
  ov.hEvent = HandleToUlong(event);
  for (int i = 0; name[i]; ++i) ov.EventName[i] = name[i];
  for (auto _ : state) {
    BYTE answer[28] = {};
    const DWORD capacity = 4;
    std::memcpy(answer + 16, &capacity, 4);
    DWORD bytes = 0;
    if (!CEDeviceIoControlEx(shim, IOCTL_WYS_API_CALL, request, sizeof request, answer, sizeof answer, &bytes, &ov,
                             SHIM_CALL_COLLECT_AT_ONCE)) {
      state.SkipWithError("shim call failed");
      break;
    }
  }
  CloseHandle(event);
  CECloseHandle(shim);
}

// The device call every request-shim call makes, with its sizes: a reference's 24 bytes in,
// no output (the request and its answer travel through the shim's pools).
void BM_BareDeviceIoControlWys1(benchmark::State& state) {
  BYTE in[sizeof(SHIM_WIRE_REF)] = {};
  for (auto _ : state) {
    DWORD n = 0;
    // Not a request-shim reference (no magic): the service refuses it at once.
    if (DeviceIoControl(g_wys1, IOCTL_WYS_API_CALL, in, sizeof in, nullptr, 0, &n, nullptr)) {
      state.SkipWithError("the service took a bare call");
      break;
    }
  }
}

void BM_BareDeviceIoControlTestRadio(benchmark::State& state) {
  BYTE out[64];
  for (auto _ : state) {
    DWORD n = 0;
    if (!DeviceIoControl(g_trd1, TRD_PENDING, nullptr, 0, out, sizeof out, &n, nullptr)) {
      state.SkipWithError("TRD1: failed");
      break;
    }
  }
}

// What the request shim once did with the buffers of WYS_GetProfileList of 32 before the
// call: the request (24 bytes) checked and copied into the slot by the kernel, in one step
// with the write check of the answer block (6808 bytes). A call no longer pays it.
void BM_ShimPointerProbes(benchmark::State& state) {
  std::vector<BYTE> in(24), slot(SHIM_BUFFER_SIZE), out(kProfiles * sizeof(WYS_ProfileId) + 24);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        CopyReadableBytesProbingWritable(slot.data(), in.data(), in.size(), out.data(), out.size()));
}

// A per-call event created by name (new, so it starts reset) and closed, as every call once
// did; a call now takes the event of a finished one and resets it.
void BM_PerCallEvent(benchmark::State& state) {
  DWORD n = 0;
  for (auto _ : state) {
    WCHAR name[32];
    wsprintfW(name, u"IOCTLAPI%08X%08X", DWORD(::getpid()), 0x80000000u + n++);
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name);
    CloseHandle(h);
  }
}

KV_BENCHMARK(BM_GetProfileList32)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_NdisOid4Bytes)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_PropOidLogSize)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_ShimCallLogSize)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_BareDeviceIoControlWys1)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_BareDeviceIoControlTestRadio)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_ShimPointerProbes)->ReportAggregatesOnly(true)->UseRealTime();
KV_BENCHMARK(BM_PerCallEvent)->ReportAggregatesOnly(true)->UseRealTime();

using kvtest::Words;

// 32 profiles stored through the services API.
bool StoreProfiles(wysapitest::WysApi& api) {
  for (DWORD i = 0; i < kProfiles; ++i) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    if (api.InitProfile(&p) != 0) return false;
    WCHAR name[32];
    wsprintfW(name, u"Profile %u", i);
    std::memcpy(p.pszName, name, sizeof name);
    if (api.SetProfile(&p) != 0) return false;
  }
  DWORD size = 0;
  return api.GetProfileList(nullptr, &size) == WYS_STATUS_BUFFER_TOO_SMALL && size == kProfiles * sizeof(WYS_ProfileId);
}

int Fail(const char* what) {
  std::fprintf(stderr, "wysapi_bench: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The programs and modules of the build this benchmark belongs to.
  if (!std::getenv("KV_BUILD_DIR")) {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv("KV_BUILD_DIR", self.parent_path().parent_path().c_str(), 1);
  }
  kvtest::TempDevice device;
  wystest::DeviceHost host;
  std::string error;
  wystest::HostOptions options;
  options.clock = kvtest::ClockMode::Real;  // the calls are measured in real time
  if (!host.Start(options, &error)) return Fail(error.c_str());
  if (!host.WaitForMessage(WYS_QUEUE_CM, WYS_EVENT_BIND)) return Fail("the service did not bind the radio");

  wysapitest::WysApi api;
  if (!api.Load(&error)) return Fail(error.c_str());
  g_api = &api;
  if (api.InitAPI(wysapi::ClientAccessCode().c_str()) != 0) return Fail("WYS_InitAPI failed");
  if (!wysapitest::WaitForStore(api)) return Fail("the service's profile store did not load");
  if (!StoreProfiles(api)) return Fail("cannot store 32 profiles through the service");
  // The miniport answers the RSSI query at once.
  auto reply = Words({0, OID_802_11_RSSI, NDIS_STATUS_SUCCESS, 0, 0, DWORD(-52)});
  if (!wystest::Radio(TRD_SET_REPLY, reply.data(), DWORD(reply.size()))) return Fail("cannot script the radio");

  g_wys1 = CreateFileW(u"WYS1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  g_trd1 = CreateFileW(TRD_DEVICE, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  if (g_wys1 == INVALID_HANDLE_VALUE || g_trd1 == INVALID_HANDLE_VALUE) return Fail("cannot open WYS1: or TRD1:");

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseHandle(g_wys1);
  CloseHandle(g_trd1);
  api.Unload();
  host.Stop();
  return 0;
}
