// Fuzzes the reassembly of the TLS-based methods' fragments: flags, length fields,
// acknowledgements and the bound on a message.
//
// Input: a sequence of packets, each a length byte and that many bytes of EAP type data
// (flags first). Byte 0 of the input sets the bound (times 256 bytes, 0: the default).
// Every whole message must respect the bound and its own declared length, and cut again
// into fragments it must come back the same.
#include <cstdint>
#include <cstdlib>

#include "plat/air_eap_tls.h"

namespace aa = plat::airauth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t limit = data[0] ? size_t(data[0]) * 256 : aa::kMaxTlsMessage;
  aa::EapTlsReassembler in(limit);
  size_t at = 1;
  while (at < size) {
    const size_t n = data[at++];
    const size_t take = n < size - at ? n : size - at;
    auto r = in.Add(aa::ByteView(data + at, take));
    at += take;
    if (r != aa::EapTlsReassembler::Result::Message) continue;
    aa::Bytes message = in.Take();
    if (message.size() > limit) abort();
    if (message.empty()) continue;
    aa::EapTlsFragmenter out(1 + message.size() % 300);
    aa::EapTlsReassembler again;
    out.Load(message);
    aa::EapTlsReassembler::Result last = aa::EapTlsReassembler::Result::NeedMore;
    while (out.pending()) last = again.Add(out.Next(0));
    if (last != aa::EapTlsReassembler::Result::Message || again.Take() != message) abort();
  }
  return 0;
}
