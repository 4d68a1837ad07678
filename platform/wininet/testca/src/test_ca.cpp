/*
 * Serves the enrolment pages from a background thread and signs certificates with a CA key and
 * certificate made in the constructor. A posted request is cut from the form body, unescaped,
 * base64-decoded, checked against its own signature and turned into a certificate, stored under a
 * number that the later GET looks up. Handlers run apart from the test's own thread, so both sides
 * take one lock for the options, the issued certificates and the record of what was seen. Start
 * binds the port and launches the thread; Stop joins it.
 */
#include "kvtest/test_ca.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>

namespace kvtest {

namespace {

std::vector<uint8_t> derOf(X509* x) {
  int n = i2d_X509(x, nullptr);
  std::vector<uint8_t> der(n > 0 ? n : 0);
  unsigned char* w = der.data();
  if (n > 0) i2d_X509(x, &w);
  return der;
}

// EVP_EncodeBlock also writes a closing zero that its result does not count, so the buffer has one
// byte more and is cut back: 5 bytes need 4 * 2 + 1 = 9, and 8 remain.
std::string base64(const std::vector<uint8_t>& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

// Decodes base64, passing over white space; empty on anything else.
std::vector<uint8_t> unbase64(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.empty() || clean.size() % 4) return {};
  std::vector<uint8_t> out(clean.size() / 4 * 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return {};
  // The decoder counts padding as zero bytes, so they are taken off here: "TWE=" gives n = 3 and
  // pad = 1, leaving 2 bytes.
  size_t pad = clean.size() >= 2 && clean[clean.size() - 1] == '=' ? (clean[clean.size() - 2] == '=' ? 2 : 1) : 0;
  out.resize(n - pad);
  return out;
}

// Undoes the form escapes (%XX and '+').
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or non-hex escape is copied as it stands. An unescaped '+' becomes a space,
    // which unbase64 later drops, so a client must send the '+' of base64 as %2B.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace

struct TestCa::Impl {
  httplib::Server server;
  std::thread thread;
  // Guards options, issued, nextId and seen. The key and certificate are set only in the TestCa
  // constructor, so CaCert reads the certificate without it.
  mutable std::mutex lock;
  Options options;
  EVP_PKEY* caKey = nullptr;
  X509* caCert = nullptr;
  std::map<int, std::vector<uint8_t>> issued;
  int nextId = 17;
  Seen seen;

  ~Impl() {
    X509_free(caCert);
    EVP_PKEY_free(caKey);
  }

  // Called with lock held. On false the 401 answer is already filled in and the handler just
  // returns; the header has to match the expected value exactly.
  bool authorized(const httplib::Request& req, httplib::Response& res) {
    if (options.user.empty()) return true;
    const std::string pair = options.user + ":" + options.password;
    const std::string want = "Basic " + base64(std::vector<uint8_t>(pair.begin(), pair.end()));
    if (req.has_header("Authorization") && req.get_header_value("Authorization") == want) return true;
    ++seen.unauthorized;
    res.status = 401;
    res.set_header("WWW-Authenticate", "Basic realm=\"Kovane Test CA\"");
    reply(res, "<html><body>Access denied</body></html>");
    return false;
  }

  void reply(httplib::Response& res, const std::string& body, const char* type = "text/html") {
    if (!options.chunked) {
      res.set_content(body, type);
      return;
    }
    // The provider runs after the handler has returned, when body may be gone, so it shares
    // ownership of a copy. It sends what remains from offset on and then ends the answer.
    auto copy = std::make_shared<std::string>(body);
    res.set_chunked_content_provider(type, [copy](size_t offset, httplib::DataSink& sink) {
      if (offset < copy->size()) sink.write(copy->data() + offset, copy->size() - offset);
      sink.done();
      return true;
    });
  }

  // Issues a certificate for a verified PKCS#10 request; its number, or -1.
  int issue(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    if (!req) return -1;
    EVP_PKEY* pub = X509_REQ_get0_pubkey(req);
    // The request must be signed by the key it carries. pub belongs to req and is not freed; a
    // refused request uses up no number.
    if (!pub || X509_REQ_verify(req, pub) != 1) {
      X509_REQ_free(req);
      return -1;
    }
    int id = nextId++;
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), id);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 365L * 86400);
    X509_NAME* name = X509_NAME_new();
    // The subject in the request is ignored: the name is the user's, or without one enrolled-17
    // for the first certificate.
    std::string cn = options.user.empty() ? "enrolled-" + std::to_string(id) : options.user;
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Kovane Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_subject_name(x, name);
    X509_NAME_free(name);
    X509_set_issuer_name(x, X509_get_subject_name(caCert));
    // With otherKey the CA's public key goes in, so the certificate does not match the requester's
    // private key.
    X509_set_pubkey(x, options.otherKey ? caKey : pub);
    X509_sign(x, caKey, EVP_sha256());
    issued[id] = derOf(x);
    X509_free(x);
    X509_REQ_free(req);
    return id;
  }
};

