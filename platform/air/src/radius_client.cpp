// The access point's RADIUS back end: one UDP socket to the server, a reader thread that
// queues answers and wakes the access point, and per conversation the request in flight.
#include "plat/air_radius_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "plat/air_crypto.h"
#include "plat/air_radius.h"
#include "plat/time.h"

namespace plat::air {
namespace {

namespace rd = plat::airauth::radius;

// The largest value, so it never counts as due and loses every std::min without a special case.
constexpr uint64_t kNever = ~0ull;
// The first four are EAP codes, the last is an EAP type; request and identity share the value 1
// but stand in different bytes.
constexpr uint8_t kEapRequest = 1, kEapResponse = 2, kEapSuccess = 3, kEapFailure = 4, kEapIdentity = 1;
constexpr uint32_t kServiceFramed = 2;
constexpr uint32_t kPortTypeWireless = 19;  // Wireless - IEEE 802.11
constexpr uint32_t kFramedMtu = 1400;

// A value longer than an attribute can hold is cut, not refused.
rd::Attribute text(uint8_t type, const std::string& value) {
  return {type, Bytes(value.begin(), value.begin() + long(std::min(value.size(), rd::kMaxAttributeValue)))};
}
// Network byte order: 1400 becomes 00 00 05 78.
rd::Attribute number(uint8_t type, uint32_t v) {
  return {type, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}};
}
// A MAC address as RFC 3580 writes it: "00-10-A4-23-19-C0".
std::string macText(const uint8_t* m) {
  char b[18];
  std::snprintf(b, sizeof b, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  return b;
}
// A bare EAP header; the last two bytes are its length, 4.
Bytes eapOnly(uint8_t code, uint8_t id) { return {code, id, 0, 4}; }

bool loopback(const std::string& address, in_addr* out) {
  return inet_pton(AF_INET, address.c_str(), out) == 1 && (ntohl(out->s_addr) >> 24) == 127;
}

}  // namespace

bool ParseRadiusServer(const std::string& value, RadiusSettings* out, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const std::string prefix = "radius:";
  if (value.rfind(prefix, 0) != 0) return fail("'" + value + "' is not radius:ADDRESS:PORT");
  std::string rest = value.substr(prefix.size());
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return fail("'" + value + "' has no port");
  std::string address = rest.substr(0, colon), port = rest.substr(colon + 1);
  in_addr a{};
  if (!loopback(address, &a)) return fail("RADIUS server '" + address + "' is not a loopback address");
  // The length and digit tests come first because std::stoul throws on text without digits or on
  // overflow; five digits cannot do either.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) == 0 || std::stoul(port) > 65535)
    return fail("RADIUS port '" + port + "' is not a port");
  out->address = address;
  out->port = uint16_t(std::stoul(port));
  return true;
}

// The reader thread only queues datagrams and calls wake. Matching, resending and giving up all
// happen on the caller's thread inside Poll, so nothing is answered or retried unless Poll is
// called.
struct RadiusAuthServer::Impl {
  RadiusSettings settings;
  sockaddr_in server{};
  int fd = -1;
  std::thread reader;
  std::atomic<bool> stop{false};

  // Guards the members below it. Those above are set before the reader starts and then only read,
  // apart from the atomic stop flag.
  std::mutex mu;
  std::function<void()> wake;
  std::deque<Bytes> arrived;  // datagrams from the server, not yet matched
  uint8_t nextIdentifier = 0;
  uint32_t lastConversation = 0;
  Counters counters;

  // The encoded bytes are kept so that a resend is identical, with the same identifier and
  // authenticator; an answer to any of the copies then matches.
  struct Request {
    uint8_t identifier = 0;
    rd::Authenticator authenticator{};
    Bytes bytes;
    int sends = 0;
    uint64_t due = kNever;
    uint8_t eapIdentifier = 0;
  };
  // Holds at most one request in flight and one answer waiting to be collected.
  struct Conversation {
    uint8_t station[6]{}, bssid[6]{};
    std::string ssid;
    std::string userName;
    Bytes state;
    std::optional<Request> pending;
    std::optional<Answer> ready;
  };
  std::map<uint32_t, Conversation> conversations;

