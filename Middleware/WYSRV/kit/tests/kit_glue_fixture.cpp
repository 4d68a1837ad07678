/*
 * Builds, around one adapter on the simulated air, all that the glue needs to run: a service
 * context with queues, log and stores, the kit, and an open port. Messages the glue posts land in
 * the CM queue; TakeEvents empties it and dispatches kit requests, Step records each event and
 * answers the deferred ones, and WaitFor repeats Step until a condition holds. Status texts and
 * port statuses arrive by callbacks instead and are kept under locks. Bring must come before
 * Connect, Leave or Step, since it creates the adapter and the service they use.
 */
#include "kit_glue_fixture.h"

#include <cstdio>
#include <cstring>

#include "kvtest/wait.h"
#include "plat/ackit_driver.h"
#include "plat/device.h"
#include "plat/gcc_false_positive.h"
#include "plat/handles.h"
#include "plat/ndis_host.h"
#include "plat/sync.h"
#include "plat/wincrypt.h"
#include "test_certs.h"
#include "wys/guid_text.h"
#include "wyslog/log_reader.h"
#include "wyslog/shared_log.h"
#include "wyslog/status_text.h"
#include "wysrv/connection_manager.h"
#include "wysrv/kit_glue.h"
#include "wysrv/kit_names.h"
#include "wysrv/kit_requests.h"
#include "wysrv/service_queues.h"
#include "wysrv/service_store.h"

