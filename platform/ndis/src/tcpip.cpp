// TCP/IP as a protocol of the wrapper: binding it to an adapter hands the adapter (its name,
// description and station address, asked of the miniport) to the device's IP model.
#include "internal.h"
#include "plat/byteorder.h"
#include "plat/iphlp_model.h"

namespace plat::ndis::detail {

NDIS_STATUS BindTcpip(const std::u16string& instanceName) {
  if (!AdapterExists(instanceName)) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  BYTE mac[6] = {};
  ULONG macLength = 0;
  if (QueryAdapter(instanceName, OID_802_3_CURRENT_ADDRESS, mac, sizeof(mac), &macLength, nullptr, 2000) !=
          NDIS_STATUS_SUCCESS ||
      macLength != sizeof(mac))
    macLength = 0;
  char text[256] = {};
  ULONG textLength = 0;
  std::u16string description = instanceName;
  if (QueryAdapter(instanceName, OID_GEN_VENDOR_DESCRIPTION, text, sizeof(text) - 1, &textLength, nullptr, 2000) ==
          NDIS_STATUS_SUCCESS &&
      textLength > 0) {
    ULONG n = std::min<ULONG>(textLength, sizeof(text) - 1);
    std::u16string answer;
    if (n >= 2 && text[1] == '\0') {  // a miniport that answers in UTF-16
      for (ULONG i = 0; i + 1 < n; i += 2) {
        char16_t c = static_cast<char16_t>(plat::LoadLe16(text + i));
        if (c == 0) break;
        answer.push_back(c);
      }
    } else {
      answer = plat::ToUtf16(std::string(text, strnlen(text, n)));
    }
    if (!answer.empty()) description = answer;
  }
  DWORD r = plat::iphlp::BindInterface(instanceName, description, macLength ? mac : nullptr, macLength);
  return r == ERROR_SUCCESS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

NDIS_STATUS UnbindTcpip(const std::u16string& instanceName) {
  DWORD r = plat::iphlp::UnbindInterface(instanceName);
  if (r == ERROR_SUCCESS) return NDIS_STATUS_SUCCESS;
  return r == ERROR_NOT_FOUND ? NDIS_STATUS_ADAPTER_NOT_OPEN : NDIS_STATUS_FAILURE;
}

}  // namespace plat::ndis::detail