  // Waits without holding the mutex, so calls from the access point are not blocked by a quiet
  // socket.
  void readLoop() {
    uint8_t buffer[rd::kMaxPacketLength];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms limit is what lets the loop notice stop when no datagram arrives.
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t n = sizeof from;
      ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got <= 0) continue;
      // Only the server's own address and port answer.
      if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port) continue;
      // The callback is copied under the lock and called after it is released; called inside, it
      // would deadlock as soon as it used Poll or another locking method.
      std::function<void()> w;
      {
        std::lock_guard<std::mutex> lock(mu);
        arrived.emplace_back(buffer, buffer + got);
        w = wake;
      }
      if (w) w();
    }
  }

  // Needs the mutex held. The result of sendto is not examined: a datagram that did not leave is
  // treated like one lost on the way and is sent again when due.
  void send(Request& r) {
    sendto(fd, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    ++r.sends;
    r.due = plat::clock::NowMs() + settings.retransmitMs;
  }

  // Matches the answers that came in with their requests.
  void drain() {
    while (!arrived.empty()) {
      Bytes data = std::move(arrived.front());
      arrived.pop_front();
      // Must come before data[1] is read below.
      if (data.size() < rd::kHeaderLength) {
        ++counters.refused;
        continue;
      }
      Conversation* c = nullptr;
      // Byte 1 is the identifier. Only requests in flight are compared, so the second copy of an
      // answer finds none and is counted as refused.
      for (auto& [id, conv] : conversations)
        if (conv.pending && conv.pending->identifier == data[1]) c = &conv;
      if (!c) {
        ++counters.refused;  // late, duplicate, or unknown
        continue;
      }
      std::string why;
      auto answer = rd::CheckAnswer(data, c->pending->identifier, c->pending->authenticator, settings.secret, &why);
      if (!answer) {
        ++counters.refused;  // forged or damaged: the request stays in flight
        continue;
      }
      ++counters.answers;
      // The answer is built before pending is reset, because answerOf reads the request's
      // authenticator and EAP identifier.
      c->ready = answerOf(*c, *answer);
      c->pending.reset();
    }
  }

  Answer answerOf(Conversation& c, const rd::Packet& packet) {
    Answer a;
    Bytes eap = rd::JoinEapMessage(packet.attributes);
    uint8_t eapId = c.pending->eapIdentifier;
    switch (packet.code) {
      case rd::AccessChallenge: {
        // The server's State is stored for the next request of this conversation; a challenge
        // without one leaves the earlier value in place.
        if (const rd::Attribute* state = rd::Find(packet.attributes, rd::State)) c.state = state->value;
        // Anything shorter than an EAP header is dropped; the outcome is then Continue with no
        // packet to pass on.
        if (eap.size() >= 4) a.packets.push_back(std::move(eap));
        a.outcome = Outcome::Continue;
        return a;
      }
      case rd::AccessAccept: {
        auto recv = rd::FindMicrosoft(packet.attributes, rd::kMsMppeRecvKey);
        auto sendKey = rd::FindMicrosoft(packet.attributes, rd::kMsMppeSendKey);
        std::optional<Bytes> r, s;
        // The keys are encrypted with the shared secret and the authenticator of the request, so
        // they can be read only while that request is still at hand.
        if (recv) r = rd::DecryptMppeKey(*recv, settings.secret, c.pending->authenticator);
        if (sendKey) s = rd::DecryptMppeKey(*sendKey, settings.secret, c.pending->authenticator);
        // The station must receive an EAP Success, so one is made with its last identifier if the
        // server sent none or sent some other packet.
        a.packets.push_back(eap.size() >= 4 && eap[0] == kEapSuccess ? eap : eapOnly(kEapSuccess, eapId));
        a.outcome = Outcome::Success;
        // A method without keys (EAP-MD5, GTC) is accepted without them: the key stays empty
        // and the access point cannot key the link. A Recv-Key shorter than a PMK is no key.
        if (r && r->size() >= 32) {
          // The order is fixed: Recv-Key first, Send-Key behind it. Two 32-byte keys give 64
          // bytes, of which the first 32 serve as the PMK.
          a.key = std::move(*r);
          if (s) a.key.insert(a.key.end(), s->begin(), s->end());
        }
        // Wipes what was not moved into the answer: a Recv-Key too short to use, and the Send-Key,
        // which was copied.
        if (r) OPENSSL_cleanse(r->data(), r->size());
        if (s) OPENSSL_cleanse(s->data(), s->size());
        return a;
      }
      default:  // Access-Reject
        a.packets.push_back(eap.size() >= 4 && eap[0] == kEapFailure ? eap : eapOnly(kEapFailure, eapId));
        a.outcome = Outcome::Failure;
        return a;
    }
  }

  // Resends what is due; a request sent `attempts` times without an answer fails.
  void retransmit() {
    uint64_t now = plat::clock::NowMs();
    for (auto& [id, c] : conversations) {
      if (!c.pending || c.pending->due > now) continue;
      // The first transmission counts as an attempt. With attempts at 3 there are two resends, and
      // the request fails one interval after the third send, so after about three times
      // retransmitMs.
      if (c.pending->sends >= settings.attempts) {
        ++counters.timeouts;
        Answer a;
        a.packets.push_back(eapOnly(kEapFailure, c.pending->eapIdentifier));
        a.outcome = Outcome::Failure;
        c.ready = std::move(a);
        c.pending.reset();
        continue;
      }
      ++counters.resent;
      send(*c.pending);
    }
  }
};

