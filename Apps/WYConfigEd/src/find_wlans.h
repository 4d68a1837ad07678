// The Find WLANs window (dialog 104): asks the service to scan, lists the networks the radio
// found and makes a profile for the chosen one with the profile editor, then makes it the
// current profile. The object runs the window modally in its constructor; the window ends
// with 1000 after a successful connect, which asks for Manage Profiles next.
#pragma once

#include <vector>

#include "plat/commctrl.h"
#include "plat/dialogs.h"
#include "plat/ndis_80211.h"
#include <string>

class CFindWLANsDlg {
 public:
  explicit CFindWLANsDlg(HWND parent);
  // Releases the menu, the image list and the network buffer.
  virtual ~CFindWLANsDlg();
  CFindWLANsDlg(const CFindWLANsDlg&) = delete;
  CFindWLANsDlg& operator=(const CFindWLANsDlg&) = delete;
  bool GoToManage() const { return goToManage_; }

 private:
  bool goToManage_ = false;
};

INT_PTR FindWLANsDialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);

namespace wyconfiged {

inline constexpr int IDC_NETWORK_LIST = 1021;
inline constexpr UINT IDM_FIND_CONNECT = 40006;
inline constexpr UINT IDM_FIND_REFRESH = 40007;
inline constexpr UINT WM_START_SCAN = 0x8001;  // WM_APP + 1
inline constexpr UINT_PTR kScanTimerId = 0x1111;
inline constexpr UINT kScanTimerMs = 1000;
inline constexpr DWORD kScanEventWaitMs = 4000;  // collecting ends this long after it began
inline constexpr int kScanningIcon = 24;
inline constexpr INT_PTR kFindGoToManage = 1000;
// A profile list longer than this (32 profiles and more) leaves no room for a new profile.
inline constexpr DWORD kProfileListRoom = 6783;
inline constexpr DWORD kSsidBytes = 32;  // an entry's SSID length is used up to this

// The icon of a network: 0 for infrastructure, 12 for ad hoc, + level x 2 + secured.
int NetworkIcon(const NDIS_WLAN_BSSID& entry);
// The cells of a network's row as the list shows them: name, type, channel, signal.
struct NetworkCells {
  std::u16string name, type, channel, signal;
};
NetworkCells NetworkRowCells(HINSTANCE instance, const NDIS_WLAN_BSSID& entry);
// Fills the dialog's list from WYS_GetNetworkList (the size query, then the fetch into the
// window's network buffer, which Connect reads); an empty list and status 5202 are silent,
// other failures show their box over the dialog.
void FillNetworkList(HWND dlg);
// Adds the row of entry `index` of the network buffer to the list; TRUE when the item and
// its three cells were set.
BOOL AddNetworkRow(HWND list, const NDIS_WLAN_BSSID& entry, int index);

}  // namespace wyconfiged
