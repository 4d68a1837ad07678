// Registry timings: reading and writing one 512-byte REG_BINARY value, and loading 32 keys
// of five such values the way the profile store loads its profiles.
// What a connect records about itself: the adapter's TCP/IP settings written and the hive
// flushed, as the connection manager does at each connect (BM_ConnectTcpipRecord), beside
// the same writes without the flush (the baseline); and, for what a sync costs, one
// profile-sized value written and flushed (BM_DurableWriteFlushed). The six values as one write
// group beside one by one (BM_TcpipRecordAsOneGroup), and the six read back for the comparison
// before such a write, in one group beside one by one (BM_TcpipComparedInOneGroup).
//
// A change watcher's look once the write sequence moved, by the sequence beside the change
// counter (BM_SequenceMovedThenLook), and a watched value read again on its kept key in one query
// (BM_WatchedValueRead).
//
// A key of twelve values copied into another, writing the four that differ, inside one write
// group as each connect copies the adapter's TCP/IP key: in one call (BM_CopyTwelveValues)
// beside a walk that enumerates each value, reads it back from the destination and sets what
// differs (the baseline).
//
//   plat_registry_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/device.h"
#include "plat/registry.h"

namespace {

// A device of its own for the whole run, removed at exit.
kvtest::TempDevice& device() {
  static kvtest::TempDevice d;
  return d;
}

std::vector<BYTE> payload(int seed) {
  std::vector<BYTE> v(512);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<BYTE>(seed * 13 + i);
  return v;
}

HKEY createKey(HKEY parent, const std::u16string& path) {
  HKEY k = nullptr;
  RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  return k;
}

void BM_Read512(benchmark::State& state) {
  device();
  HKEY k = createKey(HKEY_LOCAL_MACHINE, u"Software\\Bench\\Read");
  auto data = payload(1);
  RegSetValueExW(k, u"ProfileInformation0", 0, REG_BINARY, data.data(), 512);
  BYTE buf[512];
  for (auto _ : state) {
    DWORD type = 0, cb = sizeof buf;
    if (RegQueryValueExW(k, u"ProfileInformation0", nullptr, &type, buf, &cb) != ERROR_SUCCESS || cb != 512)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(buf);
  }
  RegCloseKey(k);
}
KV_BENCHMARK(BM_Read512);

void BM_Write512(benchmark::State& state) {
  device();
  HKEY k = createKey(HKEY_LOCAL_MACHINE, u"Software\\Bench\\Write");
  auto a = payload(1), b = payload(2);
  bool flip = false;
  for (auto _ : state) {
    const auto& d = flip ? a : b;
    flip = !flip;
    if (RegSetValueExW(k, u"ProfileInformation0", 0, REG_BINARY, d.data(), 512) != ERROR_SUCCESS)
      state.SkipWithError("write failed");
  }
  RegCloseKey(k);
}
KV_BENCHMARK(BM_Write512);

// 32 profile keys of five 512-byte chunks: open the store key, then for each subkey open it,
// enumerate its values into a buffer and close it.
void BM_Load32Keys(benchmark::State& state) {
  device();
  HKEY profiles = createKey(HKEY_LOCAL_MACHINE, u"Software\\Bench\\Profiles");
  for (int p = 0; p < 32; ++p) {
    std::u16string guid = u"{00000000-0000-0000-0000-0000000000";
    guid += plat::ToUtf16(std::to_string(10 + p));
    guid += u"}";
    HKEY k = createKey(profiles, guid);
    for (int c = 0; c < 5; ++c) {
      auto d = payload(p * 5 + c);
      std::u16string name = u"ProfileInformation";
      name += plat::ToUtf16(std::to_string(c));
      RegSetValueExW(k, name.c_str(), 0, REG_BINARY, d.data(), 512);
    }
    RegCloseKey(k);
  }
  RegCloseKey(profiles);
  std::vector<BYTE> record(5 * 512);
  for (auto _ : state) {
    HKEY store;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Bench\\Profiles", 0, KEY_READ, &store) != ERROR_SUCCESS) {
      state.SkipWithError("open failed");
      break;
    }
    size_t loaded = 0;
    for (DWORD i = 0;; ++i) {
      WCHAR sub[64];
      DWORD cch = 64;
      if (RegEnumKeyExW(store, i, sub, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY k;
      if (RegOpenKeyExW(store, sub, 0, KEY_READ, &k) != ERROR_SUCCESS) break;
      size_t offset = 0;
      for (DWORD v = 0;; ++v) {
        WCHAR name[32];
        DWORD nameLen = 32, type = 0, cb = static_cast<DWORD>(record.size() - offset);
        if (RegEnumValueW(k, v, name, &nameLen, nullptr, &type, record.data() + offset, &cb) != ERROR_SUCCESS) break;
        offset += cb;
      }
      RegCloseKey(k);
      loaded += offset == record.size();
    }
    RegCloseKey(store);
    if (loaded != 32) state.SkipWithError("load incomplete");
    benchmark::DoNotOptimize(record.data());
  }
}
KV_BENCHMARK(BM_Load32Keys)->Unit(benchmark::kMicrosecond);

// The TCP/IP settings of a DHCP profile, as the connection manager writes them at a connect.
bool writeTcpip(HKEY k, DWORD serial) {
  static const char16_t kNone[] = u"0.0.0.0\0";
  static const char16_t kEmpty[] = u"\0";
  auto multi = [&](const char16_t* name, const char16_t* text, size_t units) {
    return RegSetValueExW(k, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text), DWORD(units * 2)) ==
           ERROR_SUCCESS;
  };
  return RegSetValueExW(k, u"EnableDHCP", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&serial), 4) ==
             ERROR_SUCCESS &&
         multi(u"IPAddress", kNone, 9) && multi(u"SubnetMask", kNone, 9) && multi(u"DefaultGateway", kNone, 9) &&
         multi(u"WINS", kEmpty, 1) && multi(u"DNS", kEmpty, 1);
}

