// The profile editor on stored profiles, beside the bare calls it makes, in the same run:
//   - Wizard_Wpa2Psk / Wizard_PeapWithCertificates: the editor opened on a stored profile
//     (WPA2-PSK; PEAP with a user and a server certificate, through both certificate pages),
//     walked with Next to the last page and finished (the record stored again). Making the
//     editor's state (the host thread) is not timed.
//   - *_Baseline_BareCalls: what that run asks of the services API and the certificate
//     library and nothing else: WYS_GetProfile, the WYS_GetOptions of loading and of the mode
//     page, the certificate-list reads ("MY" and "ROOT" at loading and when each certificate
//     page shows), WYS_SetProfile.
// Everything runs on the device's virtual clock (nothing here waits on it); times are real.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cm/certificates.h"
#include "editor_fixture.h"
#include "editor_state.h"
#include "kvtest/bench.h"
#include "profile_entry.h"
#include "plat/wincrypt.h"
#include "profile_wizard.h"
#include "radio_scenario.h"
#include "resource_ids.h"
#include "test_certs.h"

namespace {

struct Bench {
  kvtest::TempDevice device;
  ownradio::RadioScenario radio;
};
Bench* g_bench = nullptr;
WYS_Profile g_psk{}, g_peap{};

void SetText(WCHAR* field, size_t units, const std::u16string& text) {
  std::memset(field, 0, units * sizeof(WCHAR));
  text.copy(field, std::min(text.size(), units - 1));
}
#define SET(field, text) SetText(field, sizeof(field) / sizeof(WCHAR), text)

std::u16string AddUserCert() {
  kvcerts::CertRecipe recipe;
  recipe.subject = {{{"O", "Kovane Bench"}}, {{"CN", "Bench User"}}};
  recipe.key = kvcerts::TestKey(3);
  recipe.serial = 9001;
  const kvcerts::Bytes der = kvcerts::MakeCert(recipe);
  HCERTSTORE s = CertOpenSystemStoreW(0, u"MY");
  PCCERT_CONTEXT c = nullptr;
  std::u16string hex;
  if (s && CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                            CERT_STORE_ADD_ALWAYS, &c)) {
    BYTE h[20] = {};
    DWORD n = sizeof h;
    CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, h, &n);
    for (DWORD i = 0; i < n; ++i) {
      hex += u"0123456789abcdef"[h[i] >> 4];
      hex += u"0123456789abcdef"[h[i] & 15];
    }
    CertFreeCertificateContext(c);
  }
  if (s) CertCloseStore(s, 0);
  return hex;
}

std::u16string FirstRoot() {
  CM_CertNode* list = nullptr;
  std::u16string hex;
  if (CM_GetListFromStore(CM_LIST_ROOT, &list) == 0 && list)
    for (DWORD i = 0; i < list->dwHashLen; ++i) {
      hex += u"0123456789abcdef"[list->Hash[i] >> 4];
      hex += u"0123456789abcdef"[list->Hash[i] & 15];
    }
  CM_FreeCertList(&list);
  return hex;
}

bool Prepare(std::string* error) {
  auto& api = g_bench->radio.api();
  for (WYS_Profile* p : {&g_psk, &g_peap}) {
    p->dwVersion = WYS_PROFILE_VERSION;
    if (api.InitProfile(p) != 0) return *error = "WYS_InitProfile", false;
  }
  SET(g_psk.pszName, u"Bench PSK");
  g_psk.dwSecurityMode = 3;
  g_psk.dwEncryption = 5;
  SET(g_psk.pszPassphrase, u"bench passphrase");
  SET(g_peap.pszName, u"Bench PEAP");
  g_peap.dwSecurityMode = 5;
  g_peap.dwAuthentication = 4;
  g_peap.dwInnerMethod = 26;
  g_peap.dwEncryption = 5;
  SET(g_peap.pszIdentity, u"bench");
  SET(g_peap.pszUserPwd, u"pw");
  SET(g_peap.pszUserCertHash, AddUserCert());
  SET(g_peap.pszServerCertHash, FirstRoot());
  for (WYS_Profile* p : {&g_psk, &g_peap})
    if (api.SetProfile(p) != 0) return *error = "WYS_SetProfile", false;
  return true;
}

