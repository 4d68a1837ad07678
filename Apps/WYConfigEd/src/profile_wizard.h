// CProfileWizard: the profile editor's 25 pages, the current page, and the profile record the
// editor edits (2264 bytes, kept for the whole run). The caller fills the record, runs
// CProfileEntryDlg, and reads the record and the cancelled flag afterwards.
#pragma once

#include <memory>

#include "pages.h"
#include "wizard_page.h"
#include "wys/profile.h"

class CProfileWizard {
 public:
  // The pages in the wizard's order.
  enum Page {
    kExistingServerCerts,
    kExistingUserCerts,
    kIdentification,
    kBand,
    kAdHoc,
    kMode,
    kSmartScan,
    kTunnelType,
    kAuthentication,
    kServerName,
    kIdentity,
    kCredentialCache,
    kTimeCacheOptions,
    kAtTimeEntry,
    kUserCredentials,
    kPassword,
    kEncryption,
    kPasskey,
    kKeyEntry,
    kIpConfig,
    kIpAddressEntry,
    kAdvancedIpAddressEntry,
    kDualDnsAddressEntry,
    kTransmitPower,
    kBatteryUsage,
    kPageCount
  };

  explicit CProfileWizard(HINSTANCE instance);
  virtual ~CProfileWizard();  // clears and frees the record
  CProfileWizard(const CProfileWizard&) = delete;
  CProfileWizard& operator=(const CProfileWizard&) = delete;

  // Next: validate the current page (its error box when it refuses), OnNext, then hide it and
  // show its successor (itself again when the lookup answers it). Back: OnBack, then the page
  // Next came from. Nothing without a current page.
  void Next(HWND dlg);
  void Back(HWND dlg);
  // Fills the pages from the record (every page hidden first) and makes the Identification
  // page current and shown. Without a record only the last step runs.
  void LoadProfile(HWND dlg);
  // Writes the pages back into the record; nothing without a record. FALSE, changing
  // nothing, when "Use Passkey" asks for WEP keys from a passkey of an unusable length.
  BOOL SaveProfile(HWND dlg);
  // A profile the editor makes holds no built-in key: after WYS_InitProfile, whose new record
  // carries the service's default WEP keys, Add and Connect clear each key that is the
  // built-in one, so the key page shows none as stored and asks for them. Keys an
  // administrator set as the device's defaults ("DefaultWEPKeys") stay, as does every stored
  // key of an edited profile.
  void ClearNewProfileKeys();
  // The ad hoc channels for the selected country and mode, the options re-read.
  void FillChannelsForCountry(HWND dlg);
  // The user typed into the password or the passkey edit (a typed text is stored as typed,
  // even one of "*" only).
  void MarkPasswordTouched() { passwordTouched_ = true; }
  void MarkPassphraseTouched() { passphraseTouched_ = true; }
  // Refills the user-certificate list 1102 from "MY" and the server-certificate list 1103
  // from "ROOT".
  void RefillCertificateLists(HWND dlg);
  // The Identification page's branch for the name in 1003: 1 when it is not empty and starts
  // with neither a blank nor a tab.
  static DWORD NameBranch(HWND dlg);
  // Enables or disables an edit and makes it writable or read-only to match.
  static void EnableEdit(HWND dlg, int id, BOOL enable);

  CWizardPage& page(Page p) { return *pages_[p]; }
  template <typename T>
  T& as(Page p) { return static_cast<T&>(*pages_[p]); }
  CModePage& mode() { return as<CModePage>(kMode); }
  CAuthenticationPage& authentication() { return as<CAuthenticationPage>(kAuthentication); }
  CTunnelTypePage& tunnel() { return as<CTunnelTypePage>(kTunnelType); }
  CIdentityPage& identity() { return as<CIdentityPage>(kIdentity); }
  CUserCredentialsPage& userCredentials() { return as<CUserCredentialsPage>(kUserCredentials); }
  CPasswordPage& password() { return as<CPasswordPage>(kPassword); }
  CEncryptionPage& encryption() { return as<CEncryptionPage>(kEncryption); }
  CPasskeyPage& passkey() { return as<CPasskeyPage>(kPasskey); }
  CKeyEntryPage& keys() { return as<CKeyEntryPage>(kKeyEntry); }
  CExistingUserCertsPage& userCerts() { return as<CExistingUserCertsPage>(kExistingUserCerts); }
  CExistingServerCertsPage& serverCerts() { return as<CExistingServerCertsPage>(kExistingServerCerts); }
  CWizardPage* current() { return current_; }
  WYS_Profile* record() { return record_; }
  HINSTANCE instance() const { return instance_; }

 private:
  void Build();
  void ShowCurrent(HWND dlg);

  std::unique_ptr<CWizardPage> pages_[kPageCount];
  CWizardPage* current_ = nullptr;
  WYS_Profile* record_ = nullptr;
  HINSTANCE instance_;
  bool passwordTouched_ = false;
  bool passphraseTouched_ = false;
};
