// One ICMP echo to loopback through IcmpSendEcho, beside the same echo made with the bare
// socket calls (the same kind of socket; a read, and a poll only when the answer is not there
// yet) in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kvtest/bench.h"
#include "kvtest/kvtest.h"
#include "plat/icmpapi.h"
#include "plat/kernel.h"

namespace {

// Times a loopback ICMP round trip in two ways, so the cost that IcmpSendEcho adds can be read off
// as a difference. Both benchmarks send kPayload bytes of the same filler and wait up to 2500 ms
// for the answer. Sockets and buffers are set up before the timed loops, which leaves only the
// echo itself in the measurement.
constexpr size_t kPayload = 32;

void BM_IcmpSendEcho(benchmark::State& state) {
  kvtest::TempDevice device;
  HANDLE h = IcmpCreateFile();
  if (h == INVALID_HANDLE_VALUE) {
    state.SkipWithError("no ICMP socket on this machine");
    return;
  }
  // The reply buffer holds the 40-byte record, the 32 echoed bytes and 8 spare, 80 in all; below
  // 72 the call would fail with IP_BUF_TOO_SMALL.
  std::vector<BYTE> payload(kPayload, 0x5A), reply(sizeof(ICMP_ECHO_REPLY) + kPayload + 8);
  const IPAddr to = inet_addr("127.0.0.1");
  for (auto _ : state) {
    const DWORD n = IcmpSendEcho(h, to, payload.data(), kPayload, nullptr, reply.data(),
                                 static_cast<DWORD>(reply.size()), 2500);
    if (n != 1) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(reply.data());
  }
  IcmpCloseHandle(h);
}

// The baseline: the socket calls an echo needs at least, with nothing around them.
void BM_BareSocketEcho(benchmark::State& state) {
  // A raw socket delivers the IP header ahead of the ICMP message and a datagram socket does not,
  // so the parsing below depends on this flag.
  bool raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) {
    state.SkipWithError("no ICMP socket on this machine");
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  std::vector<unsigned char> packet(8 + kPayload, 0x5A), rx(65536);
  const uint16_t id = static_cast<uint16_t>(::getpid());
  uint16_t seq = 0;
  for (auto _ : state) {
    ++seq;
    packet[0] = 8;
    packet[1] = 0;
    // The checksum field must be zero while the sum is taken, since the packet is reused and still
    // holds the last one.
    packet[2] = packet[3] = 0;
    packet[4] = static_cast<unsigned char>(id >> 8);
    packet[5] = static_cast<unsigned char>(id);
    packet[6] = static_cast<unsigned char>(seq >> 8);
    packet[7] = static_cast<unsigned char>(seq);
    uint32_t sum = 0;
    // Adds big-endian 16-bit words, so the packet length must stay even. With id and sequence 0
    // the sum is 0x5ADA0, folded to 0xADA5 and stored inverted as 0x525A.
    for (size_t i = 0; i < packet.size(); i += 2) sum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    packet[2] = static_cast<unsigned char>(~sum >> 8);
    packet[3] = static_cast<unsigned char>(~sum);
    ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (;;) {
      ssize_t n = ::recv(fd, rx.data(), rx.size(), MSG_DONTWAIT);
      if (n < 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2500) <= 0) break;
        continue;
      }
      // The low nibble counts 32-bit words: 5 gives 20 bytes, putting the ICMP type at rx[20].
      const size_t ihl = raw ? static_cast<size_t>(rx[0] & 0x0F) * 4 : 0;
      // Type 0 is an echo reply; a raw socket on loopback also sees the request itself, which this
      // skips along with stale sequences.
      if (static_cast<size_t>(n) >= ihl + 8 && rx[ihl] == 0 && (rx[ihl + 6] << 8 | rx[ihl + 7]) == seq) break;
    }
    benchmark::DoNotOptimize(rx.data());
  }
  ::close(fd);
}

KV_BENCHMARK(BM_BareSocketEcho)->Unit(benchmark::kMicrosecond);
KV_BENCHMARK(BM_IcmpSendEcho)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