void Walk(benchmark::State& state, const WYS_Profile& record) {
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<edtest::ProfileEditorHost>();
    state.ResumeTiming();
    HWND dlg = host->Open(record, [] {
      WYS_RadioCaps& c = wyconfiged::Editor().radioCaps;
      c.dwPeapInnerMethods |= 0x92;
      c.dwEncryptions |= 0x1F;
    });
    CProfileWizard& w = host->wizard();
    for (int i = 0; i < 30 && w.current() != &w.page(CProfileWizard::kBatteryUsage); ++i)
      kvwin::Click(GetDlgItem(dlg, wyconfiged::IDC_NEXT));
    if (w.current() != &w.page(CProfileWizard::kBatteryUsage)) {
      state.SkipWithError("the walk stopped before the last page");
      PostMessageW(dlg, WM_CLOSE, wyconfiged::kProfileStored, 0);
      host->Wait();
      break;
    }
    kvwin::Click(GetDlgItem(dlg, wyconfiged::IDC_FINISH));
    if (host->Wait() != wyconfiged::kProfileStored) state.SkipWithError("Finish did not store");
    state.PauseTiming();
    host.reset();
    state.ResumeTiming();
  }
}

void BareCalls(benchmark::State& state, const WYS_Profile& record, int certReads) {
  auto& api = g_bench->radio.api();
  for (auto _ : state) {
    WYS_Profile p{};
    p.dwVersion = WYS_PROFILE_VERSION;
    std::memcpy(p.pszProfileID, record.pszProfileID, sizeof p.pszProfileID);
    if (api.GetProfile(&p) != 0) state.SkipWithError("WYS_GetProfile failed");
    for (int i = 0; i < 2; ++i) {
      WYS_Options o{};
      o.dwVersion = WYS_OPTIONS_VERSION;
      api.GetOptions(&o);
    }
    for (int i = 0; i < certReads; ++i) {
      CM_CertNode* list = nullptr;
      CM_GetListFromStore(i % 2 ? CM_LIST_ROOT : CM_LIST_USER, &list);
      CM_FreeCertList(&list);
    }
    if (api.SetProfile(&p) != 0) state.SkipWithError("WYS_SetProfile failed");
  }
}

void Wizard_Wpa2Psk(benchmark::State& state) { Walk(state, g_psk); }
void Wizard_Wpa2Psk_Baseline_BareCalls(benchmark::State& state) { BareCalls(state, g_psk, 2); }
void Wizard_PeapWithCertificates(benchmark::State& state) { Walk(state, g_peap); }
void Wizard_PeapWithCertificates_Baseline_BareCalls(benchmark::State& state) { BareCalls(state, g_peap, 4); }

KV_BENCHMARK(Wizard_Wpa2Psk)->Unit(benchmark::kMillisecond)->UseRealTime();
KV_BENCHMARK(Wizard_Wpa2Psk_Baseline_BareCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
KV_BENCHMARK(Wizard_PeapWithCertificates)->Unit(benchmark::kMillisecond)->UseRealTime();
KV_BENCHMARK(Wizard_PeapWithCertificates_Baseline_BareCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_bench = new Bench();
  std::string error;
  int status = 0;
  if (g_bench->radio.Start(ownradio::ScenarioAir(), &error) && Prepare(&error)) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    std::fprintf(stderr, "the device did not start: %s\n", error.c_str());
    status = 1;
  }
  benchmark::Shutdown();
  if (!g_bench->radio.Stop()) status = 1;
  delete g_bench;
  return status;
}
