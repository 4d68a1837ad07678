// X authority of the live windows. An X server of the device's own admits only the holders of
// a cookie kept in an Xauthority file of the owner's (the list of entries X clients read from
// $XAUTHORITY); the live windows open a display only with the cookie such a file holds for it
// and only when its server admits nobody else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/visibility.h"

struct _XDisplay;

KV_EXPORTS_BEGIN

namespace kvwin {

// The cookie's protocol and its length in bytes.
inline constexpr char kCookieProtocol[] = "MIT-MAGIC-COOKIE-1";
inline constexpr size_t kCookieBytes = 16;

// The address families of an Xauthority entry that a display on this host is matched by.
inline constexpr uint16_t kFamilyInternet = 0;      // address: 4 bytes of an IPv4 address
inline constexpr uint16_t kFamilyInternet6 = 6;     // address: 16 bytes of an IPv6 address
inline constexpr uint16_t kFamilyLocal = 256;       // address: the host's name
inline constexpr uint16_t kFamilyWild = 65535;      // any address

// One entry of an Xauthority file: on disk a big-endian 16-bit family, then address, display
// number, protocol name and data, each a big-endian 16-bit length and that many bytes.
struct AuthorityEntry {
  uint16_t family = kFamilyWild;
  std::string address;
  std::string number;  // the display number as text; empty: every display
  std::string name;    // the protocol
  std::string data;    // the cookie
};

// The bytes of an Xauthority file holding the entries (a field of 65536 bytes or more is cut).
std::string FormatAuthority(const std::vector<AuthorityEntry>& entries);
// The entries of an Xauthority file's bytes; false when the bytes are not a whole list of
// entries (a length running past the end, a trailing piece).
bool ParseAuthority(std::string_view bytes, std::vector<AuthorityEntry>* entries);

// The MIT-MAGIC-COOKIE-1 that entries hold for a display ("[host]:N[.S]", "unix:N"), matched as
// X clients match it: an entry for every address, or for this host by its name (a display on
// this host: no host, "unix", or a loopback name or address), or for the display's numeric
// address; its number that of the display, or empty. The first such entry counts; false when
// none does (or the display's name is not of those forms).
bool CookieFor(const std::vector<AuthorityEntry>& entries, std::string_view display, std::string* cookie);

// Writes `file` anew as an Xauthority file holding one fresh cookie (16 bytes from the
// operating system's random source) for every display: written whole, readable and writable by
// the owner alone, beside it and then renamed over it, so a reader sees the old file or the
// new one. False with the reason in *error (nothing is left beside it then).
bool WriteFreshAuthority(const std::string& file, std::string* error);

// The user's own Xauthority file, as X clients find it: $XAUTHORITY, else $HOME/.Xauthority;
// empty when neither variable is set.
std::string UserAuthority();

// Opens the display (NULL or empty: $DISPLAY) with the cookie that the Xauthority file holds for
// it, and keeps the connection only when the server admits nobody else: its access control is
// on and its host list grants no host and no user but this one. NULL with the reason in
// *error (a file without a cookie for the display, a server that refuses the cookie or does not
// answer, a server that lets others in). The cookie goes to this connection alone: the process's
// other connections, earlier or later, keep theirs.
_XDisplay* OpenPrivateDisplay(const char* display, const std::string& authority, std::string* error);

}  // namespace kvwin

KV_EXPORTS_END
