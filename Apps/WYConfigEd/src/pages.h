// The profile editor's page classes: what each page does with its own controls (lists by
// mode, security and radio capabilities, validation, keys, certificates, passkey), used by
// the wizard's loading and saving and by the dialog's branch rules.
#pragma once

#include <vector>

#include "cm/certificates.h"
#include "wizard_page.h"
#include "wys/profile.h"

// Operating mode and country.
class CModePage : public CWizardPage {
 public:
  static constexpr LPARAM kAnyCountry = 0x2020;     // "  "
  static constexpr LPARAM kInternational = 0x4952;  // "IR"
  static void FillCountries(HWND dlg);
  static void UpdateAnyCountryEntry(HWND dlg, DWORD mode);
  static void SelectCountry(HWND dlg, LPCWSTR code);
  // Writes the selected item's code (3 units with the terminator); unchanged when none.
  static void GetCountryCode(HWND dlg, LPWSTR out);
  void SetModeBranch(HWND dlg, DWORD mode);
};

class CAdHocPage : public CWizardPage {
 public:
  // The ad hoc channels of the country for the band mask: each once, ascending, 2.4 GHz
  // first; text "%d (%d MHz)", data the frequency.
  static void FillChannels(HWND dlg, LPCWSTR code, DWORD band, DWORD mode);
  // The channel numbers of a list text (numbers between blanks): each once, ascending.
  static std::vector<int> ParseChannels(LPCWSTR text);
};

class CBandPage : public CWizardPage {};
class CSmartScanPage : public CWizardPage {};

class CAuthenticationPage : public CWizardPage {
 public:
  // Fills both combos for the stored pair; a mismatch shows "Oops" and makes both 1.
  void Load(HWND dlg, DWORD& securityMode, DWORD& authentication);
  void FillAuthTypes(HWND dlg, DWORD authentication, DWORD securityMode);
};

class CTunnelTypePage : public CWizardPage {
 public:
  static void FillInnerMethods(HWND dlg, DWORD authentication);
  void UpdateUserCertificate(HWND dlg);
};

// The 802.1x identity page and the user-name page.
class CIdentityPage : public CWizardPage {
 public:
  static void LimitPairLength(HWND dlg, int first, int second);
  void UpdateForAuthentication(DWORD authentication, DWORD inner, BOOL userCert);
  void OnShow(HWND dlg) override;
  BOOL IsIdentityInUse() const { return identityInUse_; }
  void SetIdentityInUse(BOOL v) { identityInUse_ = v ? 1 : 0; }

 private:
  DWORD identityInUse_ = 0;
};

// The user-name page: its branch follows its two texts whenever it is shown, so a domain
// without a user name is refused at every Next (a refused page is shown again, and the
// identity page's rule alone would let the next Next go on).
class CUserCredentialsPage : public CIdentityPage {
 public:
  // Branch 2 (the page's error) for a domain without a user name, else the branch of the
  // selected authentication type, inner method and user-certificate box.
  void ApplyUserNameRule(HWND dlg);
  void OnShow(HWND dlg) override { ApplyUserNameRule(dlg); }
};

class CPasswordPage : public CWizardPage {
 public:
  void Load(HWND dlg, const WYS_Profile& record);
  void Update(HWND dlg);
  void OnShow(HWND dlg) override { Update(dlg); }
  BOOL OnNext(HWND dlg) override;
  void ShowStaticToken(HWND dlg, BOOL show);
};

class CCredentialCachePage : public CWizardPage {
 public:
  void OnShow(HWND dlg) override;
};

class CTimeCacheOptionsPage : public CWizardPage {
 public:
  BOOL Validate(HWND dlg) override;
  // The minutes text as 1..1440, or 0 when it is not such a number.
  static DWORD ReadMinutes(HWND dlg);
};

class CAtTimeEntryPage : public CWizardPage {
 public:
  static BOOL IsValidTimeText(HWND dlg);
  static BOOL IsValidTime(LPCWSTR text);
  static DWORD ParseTime(LPCWSTR text);
  static void FormatTime(DWORD value, LPWSTR out);  // 6 units
  static DWORD ReadListTime(HWND dlg, int index);
  // ">", "X", "<".
  static void Add(HWND dlg);
  static void Remove(HWND dlg);
  static void MoveBack(HWND dlg);
};

