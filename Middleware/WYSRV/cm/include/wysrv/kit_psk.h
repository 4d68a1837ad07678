// The pre-shared key of a WPA or WPA2 pass-phrase profile: derived from the profile's pass
// phrase and SSID each time authentication starts (the pass-phrase-to-PSK mapping of IEEE
// 802.11i: PBKDF2 with HMAC-SHA1, 4096 iterations, the SSID as salt, 256 bits) and handed to
// the supplicant kit's port.
//
// The key and every buffer that held it or the pass phrase are cleared before they are
// released; none of them is ever logged.
#pragma once

#include "plat/ackit.h"
#include "plat/types.h"
#include "wys/profile.h"

// The kit's results used here: 0 success, -1 the service's own failure, -3 a buffer too
// short, -21 no such item (a profile without a pass-phrase key).
inline constexpr int WYS_KIT_OK = 0;
inline constexpr int WYS_KIT_FAILED = -1;
inline constexpr int WYS_KIT_BUFFER_TOO_SHORT = -3;
inline constexpr int WYS_KIT_NO_SUCH_ITEM = -21;

inline constexpr DWORD WYS_PSK_BYTES = 32;
// The pass phrase's length in bytes of the device's code page, inclusive.
inline constexpr DWORD WYS_PASSPHRASE_MIN_BYTES = 8;
inline constexpr DWORD WYS_PASSPHRASE_MAX_BYTES = 63;
inline constexpr DWORD WYS_PSK_ITERATIONS = 4096;

// PBKDF2-HMAC-SHA1 of the pass phrase (NUL-terminated, in the device's code page) over the
// SSID bytes: blocks 1 and 2 into out (40 bytes). 0 on success; 1, with out cleared, when
// the pass phrase is not 8 to 63 bytes long or the SSID is longer than 32 bytes. The
// printable-character rule of the standard is not checked.
int Pbkdf2Sha1(const char* passphrase, const BYTE* ssid, DWORD ssidLength, BYTE out[40]);

// Converts the pass phrase and the SSID (UTF-16) to the device's code page (the SSID takes
// as many bytes as it has units, without its terminator) and derives the 32-byte key. 0 on
// success, 1 (out cleared) on failure. The key derived last is kept with a digest of the bytes
// it came from: the same pass phrase and SSID again take it without a derivation.
int DerivePsk(const WCHAR* passphrase, const WCHAR* ssid, BYTE out[WYS_PSK_BYTES]);

// Wipes the key DerivePsk keeps (the service's stop).
void WysForgetDerivedKey();

// The key of a profile with dwAuthentication 1 (no 802.1X) and dwEncryption 4 (TKIP) or 5
// (AES): 0 with *length 32 on success; WYS_KIT_NO_SUCH_ITEM for any other profile,
// WYS_KIT_BUFFER_TOO_SHORT for a buffer under 32 bytes, WYS_KIT_FAILED when the derivation
// fails. *length is 0 on every failure.
int PskFromProfile(const WYS_Profile* profile, BYTE* out, DWORD* length);

// ---- Handing the key to the kit ---------------------------------------------------------------

// The three kit operations a key travels through: creating the kit's pre-shared-key
// credential from the 32 bytes, attaching it to the port and freeing it (which wipes it).
// Each answers 0 or a negative kit code. By default they are the kit's own
// (acCredCreatePsk, acPortSetCredential, acCredFreePsk); tests install recording ones.
struct WysKitPskOps {
  int (*CreatePsk)(const BYTE* key, DWORD length, AC_CREDENTIAL* credential);
  int (*PortSetCredential)(AC_PORT port, AC_CREDENTIAL credential);
  int (*FreePsk)(AC_CREDENTIAL* credential);
};

// Installs the operations (NULL restores the kit's own). Returns the previous table.
const WysKitPskOps* WysSetKitPskOps(const WysKitPskOps* ops);

// Derives the profile's key and attaches it to the kit port (the port of the service's kit
// glue): creates the credential, attaches it, frees it. Returns the derivation's failure
// (PskFromProfile), the creation's failure, or the result of attaching (freeing does not
// change it); WYS_KIT_FAILED without a port.
int SetKitPsk(AC_PORT port, const WYS_Profile* profile);
