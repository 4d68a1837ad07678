// Fragmentation and reassembly of the TLS-based methods' messages.
#include "plat/air_eap_tls.h"

#include "bytes.h"

namespace plat::airauth {

// Cuts outgoing TLS messages into EAP-sized fragments and joins incoming ones. Receive drives both
// directions: it passes a packet to Add, then acknowledges a partial message, hands over a whole
// one, or answers an empty packet with the next outgoing fragment if one is pending. Add keeps its
// buffer, declared length and collecting flag between calls and clears them on error. On the
// sending side Load must come before Next.
EapTlsReassembler::Result EapTlsReassembler::Add(ByteView data) {
  auto fail = [this] {
    buffer_.clear();
    declared_.reset();
    collecting_ = false;
    return Result::Error;
  };
  if (data.empty()) return fail();
  flags_ = data[0];
  ByteView rest = data.subspan(1);
  if (flags_ & EAPTLS_LENGTH) {
    if (rest.size() < 4) return fail();
    const size_t length = Be32(rest.data());
    rest = rest.subspan(4);
    if (length > limit_) return fail();
    if (declared_ && *declared_ != length) return fail();
    declared_ = length;
  }
  if (!collecting_ && !(flags_ & EAPTLS_MORE) && !declared_) {
    buffer_.assign(rest.begin(), rest.end());  // one whole message, or an empty packet
    return Result::Message;
  }
  const size_t bound = declared_ ? *declared_ : limit_;
  if (rest.size() > bound - buffer_.size()) return fail();
  Append(buffer_, rest);
  if (flags_ & EAPTLS_MORE) {
    if (rest.empty()) return fail();  // a fragment that carries nothing would never end
    collecting_ = true;
    return Result::NeedMore;
  }
  // The last fragment must bring the total to exactly the declared length; a short message is an
  // error.
  if (declared_ && buffer_.size() != *declared_) return fail();
  collecting_ = false;
  declared_.reset();
  return Result::Message;
}

Bytes EapTlsReassembler::Take() {
  Bytes out;
  out.swap(buffer_);
  return out;
}

EapTlsReassembler::Step EapTlsReassembler::Receive(ByteView data, EapTlsFragmenter& outgoing, uint8_t version) {
  Step step;
  switch (Add(data)) {
    case Result::Error:
      return step;
    case Result::NeedMore:
      step.kind = Step::Answer;
      step.data = {uint8_t(version & EAPTLS_VERSION_MASK)};
      return step;
    case Result::Message:
      break;
  }
  step.data = Take();
  if (!step.data.empty()) {
    step.kind = Step::Message;
  } else if (outgoing.pending()) {
    step.kind = Step::Answer;
    step.data = outgoing.Next(version);
  } else {
    step.kind = Step::Idle;
  }
  return step;
}

void EapTlsFragmenter::Load(Bytes message) {
  message_ = std::move(message);
  offset_ = 0;
}

Bytes EapTlsFragmenter::Next(uint8_t version) {
  Bytes out{uint8_t(version & EAPTLS_VERSION_MASK)};
  const size_t left = message_.size() - offset_;
  const size_t take = left < fragment_ ? left : fragment_;
  // Only the first of several fragments carries the total length. With fragments of 1000, a
  // message of 2500 goes out as 1000 with length and more flags, 1000 with the more flag, and 500
  // with neither.
  if (offset_ == 0 && take < message_.size()) {
    out[0] |= EAPTLS_LENGTH;
    PutBe32(out, static_cast<uint32_t>(message_.size()));
  }
  if (take < left) out[0] |= EAPTLS_MORE;
  out.insert(out.end(), message_.begin() + static_cast<ptrdiff_t>(offset_),
             message_.begin() + static_cast<ptrdiff_t>(offset_ + take));
  offset_ += take;
  if (offset_ >= message_.size()) {
    message_.clear();
    offset_ = 0;
  }
  return out;
}

}  // namespace plat::airauth