class CEncryptionPage : public CWizardPage {
 public:
  void Load(HWND dlg, WYS_Profile& record);
  void OnShow(HWND dlg) override;
  void Update(HWND dlg);
  void UpdateBranch(HWND dlg);
  void ShowKeyControls(HWND dlg, BOOL show);
  void EnableKeyControls(HWND dlg, BOOL enable);
};

class CPasskeyPage : public CWizardPage {
 public:
  // The four keys (26 digits each) from the passkey edit; 1, writing nothing, when its
  // length is not 4 to 32.
  static DWORD MakeWepKeys(HWND dlg, DWORD encryption, LPCWSTR ssid, WCHAR (*keys)[WYS_WEP_KEY_TEXT_LEN]);
  // The edit's rule for the selected encryption: its limit and the branch.
  void ApplyRule(HWND dlg);
  // The branch follows the text whenever the page shows, so an untouched empty or short
  // passkey is refused at Next too.
  void OnShow(HWND dlg) override { ApplyRule(dlg); }
};

class CKeyEntryPage : public CWizardPage {
 public:
  static constexpr DWORD kKeyUnits = 28;
  void SubclassKeyEdits(HWND dlg);
  void SetKeyIndex(DWORD index) { index_ = index & 3; }
  void SetKey(DWORD index, LPCWSTR text);
  void GetKey(DWORD index, LPWSTR out) const;  // 27 units
  void BackupKeys();
  static BOOL IsValidKey(LPCWSTR key, DWORD encryption);
  static BOOL IsHexDigit(WCHAR c);
  void ShowKey(HWND dlg, DWORD encryption);
  void StoreEditedKeyPart(HWND dlg, int id);
  BOOL OnBack(HWND dlg) override;
  BOOL Validate(HWND dlg) override;
  LPCWSTR Key(DWORD index) const { return keys_[index & 3]; }

 private:
  DWORD index_ = 0;
  WCHAR keys_[4][kKeyUnits] = {};
  WCHAR backup_[4][kKeyUnits] = {};
};

class CIPAddressPage : public CWizardPage {
 public:
  BOOL Validate(HWND dlg) override;
  enum Rule { kAddress, kMask, kRouter };
  static BOOL IsValid(LPCWSTR text, Rule rule);
};

class CTransmitPowerPage : public CWizardPage {
 public:
  static void FillPowerLevels(HWND dlg, DWORD mode);
};

class CBatteryUsagePage : public CWizardPage {
 public:
  static void Update(HWND dlg, DWORD mode, DWORD powerIndex);
};

// The certificate pages' base: its own copy of the library's list, the selected thumbprint.
class CCertListPage : public CWizardPage {
 public:
  ~CCertListPage() override;
  BOOL FillList(HWND dlg, int combo, DWORD storeType);
  void ReadSelection(HWND dlg, int combo);
  void ThumbprintToText(LPWSTR out) const;  // 65 units
  void TextToThumbprint(LPCWSTR text);
  // Starts "CertKeeper.exe" with "/GUIIMPORT", or with "/GUIIMPORT P" and the access password
  // as one message of the queue "KovaneCertKeeperPassword" when one is set. No failure report.
  static BOOL StartCertImporter(HWND dlg);
  // Closes the hand-over queue of the last start (at the next start and at the editor's exit).
  static void ClosePasswordQueue();
  static constexpr WCHAR kPasswordQueue[] = u"KovaneCertKeeperPassword";
  static constexpr DWORD kPasswordMessageUnits = 128;
  void OnInstall(HWND dlg);
  DWORD ThumbprintLength() const { return hashLen_; }

 protected:
  virtual int Combo() const = 0;
  virtual DWORD Store() const = 0;

 private:
  void FreeList();
  CM_CertNode* list_ = nullptr;
  CM_CertNode* current_ = nullptr;
  DWORD hashLen_ = 0;
  BYTE hash_[32] = {};
};

class CExistingServerCertsPage : public CCertListPage {
 public:
  void OnShow(HWND dlg) override;

 protected:
  int Combo() const override { return 1103; }
  DWORD Store() const override { return CM_LIST_ROOT; }
};

class CExistingUserCertsPage : public CCertListPage {
 public:
  void OnShow(HWND dlg) override;
  static BOOL NeedsUserCert(DWORD authentication, DWORD inner, BOOL userCert);

 protected:
  int Combo() const override { return 1102; }
  DWORD Store() const override { return CM_LIST_USER; }
};
