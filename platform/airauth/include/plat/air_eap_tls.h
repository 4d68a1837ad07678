// The framing of the TLS-based EAP methods (EAP-TLS, PEAP, TTLS, EAP-FAST), shared by the
// station and the server: after the EAP type byte comes a flags byte, then, when the L flag
// is set, the 4-byte big-endian length of the whole TLS message, then a fragment of TLS
// records. A message longer than the fragment size travels in fragments with the M flag set
// on all but the last; the receiver acknowledges each with an empty message (flags only).
//
//   flags: L 0x80 (length included), M 0x40 (more fragments), S 0x20 (start),
//          the low three bits the method's version (PEAP, TTLS, FAST).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "plat/air_eap.h"
#include "plat/visibility.h"

namespace plat::airauth {

enum EapTlsFlag : uint8_t {
  EAPTLS_LENGTH = 0x80,
  EAPTLS_MORE = 0x40,
  EAPTLS_START = 0x20,
  EAPTLS_VERSION_MASK = 0x07,
};

// The bound on a reassembled TLS message: a longer one is refused, whatever its L says.
constexpr size_t kMaxTlsMessage = 64 * 1024;
// Fragments both ends send unless configured otherwise.
constexpr size_t kDefaultTlsFragment = 1024;

KV_EXPORTS_BEGIN

class EapTlsFragmenter;

// Collects the fragments of one TLS message from the data of EAP packets (after the type
// byte). Every length is checked before use: a declared length above kMaxTlsMessage, a
// fragment beyond the declared length, a last fragment short of it, a later L that differs
// from the first, or a packet too short for its length field make it fail.
class KV_EXPORT EapTlsReassembler {
 public:
  enum class Result {
    Message,   // a whole message (or an empty packet, see empty()) is ready: take()
    NeedMore,  // a fragment with M: answer with an acknowledgement
    Error,     // malformed: the exchange ends
  };
  explicit EapTlsReassembler(size_t limit = kMaxTlsMessage) : limit_(limit) {}
  Result Add(ByteView data);
  // The flags of the last packet added.
  uint8_t flags() const { return flags_; }
  // The reassembled message; empty when the packet was an acknowledgement or bare start.
  Bytes Take();
  // Whether fragments are being collected.
  bool collecting() const { return collecting_; }

  // What one packet of the other end asks of its receiver.
  struct Step {
    enum Kind {
      Message,  // data: a whole, non-empty TLS message
      Answer,   // data: the packet to send back (an acknowledgement, or our next fragment)
      Idle,     // an empty packet while nothing of ours is left to send (a bare start, or
                // the acknowledgement of our last fragment)
      Error,    // malformed: the exchange ends
    } kind = Error;
    Bytes data;
  };
  // Adds one packet's data (after the type byte): a fragment with M is acknowledged, an
  // empty packet is answered with the next fragment of `outgoing` while it has one, and a
  // whole message is handed over. `version` goes into the low bits of what is sent back.
  Step Receive(ByteView data, EapTlsFragmenter& outgoing, uint8_t version);

 private:
  size_t limit_;
  Bytes buffer_;
  std::optional<size_t> declared_;
  bool collecting_ = false;
  uint8_t flags_ = 0;
};

// Cuts one TLS message into the data of EAP packets of at most `fragment` bytes of TLS
// each: the first carries L and the total length when there is more than one; all but the
// last carry M.
class KV_EXPORT EapTlsFragmenter {
 public:
  explicit EapTlsFragmenter(size_t fragment = kDefaultTlsFragment) : fragment_(fragment ? fragment : 1) {}
  void Load(Bytes message);
  bool pending() const { return offset_ < message_.size(); }
  // The next packet's data (flags byte first); `version` goes into the low bits.
  Bytes Next(uint8_t version);

 private:
  size_t fragment_;
  Bytes message_;
  size_t offset_ = 0;
};

KV_EXPORTS_END

}  // namespace plat::airauth