namespace kitglue {

namespace {

// Stops at the terminator or at max, so a field filled to its last unit is still read within its
// bounds.
std::u16string Text(const WCHAR* units, size_t max) {
  size_t n = 0;
  while (n < max && units[n]) ++n;
  return std::u16string(units, n);
}

// Keeps only the low byte of each unit, which suits ASCII names, and drops trailing blanks so that
// padded names compare equal to the tests' plain literals.
std::string Narrow(LPCWSTR text) {
  std::string out;
  for (; *text; ++text) out += char(*text);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The port statuses of the kit's state trace records ("port status N").
std::mutex g_statusLock;
// At file scope because the sink is a plain function with no fixture to write to; it outlives each
// test, so Bring empties it.
std::vector<DWORD> g_statuses;

// Only state records whose text begins with the pattern count: "port status 7" adds 7, while other
// text leaves sscanf short of one conversion and is dropped.
void StatusSink(const AC_DEBUG_RECORD* record, const char* text) {
  unsigned status = 0;
  if (record->category == AC_DBG_STATE && text && std::sscanf(text, "port status %u", &status) == 1) {
    std::lock_guard<std::mutex> g(g_statusLock);
    g_statuses.push_back(status);
  }
}

}  // namespace

// Clears the whole field first and copies at most units - 1, so the result is always terminated
// and no old text stays behind it. In a field of 4 units, "alice" becomes "ali"; an empty text
// just clears the field.
void SetText(WCHAR* field, size_t units, const std::u16string& text) {
  std::memset(field, 0, units * sizeof(WCHAR));
  for (size_t i = 0; i < text.size() && i + 1 < units; ++i) field[i] = text[i];
}

WYS_Profile AliceProfile(DWORD authentication, DWORD inner) {
  WYS_Profile p{};
  // If no default profile can be made, the zeroed one is used and the settings below still apply.
  if (auto d = wys::NewDefaultProfile(0)) p = *d;
  SetText(p.pszName, u"Corporate");
  SetText(p.pszSSID, u"CORP");
  wys::MakeGuidText(p.pszProfileID, WYS_GUID_TEXT_LEN);
  p.dwFlags |= WYS_PROFILE_FLAG_ENABLED;
  p.dwAuthentication = authentication;
  p.dwInnerMethod = inner;
  p.dwEncryption = WYS_ENCRYPTION_AES;
  p.dwSecurityMode = WYS_SECURITY_WPA2;
  SetText(p.pszIdentity, u"alice");
  SetText(p.pszDomain, u"KOVANE");
  SetText(p.pszUserPwd, u"Secret-1");
  // The server's certificate is checked only where a test asks for it.
  p.dwValidateServer = 0;
  return p;
}

std::u16string HexThumbprint(const Bytes& der) {
  const auto sha1 = kvcerts::OpenSslSha1(der);
  std::u16string out;
  const char* digits = "0123456789ABCDEF";
  for (uint8_t b : sha1) {
    // High half first: the byte 0x4B gives "4", then "B".
    out += char16_t(digits[b >> 4]);
    out += char16_t(digits[b & 15]);
  }
  return out;
}

// Puts the root into the device's "ROOT" store.
void AddRoot(const Bytes& der) {
  HCERTSTORE s = CertOpenSystemStoreW(0, u"ROOT");
  // Replacing an existing entry lets the same root be added again without an error.
  EXPECT_TRUE(CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(s, 0);
}

// Imports alice's certificate with its key into "MY".
void ImportAlice() {
  Bytes pfx = kvcerts::MakePfx(kvcerts::TestKey(72, 2048), {pki().alice}, "pfx-pass", false);
  CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
  HCERTSTORE imported = PFXImportCertStore(&blob, u"pfx-pass", CRYPT_EXPORTABLE);
  ASSERT_NE(imported, nullptr);
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(imported, nullptr);
  HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
  EXPECT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  CertCloseStore(my, 0);
  // The enumeration is not carried on to its end, so the context it returned has to be freed here.
  // "MY" holds its own copy by then.
  CertFreeCertificateContext(c);
  CertCloseStore(imported, 0);
}

// The kit's 802.1X air "CORP" (kit_8021x_air.h), whose server also knows bob (PEAP only).
plat::air::AirState Corp() {
  plat::air::AirState air = kittest::CorpAir();
  // With this method list, bob's LEAP attempt fails over the method although his password is
  // right.
  air.servers[0].accounts.push_back({"bob", "Secret-2", "KOVANE", "bob", "", {"peap", "mschapv2"}});
  return air;
}

// ---- GlueService --------------------------------------------------------------------------------

GlueService::GlueService() : ctx_(std::make_unique<WYS_ServiceContext>()) {
  std::memset(ctx_.get(), 0, sizeof(WYS_ServiceContext));
  ctx_->Tag = WYS_CONTEXT_TAG;
  ctx_->StopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ServiceQueuesInit(ctx_.get());
  EXPECT_TRUE(ServiceQueuesCreateSemaphores(ctx_.get()));
  EXPECT_TRUE(LogInit());
  // Status texts go into the shared log at once (the IP-monitor thread's work) and are kept.
  LogSetPoster([this](WYS_ServiceContext* ctx, DWORD kind, DWORD code, DWORD length, const void* data) -> DWORD {
    // Only log messages are diverted; the rest go to the real queues, where TakeEvents finds those
    // for the connection manager.
    if (kind != WYS_QUEUE_LOG) return PostServiceMessage(ctx, kind, code, length, data);
    HandleLogMessage(code, static_cast<const BYTE*>(data), length);
    if (code == WYS_LOG_MESSAGE_ENTRY && length == sizeof(WYS_LogEntry)) {
      WYS_LogEntry entry;
      std::memcpy(&entry, data, sizeof(entry));
      std::u16string line = Text(entry.szText, WYS_LOG_TEXT_CHARS);
      std::lock_guard<std::mutex> g(lock_);
      // Cuts the 10-unit time prefix, so tests can compare whole texts: a line of 14 units keeps
      // its last 4. A shorter line is kept as it is.
      texts_.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    return 0;
  });
  LoadServiceStore(ctx_.get());
  // This state belongs to the process, not to the context, so what an earlier service left in it
  // must be wiped.
  std::memset(&CmState(), 0, sizeof(ConnectionManagerState));
  CmTimersInit(ctx_.get());
}

// The kit is shut down first, while the queues and stores still stand. The log poster captured
// this object and must be removed before lock_ and texts_ are destroyed.
GlueService::~GlueService() {
  ShutdownSupplicantKit();
  ReleaseConnectionManager();
  ReleaseServiceStore();
  LogSetPoster(nullptr);
  LogClose();
  ServiceQueuesDelete(ctx_.get());
  CloseHandle(ctx_->StopEvent);
}

void GlueService::SetCurrent(const WYS_Profile& profile) { ServiceProfileStore()->SetCurrentProfile(&profile); }

// Reads, changes and writes back the whole set, so options the caller does not touch keep their
// values.
void GlueService::SetOptions(const std::function<void(WYS_Options&)>& change) {
  wys::OptionsStore& store = ServiceProfileStore()->Options();
  WYS_Options options;
  store.GetOptions(&options);
  change(options);
  ASSERT_TRUE(store.SetOptions(options));
}

std::vector<Event> GlueService::TakeEvents() {
  std::vector<Event> out;
  WYS_ServiceQueue* queue = ServiceQueueOf(ctx_.get(), WYS_QUEUE_CM);
  // A zero timeout makes this a poll: each successful wait uses up one count for one message, and
  // the loop ends when none is left. Messages posted to this queue during a dispatch below are
  // taken in the same call.
  while (WaitForSingleObject(queue->Semaphore, 0) == WAIT_OBJECT_0) {
    WYS_ServiceMessage* m = TakeServiceMessage(ctx_.get(), WYS_QUEUE_CM);
    if (!m) continue;
    Event e;
    e.code = m->Code;
    // A message with less than 4 bytes of data leaves the word at 0.
    if (m->Length >= 4) std::memcpy(&e.word, m->Data, 4);
    if (m->Code == WYS_EVENT_CRED_CALLBACK_REQ && m->Length >= WYS_KIT_REQUEST_EVENT_BYTES)
      std::memcpy(&e.request, m->Data + 4, sizeof(e.request));
    out.push_back(e);
    // The kit request travels on to the dispatcher with its bytes.
    if (m->Code == WYS_EVENT_CRED_CALLBACK_REQ) {
      BYTE data[WYS_KIT_REQUEST_EVENT_BYTES];
      // Copied out because the message goes back to the queue before the dispatch and must not be
      // read after that.
      std::memcpy(data, m->Data, sizeof(data));
      ReturnServiceMessage(ctx_.get(), WYS_QUEUE_CM, m);
      DispatchCredentialEvent(ctx_.get(), data, sizeof(data));
    } else {
      ReturnServiceMessage(ctx_.get(), WYS_QUEUE_CM, m);
    }
  }
  return out;
}

std::vector<std::u16string> GlueService::Texts() {
  std::lock_guard<std::mutex> g(lock_);
  return texts_;
}

std::vector<std::u16string> GlueService::SharedLog() {
  std::vector<std::u16string> out;
  WysLogReader reader;
  if (!reader.Open()) return out;
  std::vector<WysLogLine> lines;
  DWORD next = 0;
  if (reader.ReadAll(&lines, &next))
    for (auto& l : lines) out.push_back(l.text);
  return out;
}

// ---- GlueAir ------------------------------------------------------------------------------------

void GlueAir::SetUp() {
  AirFixture::SetUp();
  plat::ndis::testmp::LoadDriver();
  ASSERT_TRUE(plat::kit::StartKitProtocol());
}

// Undoes the set-up in reverse. The service goes before the adapter, as its destructor shuts down
// the kit that uses the adapter. Without a Bring both pointers are null and the resets do nothing.
void GlueAir::TearDown() {
  events_.clear();
  service_.reset();
  adapter_.reset();
  plat::kit::StopKitProtocol();
  plat::ndis::testmp::UnloadDriver();
  AirFixture::TearDown();
}

void GlueAir::Bring(const plat::air::AirState& state, const std::u16string& adapterName) {
  start(state);
  adapter_ = std::make_unique<kittest::AirAdapter>(*station_, *card_, *air_);
  ASSERT_TRUE(adapter_->add());
  ASSERT_TRUE(plat::ndis::WaitIdle());
  service_ = std::make_unique<GlueService>();
  SetText(service_->ctx()->AdapterName, adapterName);
  ASSERT_EQ(StartSupplicantKit(), 0);
  {
    // Emptied before the sink is installed and the port opened, so Statuses() begins with this
    // port's own records.
    std::lock_guard<std::mutex> g(g_statusLock);
    g_statuses.clear();
  }
  acDebugSetCallback(StatusSink);
  acDebugSetMask(AC_DBG_STATE, 1);
  ASSERT_EQ(OpenKitPort(service_->ctx()), 0);
}

std::vector<DWORD> GlueAir::Statuses() const {
  std::lock_guard<std::mutex> g(g_statusLock);
  return g_statuses;
}

bool GlueAir::SawStatus(DWORD status) const {
  for (DWORD s : Statuses())
    if (s == status) return true;
  return false;
}

void GlueAir::Connect(const WYS_Profile& profile, const std::string& ssid, uint8_t algorithm, uint32_t privacy) {
  // Made current before the start, because the glue answers the kit's requests from the current
  // profile.
  service_->SetCurrent(profile);
  ASSERT_EQ(StartKitAuth(service_->ctx(), &profile), 0);
  adapter_->locked([&] {
    station_->setAuth(algorithm);
    station_->setPrivacy(privacy);
    // Set last: the SSID is what makes the station associate, so algorithm and privacy must
    // already be in place.
    station_->setSsid(ssid);
    return 0;
  });
}

void GlueAir::Leave(const plat::air::AirState& next) {
  // An air without access points makes the station lose its link; WaitFor goes on handling events
  // meanwhile.
  air_->Apply(plat::air::AirState{});
  ASSERT_TRUE(WaitFor([&] { return !card_->associated(); }));
  StopKitAuth(service_->ctx());
  air_->Apply(next);
  // Only the recorded events are forgotten. Texts() and Statuses() keep growing across attempts,
  // so a test that counts them must allow for earlier ones.
  events_.clear();
}

void GlueAir::Step() {
  adapter_->pump();
  for (const Event& e : service_->TakeEvents()) {
    events_.push_back(e);
    // The connection manager answers a parked request once it has credentials; a password
    // retry or change is the authentication's failure, which it posts itself.
    if (e.code == WYS_EVENT_DEFERRED_CRED_REQ) {
      // The added event follows its announcement directly, so Reasons() reports a refused password
      // even though no such message came through the queue. The request is still answered
      // afterwards.
      if (e.word == KIT_DEFERRED_PASSWORD_RETRY || e.word == KIT_DEFERRED_PASSWORD_CHANGE)
        events_.push_back(Event{WYS_EVENT_NOT_AUTH, CM_NOT_AUTH_INVALID_CREDENTIALS, {}});
      AnswerDeferredRequest();
    }
  }
}

bool GlueAir::WaitFor(const std::function<bool()>& cond, int timeoutMs) {
  return kvtest::WaitUntil(
      [&] {
        // Stepping before the check lets cond see the events of the same round.
        Step();
        return cond();
      },
      timeoutMs);
}

// A word of 0 matches any word, as Authenticated() relies on; an event whose word is exactly 0
// cannot be asked for this way.
bool GlueAir::SawEvent(DWORD code, DWORD word) const {
  for (const Event& e : events_)
    if (e.code == code && (word == 0 || e.word == word)) return true;
  return false;
}

std::vector<DWORD> GlueAir::Reasons() const {
  std::vector<DWORD> out;
  for (const Event& e : events_)
    if (e.code == WYS_EVENT_NOT_AUTH) out.push_back(e.word);
  return out;
}

std::vector<std::string> GlueAir::RequestSequence() const {
  std::vector<std::string> out;
  for (const Event& e : events_) {
    if (e.code != WYS_EVENT_CRED_CALLBACK_REQ) continue;
    std::string name = Narrow(KitRequestTypeName(e.request.type));
    // Only the append depends on this test. The suffix keeps a tunnelled method's two identity
    // requests apart, "IDENTITY/0" and "IDENTITY/1", while others stay bare, such as "PASSWORD".
    if (e.request.type == AC_TOKEN_EAP_METHODS || e.request.type == AC_TOKEN_IDENTITY)
      KV_GCC_FALSE_POSITIVE_BEGIN  // GCC 12: literal joined to a moved string
    name += "/" + std::to_string(e.request.word2);
    KV_GCC_FALSE_POSITIVE_END
    out.push_back(name);
  }
  return out;
}

std::vector<DWORD> GlueAir::DeferredKinds() const {
  std::vector<DWORD> out;
  for (const Event& e : events_)
    if (e.code == WYS_EVENT_DEFERRED_CRED_REQ) out.push_back(e.word);
  return out;
}

bool GlueAir::StationAuthorized() {
  // Reads the air's view of the station under the adapter's lock; tests pair it with
  // Authenticated(), which knows only what the glue posted.
  return adapter_->locked([&] { return air_->station().authorized; });
}

}  // namespace kitglue
