// Fuzzes EAP-FAST's readers of outside input: the tunnel's TLVs, the PAC TLV and its PAC-Info,
// the Crypto-Binding TLV, the start's Authority-ID and the ticket's PAC-Opaque.
//
// Input: the bytes a TLV reader gets. Every TLV read must lie inside the input; a PAC read
// must carry a 32-byte PAC-Key and a PAC-Opaque and come back the same when written again
// and read once more.
#include <cstdint>
#include <cstdlib>

#include "plat/air_eap_fast.h"

namespace aa = plat::airauth;
namespace fast = plat::airauth::fast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const aa::ByteView in(data, size);
  if (auto tlvs = fast::ParseTlvs(in)) {
    size_t total = 0;
    for (const fast::Tlv& t : *tlvs) {
      total += 4 + t.value.size();
      if (t.type == fast::TLV_CRYPTO_BINDING) {
        aa::Bytes nonce;
        if (fast::CheckCryptoBinding(aa::Bytes(20, 0), t, 0, &nonce) && nonce.size() != 32) abort();
      }
      if (t.type == fast::TLV_PAC) (void)fast::ParsePac(t.value);
      (void)fast::Value16(t);
    }
    if (total != size) abort();
  }
  if (auto pac = fast::ParsePac(in)) {
    if (pac->key.size() != aa::kPacKeySize || pac->opaque.empty()) abort();
    auto again = fast::ParsePac(fast::BuildPac(*pac));
    if (!again || again->key != pac->key || again->opaque != pac->opaque || again->aid != pac->aid ||
        again->iid != pac->iid || again->aidInfo != pac->aidInfo || again->type != pac->type ||
        again->lifetime != (pac->lifetime & 0xffffffffu))
      abort();
  }
  aa::Bytes aid = fast::StartAuthorityId(in);
  if (aid.size() + 4 > size && !aid.empty()) abort();
  if (auto opaque = fast::OpaqueOfTicket(in))
    if (opaque->empty() || opaque->size() + 4 != size) abort();
  return 0;
}
