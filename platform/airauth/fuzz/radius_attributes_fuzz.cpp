// Fuzzes the reader of what a RADIUS server sends an access point: the attribute parser, the
// packet reader, the answer's checks, EAP-Message joining and the MPPE keys.
//
// Input: byte 0 bit 0 set: the rest is taken as an answer's attributes and signed with the
// secret below (code from byte 1), so the checks pass and the attributes reach the key and
// EAP readers; clear: the rest is a datagram as it comes from the network.
#include <cstdint>
#include <cstring>

#include "plat/air_radius.h"

namespace {

namespace rd = plat::airauth::radius;
using plat::airauth::ByteView;

const char kSecret[] = "fuzz-secret";
const rd::Authenticator kRequest = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void readAnswer(const rd::Packet& p) {
  (void)rd::JoinEapMessage(p.attributes);
  (void)rd::Find(p.attributes, rd::State);
  for (uint8_t type : {rd::kMsMppeRecvKey, rd::kMsMppeSendKey})
    if (auto value = rd::FindMicrosoft(p.attributes, type)) (void)rd::DecryptMppeKey(*value, kSecret, kRequest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ByteView rest(data + 2, size - 2);
  if (data[0] & 1) {
    auto attributes = rd::ParseAttributes(rest);
    if (!attributes) return 0;
    rd::Packet p;
    p.code = data[1];
    p.identifier = 7;
    p.attributes = std::move(*attributes);
    auto bytes = rd::EncodeAnswer(p, kRequest, kSecret);
    if (!bytes) return 0;
    std::string why;
    if (auto answer = rd::CheckAnswer(*bytes, 7, kRequest, kSecret, &why)) readAnswer(*answer);
    return 0;
  }
  ByteView datagram(data + 1, size - 1);
  (void)rd::ParseAttributes(datagram);
  if (auto p = rd::ParsePacket(datagram)) readAnswer(*p);
  std::string why;
  uint8_t identifier = datagram.size() > 1 ? datagram[1] : 0;
  if (auto answer = rd::CheckAnswer(datagram, identifier, kRequest, kSecret, &why)) readAnswer(*answer);
  return 0;
}
