// Looking up one PAC by its A-ID among 99 through "PSS1:" from a client process, beside the
// bare round trip of the same services host (IOCTL_SERVICE_STATUS, which does no work).
//
// Run from the build tree: build/bench/pacvault_bench (kvhost and PacVault.so are found in
// build/bin and build/lib).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "cm/protect.h"
#include "cm/pss_records.h"
#include "kvtest/bench.h"
#include "plat/device.h"
#include "plat/devices.h"
#include "plat/errors.h"
#include "plat/files.h"
#include "plat/hostcontrol.h"
#include "plat/registry.h"
#include "plat/service.h"

namespace fs = std::filesystem;
using namespace plat::devices;

namespace {

// Measures two requests to PacVault over the shared handle g_store: a PAC look-up and a status
// call as its baseline. SetUp makes a temporary device root, registers the service, starts its
// host and fills the store with PACs built by Record. The benchmarks change nothing in the store,
// so their order does not matter. main runs TearDown on success and on a failed SetUp alike.
fs::path g_root;
HANDLE g_store = INVALID_HANDLE_VALUE;

// Goes two parents up from the executable, so build/bench/pacvault_bench gives build whatever the
// working directory. readlink adds no terminator, hence the explicit length n.
fs::path BuildDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return fs::path(std::string(buf, n > 0 ? size_t(n) : 0)).parent_path().parent_path();
}

// The same i gives the same record, which lets a benchmark rebuild the key of a PAC that SetUp
// stored. The I-ID is shared, so only the A-ID tells the records apart.
PSS_PacRecord Record(int i) {
  PSS_PacRecord r{};
  r.dwVersion = 1;
  r.PacType = PSS_PAC_TYPE_TUNNEL;
  r.dwMarker = UCS_PLAIN_MARKER;
  const std::string aid = "kovane-authority-" + std::to_string(i);
  std::memcpy(r.AID, aid.data(), aid.size());
  r.dwAIDlen = DWORD(aid.size());
  std::memcpy(r.IID, "device-user", 11);
  r.dwIIDlen = 11;
  r.dwPACOpaqueLen = 200;
  std::memset(r.PacKey, i, 32);
  r.dwPACKeyLen = 32;
  return r;
}

bool SetUp() {
  char tmpl[] = "/tmp/pvbench.XXXXXX";
  if (!::mkdtemp(tmpl)) return false;
  g_root = tmpl;
  plat::SetDeviceRoot(g_root);
  HKEY k = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Services\\PacVault", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  const std::u16string dll = u"PacVault.dll", prefix = u"PSS";
  const DWORD index = 1;
  // The size is in bytes and counts the terminator: 12 characters give 13 * 2 = 26.
  RegSetValueExW(k, u"Dll", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()), DWORD((dll.size() + 1) * 2));
  RegSetValueExW(k, u"Prefix", 0, REG_SZ, reinterpret_cast<const BYTE*>(prefix.c_str()),
                 DWORD((prefix.size() + 1) * 2));
  RegSetValueExW(k, u"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), 4);
  RegCloseKey(k);
  pid_t pid = 0;
  std::string error;
  if (!control::StartHost(HostRole::Services, BuildDir() / "bin" / "kvhost", &pid, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  g_store = CreateFileW(PSS_DEVICE_NAME, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
  if (g_store == INVALID_HANDLE_VALUE) return false;
  // The store loads on its own thread; a real client retries until it answers.
  PSS_VersionInfo v{};
  DWORD got = 0;
  // Gives up after 10000 tries about 1 ms apart; if the store is still not ready then, the first
  // add below fails and ends the set-up.
  for (int i = 0; i < 10000 && !DeviceIoControl(g_store, IOCTL_PSS_VERSION_REQUEST, nullptr, 0, &v, 8, &got, nullptr);
       ++i)
    ::usleep(1000);
  // Each identity is new and so is appended, which puts record i at table index i. 99 is also the
  // most the store takes.
  for (int i = 0; i < 99; ++i) {
    PSS_PacRecord r = Record(i);
    if (!DeviceIoControl(g_store, IOCTL_PSS_ADD_PAC, &r, sizeof r, nullptr, 0, &got, nullptr)) {
      std::fprintf(stderr, "adding PAC %d failed: %u\n", i, GetLastError());
      return false;
    }
  }
  return true;
}

void TearDown() {
  if (g_store != INVALID_HANDLE_VALUE) CloseHandle(g_store);
  control::StopHost(HostRole::Services);
  std::error_code ec;
  fs::remove_all(g_root, ec);
}

// The PAC at position state.range(0) of the table (the scan is linear).
void BM_ReadPacAmong99(benchmark::State& state) {
  const PSS_PacRecord key = Record(int(state.range(0)));
  PSS_PacDescriptor d;
  // The look-up key is the descriptor part of the record, cut out before the timed loop starts.
  std::memcpy(&d, reinterpret_cast<const BYTE*>(&key) + PSS_RECORD_DESCRIPTOR_OFFSET, sizeof d);
  PSS_PacRecord out;
  for (auto _ : state) {
    DWORD got = 0;
    if (!DeviceIoControl(g_store, IOCTL_PSS_READ_PAC, &d, sizeof d, &out, sizeof out, &got, nullptr) ||
        got != sizeof out) {
      state.SkipWithError("read failed");
      break;
    }
  }
}

void BM_ServiceStatusRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    DWORD status = 0, got = 0;
    if (!DeviceIoControl(g_store, IOCTL_SERVICE_STATUS, nullptr, 0, &status, 4, &got, nullptr)) {
      state.SkipWithError("status failed");
      break;
    }
  }
}

KV_BENCHMARK(BM_ServiceStatusRoundTrip)->UseRealTime();
// Wall time is used because the work is done in the host process, whose CPU time would not be
// counted here. Positions 0 and 98 are the shortest and the longest scan.
KV_BENCHMARK(BM_ReadPacAmong99)->Arg(0)->Arg(98)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!SetUp()) {
    std::fprintf(stderr, "pacvault_bench: cannot start the services host with PacVault\n");
    TearDown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  TearDown();
  benchmark::Shutdown();
  return 0;
}