TestCa::TestCa() : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  // The bit count is read as a variable argument of type size_t, so the cast is needed.
  m.caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024));
  m.caCert = X509_new();
  X509_set_version(m.caCert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(m.caCert), 1);
  X509_gmtime_adj(X509_getm_notBefore(m.caCert), 0);
  X509_gmtime_adj(X509_getm_notAfter(m.caCert), 3650L * 86400);
  X509_NAME* name = X509_get_subject_name(m.caCert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Kovane Test CA"), -1,
                             -1, 0);
  X509_set_issuer_name(m.caCert, name);
  X509_set_pubkey(m.caCert, m.caKey);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, m.caCert, m.caCert, nullptr, nullptr, 0);
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
  X509_add_ext(m.caCert, bc, -1);
  X509_EXTENSION_free(bc);
  X509_sign(m.caCert, m.caKey, EVP_sha256());

  m.server.Post("/certsrv/certfnsh.asp", [&m](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(m.lock);
    // Recorded before the authentication check, so refused posts count too.
    ++m.seen.posts;
    m.seen.userAgent = req.get_header_value("User-Agent");
    m.seen.contentType = req.get_header_value("Content-Type");
    m.seen.body = req.body;
    m.seen.authorization = req.get_header_value("Authorization");
    if (!m.authorized(req, res)) return;
    if (m.options.mode == Mode::Fail) {
      m.reply(res, "<html><body>Your certificate request was denied.</body></html>");
      return;
    }
    if (m.options.mode == Mode::Pending) {
      m.reply(res, "<html><body>Certificate Pending: your request has been received.</body></html>");
      return;
    }
    const std::string& body = req.body;
    auto from = body.find("CertRequest=");
    auto to = body.find("&CertAttrib=");
    if (from == std::string::npos || to == std::string::npos || to < from) {
      res.status = 400;
      return;
    }
    // 12 is the length of "CertRequest=". For "CertRequest=x&CertAttrib=y" the cut is substr(12,
    // 1), or "x", which is no whole base64 group, so issue gets empty input and the answer is 400.
    int id = m.issue(unbase64(unescape(body.substr(from + 12, to - from - 12))));
    if (id < 0) {
      res.status = 400;
      return;
    }
    m.reply(res, "<html><body>Certificate Issued. <a href=\"certnew.cer?ReqID=" + std::to_string(id) +
                     "&Enc=b64\">Download certificate</a></body></html>");
  });
  m.server.Get("/certsrv/certnew.cer", [&m](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard guard(m.lock);
    ++m.seen.gets;
    m.seen.userAgent = req.get_header_value("User-Agent");
    m.seen.authorization = req.get_header_value("Authorization");
    if (!m.authorized(req, res)) return;
    // The name is matched with its case, ReqId, unlike the ReqID of the link. Text that is no
    // number reads as 0, which is never issued, so it ends in 404.
    auto it = req.has_param("ReqId") ? m.issued.find(std::atoi(req.get_param_value("ReqId").c_str())) : m.issued.end();
    if (it == m.issued.end()) {
      res.status = 404;
      return;
    }
    std::string b64 = base64(it->second), page = "-----BEGIN CERTIFICATE-----\r\n";
    for (size_t i = 0; i < b64.size(); i += 64) page += b64.substr(i, 64) + "\r\n";
    page += "-----END CERTIFICATE-----\r\n";
    m.reply(res, page, "application/pkix-cert");
  });
}

TestCa::~TestCa() { Stop(); }

bool TestCa::Start() {
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // Stop must find the server running, or it would not end the loop.
  while (!impl_->server.is_running()) std::this_thread::yield();
  return true;
}

void TestCa::Stop() {
  // Not joinable means never started or already stopped, so a test may call Stop and the
  // destructor may call it again.
  if (impl_->thread.joinable()) {
    impl_->server.stop();
    impl_->thread.join();
  }
}

void TestCa::SetOptions(const Options& options) {
  std::lock_guard guard(impl_->lock);
  impl_->options = options;
}

std::vector<uint8_t> TestCa::CaCert() const { return derOf(impl_->caCert); }

std::vector<uint8_t> TestCa::Issued(int n) const {
  std::lock_guard guard(impl_->lock);
  auto it = impl_->issued.find(n);
  return it == impl_->issued.end() ? std::vector<uint8_t>{} : it->second;
}

TestCa::Seen TestCa::seen() const {
  std::lock_guard guard(impl_->lock);
  return impl_->seen;
}

}  // namespace kvtest