void connectRecord(benchmark::State& state, bool flush) {
  device();
  HKEY k = createKey(HKEY_LOCAL_MACHINE, u"Comm\\TALVEX1\\Parms\\Tcpip");
  HKEY profiles = createKey(HKEY_LOCAL_MACHINE, u"Software\\Bench\\Connect");
  // A durable write synced first: every run starts from a synced store.
  DWORD one = 1;
  RegSetValueExW(profiles, u"Serial", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  RegFlushKey(HKEY_LOCAL_MACHINE);
  DWORD serial = 0;
  for (auto _ : state) {
    if (!writeTcpip(k, ++serial & 1) || (flush && RegFlushKey(HKEY_LOCAL_MACHINE) != ERROR_SUCCESS)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  RegCloseKey(profiles);
  RegCloseKey(k);
}

void BM_ConnectTcpipRecord(benchmark::State& state) { connectRecord(state, true); }
KV_BENCHMARK(BM_ConnectTcpipRecord)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ConnectTcpipRecord_Baseline_NoFlush(benchmark::State& state) { connectRecord(state, false); }
KV_BENCHMARK(BM_ConnectTcpipRecord_Baseline_NoFlush)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same six values written as one write group (one commit), as the connection manager
// writes them now, beside the six written one by one (six commits; the baseline).
void groupRecord(benchmark::State& state, bool grouped) {
  device();
  HKEY k = createKey(HKEY_LOCAL_MACHINE, u"Comm\\TALVEX1\\Parms\\Tcpip");
  DWORD serial = 0;
  for (auto _ : state) {
    std::optional<plat::RegWriteGroup> group;
    if (grouped) group.emplace();
    if (!writeTcpip(k, ++serial & 1) || (group && group->End() != ERROR_SUCCESS)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  RegCloseKey(k);
}

void BM_TcpipRecordAsOneGroup(benchmark::State& state) { groupRecord(state, true); }
KV_BENCHMARK(BM_TcpipRecordAsOneGroup)->Unit(benchmark::kMicrosecond);

void BM_TcpipRecordAsOneGroup_Baseline_OneByOne(benchmark::State& state) { groupRecord(state, false); }
KV_BENCHMARK(BM_TcpipRecordAsOneGroup_Baseline_OneByOne)->Unit(benchmark::kMicrosecond);

// The comparisons before a "write only what differs": the six values read back and found
// unchanged, inside one write group (one read snapshot) beside the same reads outside a group
// (one read transaction each; the baseline).
void compareRecord(benchmark::State& state, bool grouped) {
  device();
  HKEY k = createKey(HKEY_LOCAL_MACHINE, u"Comm\\TALVEX1\\Parms\\Tcpip");
  if (!writeTcpip(k, 1)) return state.SkipWithError("write failed");
  for (auto _ : state) {
    std::optional<plat::RegWriteGroup> group;
    if (grouped) group.emplace();
    for (const char16_t* name : {u"EnableDHCP", u"IPAddress", u"SubnetMask", u"DefaultGateway", u"WINS", u"DNS"}) {
      BYTE data[64];
      DWORD type = 0, size = sizeof data;
      if (RegQueryValueExW(k, name, nullptr, &type, data, &size) != ERROR_SUCCESS) {
        state.SkipWithError("read failed");
        return;
      }
      benchmark::DoNotOptimize(data);
    }
    if (group && group->End() != ERROR_SUCCESS) return state.SkipWithError("group failed");
  }
  RegCloseKey(k);
}

void BM_TcpipComparedInOneGroup(benchmark::State& state) { compareRecord(state, true); }
KV_BENCHMARK(BM_TcpipComparedInOneGroup)->Unit(benchmark::kMicrosecond);

void BM_TcpipComparedInOneGroup_Baseline_OneByOne(benchmark::State& state) { compareRecord(state, false); }
KV_BENCHMARK(BM_TcpipComparedInOneGroup_Baseline_OneByOne)->Unit(benchmark::kMicrosecond);

// A profile-sized value written and flushed: synced each time (real time, the disk's).
void BM_DurableWriteFlushed(benchmark::State& state) {
  device();
  HKEY k = createKey(HKEY_LOCAL_MACHINE, u"Software\\Bench\\Durable");
  auto a = payload(3), b = payload(4);
  bool flip = false;
  for (auto _ : state) {
    const auto& d = flip ? a : b;
    flip = !flip;
    if (RegSetValueExW(k, u"ProfileInformation0", 0, REG_BINARY, d.data(), 512) != ERROR_SUCCESS ||
        RegFlushKey(k) != ERROR_SUCCESS) {
      state.SkipWithError("write failed");
      break;
    }
  }
  RegCloseKey(k);
}
KV_BENCHMARK(BM_DurableWriteFlushed)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A change watcher's look once the write sequence moved (moved here without a commit, so
// that only the look is timed): the change counter (a query of the store) beside the write
// sequence (a word in shared memory); moving the sequence alone is the baseline of both.
void changeCheck(benchmark::State& state, int how) {
  device();
  for (auto _ : state) {
    plat::RegistryWakeWriteWaiters();
    if (how == 1) benchmark::DoNotOptimize(plat::RegistryChangeCounter());
    if (how == 2) {
      uint64_t sequence = 0;
      if (!plat::RegistryWriteSequence(&sequence)) state.SkipWithError("no write sequence");
      benchmark::DoNotOptimize(sequence);
    }
  }
}
void BM_SequenceMovedThenLook(benchmark::State& state) { changeCheck(state, 2); }
KV_BENCHMARK(BM_SequenceMovedThenLook);
void BM_SequenceMovedThenLook_Baseline_ChangeCounter(benchmark::State& state) { changeCheck(state, 1); }
KV_BENCHMARK(BM_SequenceMovedThenLook_Baseline_ChangeCounter);
void BM_SequenceMovedThenLook_Baseline_MoveAlone(benchmark::State& state) { changeCheck(state, 0); }
KV_BENCHMARK(BM_SequenceMovedThenLook_Baseline_MoveAlone);

// A watched value read again: one query on the key kept open, with room for the value,
// beside opening the key by its path and querying the size, then the data.
void watchedRead(benchmark::State& state, bool keptOpen) {
  device();
  const std::u16string path = u"System\\State\\Hardware";
  HKEY k = createKey(HKEY_LOCAL_MACHINE, path);
  DWORD v = 1;
  RegSetValueExW(k, u"Cradled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  std::vector<BYTE> data(64);
  for (auto _ : state) {
    DWORD type = 0, cb = 0;
    LONG e;
    if (keptOpen) {
      cb = DWORD(data.size());
      e = RegQueryValueExW(k, u"Cradled", nullptr, &type, data.data(), &cb);
    } else {
      HKEY key = nullptr;
      e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
      if (e == ERROR_SUCCESS) e = RegQueryValueExW(key, u"Cradled", nullptr, &type, nullptr, &cb);
      if (e == ERROR_SUCCESS) {
        data.resize(cb);
        e = RegQueryValueExW(key, u"Cradled", nullptr, &type, data.data(), &cb);
      }
      RegCloseKey(key);
    }
    if (e != ERROR_SUCCESS || cb != sizeof v) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(data.data());
  }
  RegCloseKey(k);
}
void BM_WatchedValueRead(benchmark::State& state) { watchedRead(state, true); }
KV_BENCHMARK(BM_WatchedValueRead);
void BM_WatchedValueRead_Baseline_OpenAndTwoQueries(benchmark::State& state) { watchedRead(state, false); }
KV_BENCHMARK(BM_WatchedValueRead_Baseline_OpenAndTwoQueries);

// Twelve values in the source; four of them change between two leases, so each copy writes
// four into the destination.
void copyRecord(benchmark::State& state, bool oneCall) {
  device();
  HKEY source = createKey(HKEY_LOCAL_MACHINE, u"Comm\\Bench\\Parms\\Tcpip");
  HKEY dest = createKey(HKEY_LOCAL_MACHINE, u"Comm\\BenchChild\\Parms\\Tcpip");
  auto multi = [&](const char16_t* name, const std::u16string& text) {
    return RegSetValueExW(source, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          DWORD(text.size() * 2)) == ERROR_SUCCESS;
  };
  const char16_t* fixed[] = {u"EnableDHCP", u"IPAddress", u"SubnetMask", u"DefaultGateway",
                             u"WINS",       u"DNS",       u"DhcpSubnetMask", u"DhcpWINS"};
  for (const char16_t* name : fixed)
    if (!multi(name, std::u16string(u"0.0.0.0\0\0", 9))) return state.SkipWithError("write failed");
  const DWORD types = 1u << REG_DWORD | 1u << REG_SZ | 1u << REG_MULTI_SZ;
  int lease = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::u16string address = ++lease & 1 ? std::u16string(u"192.168.1.20\0\0", 14)
                                               : std::u16string(u"192.168.2.30\0\0", 14);
    for (const char16_t* name : {u"DhcpIPAddress", u"DhcpDefaultGateway", u"DhcpDNS", u"DhcpServer"})
      if (!multi(name, address)) return state.SkipWithError("write failed");
    state.ResumeTiming();
    plat::RegWriteGroup group;
    if (oneCall) {
      DWORD written = 0;
      if (plat::RegCopyValues(source, dest, types, 200, 350, &written) != ERROR_SUCCESS || (lease > 1 && written != 4))
        return state.SkipWithError("copy failed");
    } else {
      for (DWORD index = 0;; ++index) {
        WCHAR name[201];
        BYTE data[350], held[350];
        DWORD nameChars = 201, type = 0, size = sizeof data, heldType = 0, heldSize = sizeof held;
        const LONG rc = RegEnumValueW(source, index, name, &nameChars, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) return state.SkipWithError("enumeration failed");
        if (RegQueryValueExW(dest, name, nullptr, &heldType, held, &heldSize) == ERROR_SUCCESS && heldType == type &&
            heldSize == size && std::memcmp(held, data, size) == 0)
          continue;
        if (RegSetValueExW(dest, name, 0, type, data, size) != ERROR_SUCCESS) return state.SkipWithError("set failed");
      }
    }
    if (group.End() != ERROR_SUCCESS) return state.SkipWithError("group failed");
  }
  RegCloseKey(source);
  RegCloseKey(dest);
}
void BM_CopyTwelveValues(benchmark::State& state) { copyRecord(state, true); }
KV_BENCHMARK(BM_CopyTwelveValues)->Unit(benchmark::kMicrosecond);
void BM_CopyTwelveValues_Baseline_ValueByValue(benchmark::State& state) { copyRecord(state, false); }
KV_BENCHMARK(BM_CopyTwelveValues_Baseline_ValueByValue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