// Cannot report failure directly: on a bad address, port or socket it returns early with fd at -1
// and no reader. ok() then gives false and Receive answers with an EAP Failure.
RadiusAuthServer::RadiusAuthServer(RadiusSettings settings) : p_(std::make_unique<Impl>()) {
  p_->settings = std::move(settings);
  if (p_->settings.attempts < 1) p_->settings.attempts = 1;
  p_->server.sin_family = AF_INET;
  p_->server.sin_port = htons(p_->settings.port);
  // loopback also stores the binary address in the server's socket address.
  if (!loopback(p_->settings.address, &p_->server.sin_addr) || p_->settings.port == 0) return;
  p_->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (p_->fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one, to which the server's answers return.
  if (bind(p_->fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(p_->fd);
    p_->fd = -1;
    return;
  }
  Bytes first = RandomBytes(1);
  p_->nextIdentifier = first.empty() ? 0 : first[0];
  // Started last, when everything the loop reads without the lock is in place.
  p_->reader = std::thread([this] { p_->readLoop(); });
}

// The reader is joined before the socket is closed, so it never polls a closed or reused
// descriptor. The join may have to wait for a running wake callback, so the caller must not hold a
// lock that the callback needs.
RadiusAuthServer::~RadiusAuthServer() {
  p_->stop = true;
  if (p_->reader.joinable()) p_->reader.join();
  if (p_->fd >= 0) close(p_->fd);
}

bool RadiusAuthServer::ok() const { return p_->fd >= 0; }

// Sends nothing to the server; the first RADIUS request goes out when the station's reply reaches
// Receive.
uint32_t RadiusAuthServer::Begin(const uint8_t station[6], const uint8_t bssid[6], const std::string& ssid,
                                 Answer* first) {
  std::lock_guard<std::mutex> lock(p_->mu);
  uint32_t id = ++p_->lastConversation;
  // Skips 0 when the counter wraps, so 0 is never handed out as a conversation.
  if (id == 0) id = ++p_->lastConversation;
  Impl::Conversation& c = p_->conversations[id];
  std::memcpy(c.station, station, 6);
  std::memcpy(c.bssid, bssid, 6);
  c.ssid = ssid;
  // The access point asks the identity itself, as access points do.
  Bytes r = RandomBytes(1);
  *first = Answer{};
  // An identity request of five bytes: code, identifier, two length bytes and the type.
  first->packets.push_back({kEapRequest, r.empty() ? uint8_t(1) : r[0], 0, 5, kEapIdentity});
  return id;
}

// Normally returns an empty answer, because the server's reply arrives later and is collected with
// Poll. Unknown conversations and malformed packets are ignored in the same way.
AuthServer::Answer RadiusAuthServer::Receive(uint32_t conversation, const uint8_t* packet, size_t length) {
  std::lock_guard<std::mutex> lock(p_->mu);
  auto it = p_->conversations.find(conversation);
  if (it == p_->conversations.end() || length < 4 || length > 4000) return {};
  // The length is big-endian: 01 0A means 266. Bytes beyond it are padding from the link and are
  // not forwarded.
  size_t eapLength = size_t(packet[2]) << 8 | packet[3];
  if (eapLength < 4 || eapLength > length || packet[0] != kEapResponse) return {};
  Impl::Conversation& c = it->second;
  if (!ok()) {
    Answer a;
    a.packets.push_back(eapOnly(kEapFailure, packet[1]));
    a.outcome = Outcome::Failure;
    return a;
  }
  // The first identity that is not empty becomes the User-Name of every later request; the name
  // starts after the five bytes of header and type.
  if (eapLength > 4 && packet[4] == kEapIdentity && c.userName.empty())
    c.userName.assign(reinterpret_cast<const char*>(packet) + 5, eapLength - 5);

  Impl::Request r;
  r.identifier = p_->nextIdentifier++;
  r.eapIdentifier = packet[1];
  // Fresh for each request: checking the answer and decrypting its keys both use this value.
  Bytes auth = RandomBytes(16);
  std::copy(auth.begin(), auth.end(), r.authenticator.begin());
  rd::Packet request;
  request.code = rd::AccessRequest;
  request.identifier = r.identifier;
  request.authenticator = r.authenticator;
  auto& at = request.attributes;
  if (!c.userName.empty()) at.push_back(text(rd::UserName, c.userName));
  at.push_back({rd::NasIpAddress, {127, 0, 0, 1}});
  at.push_back(text(rd::NasIdentifier, p_->settings.nasIdentifier));
  at.push_back(number(rd::NasPort, 0));
  at.push_back(text(rd::CalledStationId, macText(c.bssid) + ":" + c.ssid));
  at.push_back(text(rd::CallingStationId, macText(c.station)));
  at.push_back(number(rd::NasPortType, kPortTypeWireless));
  at.push_back(number(rd::ServiceType, kServiceFramed));
  at.push_back(number(rd::FramedMtu, kFramedMtu));
  at.push_back(text(rd::ConnectInfo, "CONNECT 54Mbps 802.11g"));
  if (!c.state.empty()) at.push_back({rd::State, c.state});
  // Adds only the EAP packet's own length, without trailing bytes.
  rd::AddEapMessage(&at, plat::airauth::ByteView(packet, eapLength));
  auto bytes = rd::EncodeRequest(request, p_->settings.secret);
  // On failure an earlier request stays in flight, since pending has not been touched yet.
  if (!bytes) return {};
  r.bytes = std::move(*bytes);
  // A newer response from the station replaces a request still in flight.
  c.pending = std::move(r);
  // An answer not yet collected belongs to the older request and would mislead the station now.
  c.ready.reset();
  ++p_->counters.sent;
  // Sent from its place in the conversation, because r has been moved from and the send count and
  // due time must be kept there.
  p_->send(*c.pending);
  return {};
}

// Also drops a request in flight; an answer that still arrives for it finds no match and is
// refused. An unknown number does nothing.
void RadiusAuthServer::End(uint32_t conversation) {
  std::lock_guard<std::mutex> lock(p_->mu);
  p_->conversations.erase(conversation);
}

// Drains before resending, so an answer already queued is not overtaken by a resend or a timeout.
// Both steps serve all conversations, so this call can make another one's answer ready, which that
// one collects with its own Poll.
bool RadiusAuthServer::Poll(uint32_t conversation, Answer* answer) {
  std::lock_guard<std::mutex> lock(p_->mu);
  p_->drain();
  p_->retransmit();
  auto it = p_->conversations.find(conversation);
  if (it == p_->conversations.end() || !it->second.ready) return false;
  *answer = std::move(*it->second.ready);
  // Moving out leaves the optional engaged; without the reset the next Poll would deliver an empty
  // answer.
  it->second.ready.reset();
  return true;
}

// Tells the caller when to call Poll at the latest, as resends happen nowhere else. With nothing
// in flight it returns the largest value.
uint64_t RadiusAuthServer::NextDueMs() {
  std::lock_guard<std::mutex> lock(p_->mu);
  uint64_t due = kNever;
  for (auto& [id, c] : p_->conversations)
    if (c.pending) due = std::min(due, c.pending->due);
  return due;
}

// The reader may have copied the earlier callback already, so that one can still run once after
// this returns.
void RadiusAuthServer::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(p_->mu);
  p_->wake = std::move(wake);
}

// Returns a copy taken under the lock, so the numbers belong together.
RadiusAuthServer::Counters RadiusAuthServer::counters() const {
  std::lock_guard<std::mutex> lock(p_->mu);
  return p_->counters;
}

}  // namespace plat::air
