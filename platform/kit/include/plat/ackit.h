// The supplicant kit: 802.1X, EAP and WPA/802.11i authentication on the ports of the
// adapters its protocol driver "AEG0:" is bound to. The kit lives in its caller's process;
// every operation answers 0 or a negative kit code (AC_ERR_*), nothing throws.
//
// Start-up:  acInitialize(&init) (the init block names the event callback and the kit's
//            network layer), acGetVersion, acGetNetworkInfo, acEnable* and acCcxEnable;
//            acShutdown ends it.
// Adapters:  acGetNextAdapter walks the adapters the driver is bound to ("" first, then the
//            previous name) and answers AC_ERR_END_OF_LIST after the last, or
//            AC_ERR_NOT_SUPPORTED when the driver does not run (no adapter can ever come).
// Ports:     acOpenPort(&handle, adapter, &params) gives the port handle; the port, token
//            and event callbacks then run on the kit's own thread, never inside a call of
//            the caller. A status change is delivered before the state change it explains.
// Requests:  the token callback receives a 24-byte AC_TOKEN_REQUEST; the caller either
//            answers and completes it (acToken*, then acTokenComplete) or defers it
//            (acTokenDefer) and completes it later, exactly once. Handles are checked: a
//            handle that is stale or unknown answers AC_ERR_NO_ITEM.
#pragma once

#include <stdint.h>

#include "plat/visibility.h"

#ifdef __cplusplus
extern "C" {
#endif

KV_EXPORTS_BEGIN

// ---- Result codes -------------------------------------------------------------------------

#define AC_OK 0
#define AC_ERR_FAILURE (-1)           // the operation failed
#define AC_ERR_NO_MEMORY (-2)         // an allocation failed
#define AC_ERR_BUFFER_TOO_SMALL (-3)  // the answer does not fit the caller's buffer
#define AC_ERR_NOT_INITIALIZED (-4)   // acInitialize has not run (or acShutdown has)
#define AC_ERR_BAD_ARGUMENT (-5)      // a pointer, size or value the operation does not take
#define AC_ERR_NOT_ENABLED (-8)       // the module this needs is not enabled
#define AC_ERR_NOT_SUPPORTED (-15)    // the port (its radio) does not support it
#define AC_ERR_BUSY (-19)             // already in progress, or the slot is taken
#define AC_ERR_NO_ITEM (-21)          // no such port, request, credential or value
#define AC_ERR_END_OF_LIST (-32)      // past the last entry of a list

// ---- Start-up and globals -----------------------------------------------------------------

// Global kit events given to the event callback.
#define AC_EVENT_PORT_CHANGE 1  // the adapter list changed
#define AC_EVENT_SMARTCARD_CHANGE 2
#define AC_EVENT_SIMCARD_CHANGE 3

typedef uint32_t AC_PORT;  // a port handle; 0 is never a port

// The event callback: (callback context, event). Its result is not used by the kit.
typedef int (*AC_EVENT_CALLBACK)(void* context, uint32_t event);

// The network layer the kit reaches adapters through (its operations are the kit's own,
// see plat/ackit_net.h). acNdisNetworkLayer() is the layer over the protocol driver
// "AEG0:".
typedef struct AC_NETWORK_LAYER AC_NETWORK_LAYER;
const AC_NETWORK_LAYER* acNdisNetworkLayer(void);

typedef struct AC_INIT_BLOCK {
  void* context;                    // given back to the event callback
  AC_EVENT_CALLBACK eventCallback;  // may be NULL
  const AC_NETWORK_LAYER* network;  // NULL: acNdisNetworkLayer()
} AC_INIT_BLOCK;

// The kit's version: major, minor, build, revision, build stamp, 0.
typedef struct AC_VERSION {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t revision;
  uint32_t stamp;
  uint32_t reserved;
} AC_VERSION;

// What acGetNetworkInfo answers (24 bytes).
typedef struct AC_NETWORK_INFO {
  uint32_t adapters;   // adapters the driver is bound to now
  uint32_t openPorts;  // ports open
  uint32_t modules;    // AC_MODULE_* bits enabled
  uint32_t logLevels;  // bit n-1: log level n on
  uint32_t debugMask;  // bit n-1: debug category n on
  uint32_t reserved;
} AC_NETWORK_INFO;

// Module bits of AC_NETWORK_INFO.modules.
#define AC_MODULE_8021X 0x0001u
#define AC_MODULE_RSN 0x0002u
#define AC_MODULE_EAP_MD5 0x0004u
#define AC_MODULE_EAP_GTC 0x0008u
#define AC_MODULE_EAP_TLS 0x0010u
#define AC_MODULE_LEAP 0x0020u
#define AC_MODULE_EAP_TTLS 0x0040u
#define AC_MODULE_EAP_PEAP 0x0080u
#define AC_MODULE_EAP_MSCHAPV2 0x0100u
#define AC_MODULE_EAP_FAST 0x0200u
#define AC_MODULE_CCX 0x0400u

int acInitialize(const AC_INIT_BLOCK* init);
int acGetVersion(AC_VERSION* version);
int acGetNetworkInfo(AC_NETWORK_INFO* info);
int acEnable8021x(void);
int acEnableRsn(void);
int acEnableEapMd5(void);
int acEnableEapGtc(void);
int acEnableEapTls(void);
int acEnableLeap(void);
int acEnableEapTtls(void);
int acEnableEapPeap(void);
int acEnableEapMschapv2(void);
int acEnableEapFast(void);
// Closes every port (releasing their requests), stops the kit's thread and forgets the
// callbacks. A second call answers AC_ERR_NOT_INITIALIZED.
int acShutdown(void);

// ---- Adapters -----------------------------------------------------------------------------

#define AC_ADAPTER_NAME_MAX 64

// The adapter after `previous` (UTF-8, "" or NULL for the first) into name (size bytes,
// AC_ADAPTER_NAME_MAX is enough), in the letter case the driver was given. AC_ERR_END_OF_LIST
// after the last (and when previous is no longer listed).
int acGetNextAdapter(const char* previous, char* name, uint32_t size);

// ---- Ports --------------------------------------------------------------------------------

// Change kinds given to the port callback.
#define AC_PORT_CHANGE_LINK 1
#define AC_PORT_CHANGE_STATE 2
#define AC_PORT_CHANGE_STATUS 3

// The token request (24 bytes). word2, word4 and word5 qualify some types:
//   IDENTITY: word2 1 and word5 1 ask for the identity inside a tunnel (0, 0: the outer one);
//   EAP_METHODS: word2 0 the outer method, 1 the method inside the tunnel;
//   USER_CERT: word4 1 when the certificate is asked for inside a tunnel;
//   SERVER_VERIFY: word2 the kit's own verdict (1 valid chain, 0 not).
typedef struct AC_TOKEN_REQUEST {
  uint32_t handle;  // the request handle every acToken* operation takes
  uint32_t type;    // AC_TOKEN_*
  uint32_t word2;
  uint32_t word3;  // the port the request belongs to
  uint32_t word4;
  uint32_t word5;
} AC_TOKEN_REQUEST;

// (context, change kind AC_PORT_CHANGE_*).
typedef void (*AC_PORT_CALLBACK)(void* context, uint32_t kind);
// (context, request). The request is valid during the call; copy it to keep it.
typedef void (*AC_TOKEN_CALLBACK)(void* context, const AC_TOKEN_REQUEST* request);

typedef struct AC_PORT_PARAMS {
  void* context;
  AC_PORT_CALLBACK portCallback;
  AC_TOKEN_CALLBACK tokenCallback;
} AC_PORT_PARAMS;

// Opens a port on an adapter (UTF-8 name, compared without regard to ASCII case); the
// handle is written to *port. AC_ERR_NO_ITEM for an adapter the driver is not bound to,
// AC_ERR_BUSY when the adapter has a port already.
int acOpenPort(AC_PORT* port, const char* adapterName, const AC_PORT_PARAMS* params);
// Stops the port's authentication, releases its requests (a deferred request is
// completed unanswered), closes it and zeroes *port.
int acClosePort(AC_PORT* port);

// Port states.
#define AC_PORT_STATE_STOPPED 1
#define AC_PORT_STATE_STARTING 2
#define AC_PORT_STATE_CONNECTING 3
#define AC_PORT_STATE_AUTHENTICATING 4
#define AC_PORT_STATE_AUTHENTICATED 5
#define AC_PORT_STATE_REAUTHENTICATING 6
#define AC_PORT_STATE_UNAUTHENTICATED 7
#define AC_PORT_STATE_NOT_REQUIRED 8

// Link states.
#define AC_PORT_LINK_UNBOUND 1
#define AC_PORT_LINK_UP 2
#define AC_PORT_LINK_DOWN 3

// Port statuses.
#define AC_PORT_STATUS_UNKNOWN 1
#define AC_PORT_STATUS_STOPPED 2
#define AC_PORT_STATUS_STARTED 3
#define AC_PORT_STATUS_LINK_DOWN 100
#define AC_PORT_STATUS_LINK_UP 101
#define AC_PORT_STATUS_8021x_START 200
#define AC_PORT_STATUS_8021x_FAILED 201
#define AC_PORT_STATUS_8021x_ACQUIRED 202
#define AC_PORT_STATUS_8021x_LOGOFF 203
#define AC_PORT_STATUS_8021x_TIMEOUT 204
#define AC_PORT_STATUS_ERR_CLIENT_EAP_METHOD_REJECTED 300
#define AC_PORT_STATUS_ERR_CLIENT_GENERIC_REJECTED 301
#define AC_PORT_STATUS_ERR_CLIENT_IDENTITY_REJECTED 302
#define AC_PORT_STATUS_ERR_CLIENT_TLS_CERTIFICATE_REJECTED 303
#define AC_PORT_STATUS_ERR_CHALLENGE_TO_AP_FAILED 304
#define AC_PORT_STATUS_ERR_ROGUE_AUTH_TIMEOUT 305
#define AC_PORT_STATUS_ERR_SERVER_TLS_CERTIFICATE_REJECTED 306
#define AC_PORT_STATUS_ERR_UNKNOWN 307
#define AC_PORT_STATUS_ERR_RESTRICTED_LOGON_HOURS 308
#define AC_PORT_STATUS_ERR_ACCT_DISABLED 309
#define AC_PORT_STATUS_ERR_NO_DIALIN_PERMISSION 310
#define AC_PORT_STATUS_ERR_CHANGING_PASSWORD 311
#define AC_PORT_STATUS_ERR_INVALID_TLV 312
#define AC_PORT_STATUS_ERR_UNKNOWN_TLV 313
#define AC_PORT_STATUS_ERR_TLV_NAK_RECEIVED 314
#define AC_PORT_STATUS_ERR_INVALID_CMAC 315
#define AC_PORT_STATUS_ERR_NO_CRYPTO_BINDING 316
#define AC_PORT_STATUS_EAP_FAST_PROVISIONING_SUCCESS 317
#define AC_PORT_STATUS_ERR_EAP_FAST_INVALID_PAC_OPAQUE 318
#define AC_PORT_STATUS_ERR_EAP_FAST_INVALID_PAC_KEY 319
#define AC_PORT_STATUS_EAP_FAILURE 400
#define AC_PORT_STATUS_EAP_SUCCESS 401
#define AC_PORT_STATUS_WRN_CLEARTEXT_EAP_FAILURE 402
#define AC_PORT_STATUS_WRN_CLEARTEXT_EAP_SUCCESS 403
#define AC_PORT_STATUS_INTERMEDIATE_EAP_FAILURE 404
#define AC_PORT_STATUS_INTERMEDIATE_EAP_SUCCESS 405
#define AC_PORT_STATUS_ERR_WRONG_PIN 500
#define AC_PORT_STATUS_ERR_PIN_REQUIRED 501
#define AC_PORT_STATUS_ERR_NO_DEVICE 502
#define AC_PORT_STATUS_ERR_NO_CARD 503
#define AC_PORT_STATUS_ERR_SIM_FAILURE 504
#define AC_PORT_STATUS_REKEY 600
#define AC_PORT_STATUS_PAIRWISE_KEY 601
#define AC_PORT_STATUS_GROUP_KEY 602
#define AC_PORT_STATUS_INVALID_KEY 603
#define AC_PORT_STATUS_WEP_TIMEOUT 604
#define AC_PORT_STATUS_RSN_REQUESTING_PAIRWISE_KEY 701
#define AC_PORT_STATUS_RSN_REQUESTING_GROUP_KEY 702
#define AC_PORT_STATUS_RSN_COUNTERMEASURES_START 710
#define AC_PORT_STATUS_RSN_COUNTERMEASURES_STOP 711
#define AC_PORT_STATUS_RSN_MULTIPLE_FIRST_MESSAGE 712
#define AC_PORT_STATUS_RSN_DISCONNECT 713
#define AC_PORT_STATUS_RSN_FIRST_MIC_FAILURE 714
#define AC_PORT_STATUS_POSSIBLE_ROGUE_AP_START 800
#define AC_PORT_STATUS_POSSIBLE_ROGUE_AP_STOP 801
#define AC_PORT_STATUS_CCX_CCKM_ROAM 802

// Authentication modes (what the association uses, AC_PORT_AUTH_MODE_*).
#define AC_PORT_AUTH_MODE_UNKNOWN 1
#define AC_PORT_AUTH_MODE_8021x 2
#define AC_PORT_AUTH_MODE_8021x_WEP 3
#define AC_PORT_AUTH_MODE_WPA_8021x 4
#define AC_PORT_AUTH_MODE_WPA_PSK 5
#define AC_PORT_AUTH_MODE_WPA_CCX_CCKM 6
#define AC_PORT_AUTH_MODE_11i_8021x 7
#define AC_PORT_AUTH_MODE_11i_PSK 8
#define AC_PORT_AUTH_MODE_11i_CCX_CCKM 9
#define AC_PORT_AUTH_MODE_ADHOC 10
#define AC_PORT_AUTH_MODE_ADHOC_WEP 11

int acPortGetState(AC_PORT port, uint32_t* state);
int acPortGetStatus(AC_PORT port, uint32_t* status);
int acPortGetLinkState(AC_PORT port, uint32_t* linkState);
int acPortGetAuthMode(AC_PORT port, uint32_t* authMode);
// Returns once the port has handled what its adapter indicated before the call (the port
// callbacks that causes have run), or AC_ERR_BUSY when it has not within timeoutMs of the
// device clock (the port waits for a token request's answer, for example). From the port's
// own thread it returns at once.
int acPortSettle(AC_PORT port, uint32_t timeoutMs);

// ---- Authentication -----------------------------------------------------------------------

// The 802.1X timing block: authentication period and held period (seconds), the number of
// EAPOL-Starts sent before giving up, and whether the port sends EAPOL-Start at link up
// (1) or waits for the authenticator (0).
typedef struct AC_8021X_PARAMS {
  uint32_t authPeriod;
  uint32_t heldPeriod;
  uint32_t maxStart;
  uint32_t sendStart;
} AC_8021X_PARAMS;

int acGet8021xDefaults(AC_8021X_PARAMS* params);
// Sets the port's 802.1X timing; the port then authenticates by 802.1X from its next start,
// and a pre-shared key attached before is dropped.
int acPortSet8021xParams(AC_PORT port, const AC_8021X_PARAMS* params);

// Credentials: opaque, created by the acCredCreate* operations and freed by the matching
// acCredFree* (which clears *credential and wipes what it held).
typedef struct AC_CREDENTIAL_TAG* AC_CREDENTIAL;

#define AC_PSK_LENGTH 32
int acCredCreatePsk(const uint8_t* psk, uint32_t length, AC_CREDENTIAL* credential);
int acCredFreePsk(AC_CREDENTIAL* credential);
// Attaches a pre-shared key to the port: the port then runs the four-way handshake itself
// instead of 802.1X (until 802.1X parameters are set again). The kit keeps its own copy.
int acPortSetCredential(AC_PORT port, AC_CREDENTIAL credential);
// Starts (or restarts) authentication on the port; the port runs it when the link is up.
int acPortStartAuth(AC_PORT port);
// Stops authentication; a deferred request of the port is completed unanswered.
int acPortStopAuth(AC_PORT port);

// ---- Token requests -----------------------------------------------------------------------

#define AC_TOKEN_CANCELED 1
#define AC_TOKEN_SESSION_START 2
#define AC_TOKEN_IDENTITY 3
#define AC_TOKEN_EAP_METHODS 4
#define AC_TOKEN_PASSWORD 5
#define AC_TOKEN_PASSWORD_CHANGE 6
#define AC_TOKEN_PASSWORD_RETRY 7
#define AC_TOKEN_SERVER_VERIFY 8
#define AC_TOKEN_USER_CERT 9
#define AC_TOKEN_EAP_NOTIFICATION 10
#define AC_TOKEN_EAP_FAST_PAC 11
#define AC_TOKEN_EAP_FAST_PAC_TYPES 12
#define AC_TOKEN_EAP_FAST_PAC_SAVE 13
#define AC_TOKEN_EAP_SIM_ALT_IDENTITY_SAVE 14
#define AC_TOKEN_EAP_TTLS_TUNNEL_METHOD 15
#define AC_TOKEN_CCX_ROGUE_AP 16
#define AC_TOKEN_MACHINE_IDENTITY 17
#define AC_TOKEN_EAP_FAST_PROVISION_MODES 18

// EAP-FAST provisioning modes and PAC types.
#define AC_EAP_FAST_PROVISION_UNAUTHENTICATED 1
#define AC_EAP_FAST_PROVISION_AUTHENTICATED 2
#define AC_EAP_FAST_PAC_TUNNEL 1
#define AC_EAP_FAST_PAC_MACHINE_AUTHENTICATION 2

// TTLS inner methods.
#define AC_TTLS_CHAP 1
#define AC_TTLS_MSCHAP 2
#define AC_TTLS_MSCHAPv2 3
#define AC_TTLS_PAP 4
#define AC_TTLS_EAP 5

// How long the kit waits for the answer to a deferred request before it gives up on it
// (the request is then completed by the kit and a CANCELED request follows).
#define AC_TOKEN_DEFER_TIMEOUT_MS 60000u

// One entry of an EAP method list: vendor (0 for the IETF types) and EAP type number.
typedef struct AC_EAP_METHOD {
  uint32_t vendor;
  uint32_t type;
} AC_EAP_METHOD;

// The caller will answer later; the kit waits (at most AC_TOKEN_DEFER_TIMEOUT_MS).
int acTokenDefer(uint32_t request);
// Ends the request: the answers given so far count, the request handle becomes stale.
int acTokenComplete(uint32_t request);

int acTokenSessionStart(uint32_t request, uint32_t value);
// Text the authenticator gave with its identity request (UTF-8); *length in: the buffer's
// size, out: the text's length.
int acTokenGetIdentityHint(uint32_t request, char* hint, uint32_t* length);
// The method the server offers at a position (0 outer, 1 inside the tunnel).
int acTokenGetEapMethod(uint32_t request, uint32_t position, uint32_t* method);
int acTokenSetEapMethods(uint32_t request, const AC_EAP_METHOD* methods, uint32_t count);
// The kit's verdict on the server's certificate chain (1 valid, 0 not).
int acTokenGetServerCertStatus(uint32_t request, uint32_t* verdict);
// Whether the server's certificate is the one a certificate reference (acCertGetUrl) names.
int acTokenMatchServerCert(uint32_t request, const char* reference, uint32_t* verdict);
// The common name in the server's certificate (UTF-8); *length as for the hint.
int acTokenGetServerCertName(uint32_t request, char* name, uint32_t* length);
int acTokenSetServerVerified(uint32_t request, uint32_t verdict);
int acTokenGetNotification(uint32_t request, char* text, uint32_t* length);
int acTokenSetTtlsMethod(uint32_t request, uint32_t method);
int acTokenSetProvisionModes(uint32_t request, const uint32_t* modes, uint32_t count);
int acTokenSetPacTypes(uint32_t request, const uint32_t* types, uint32_t count);
// The A-ID the server asks a PAC for; *length as for the hint.
int acTokenGetPacAid(uint32_t request, uint8_t* aid, uint32_t* length);
// Answers with a credential (NULL: none). The kit takes a copy.
int acTokenAnswerIdentity(uint32_t request, AC_CREDENTIAL identity);
int acTokenAnswerPassword(uint32_t request, AC_CREDENTIAL password);
int acTokenAnswerCertificate(uint32_t request, AC_CREDENTIAL certificate);
int acTokenAnswerPac(uint32_t request, AC_CREDENTIAL pac);

int acCredCreateIdentity(const char* identity, uint32_t length, AC_CREDENTIAL* credential);
int acCredFreeIdentity(AC_CREDENTIAL* credential);
int acCredCreatePassword(const char* password, uint32_t length, AC_CREDENTIAL* credential);
int acCredFreePassword(AC_CREDENTIAL* credential);
// A user certificate by its reference (acCertGetUrl); flags 0. AC_ERR_NO_ITEM when the
// reference names no certificate with a private key.
int acCredCreateCertificate(const char* reference, uint32_t flags, AC_CREDENTIAL* credential);
int acCredFreeCertificate(AC_CREDENTIAL* credential);
int acCredCreatePac(const uint8_t* key, uint32_t keyLength, const uint8_t* opaque, uint32_t opaqueLength,
                    AC_CREDENTIAL* credential);
int acCredFreePac(AC_CREDENTIAL* credential);

// The PAC of an EAP_FAST_PAC_SAVE request, part by part (*length in: the buffer's size, out:
// the part's length). AC_ERR_NO_ITEM for a part the PAC does not carry.
int acPacGetAid(uint32_t request, uint8_t* aid, uint32_t* length);
int acPacGetIid(uint32_t request, uint8_t* iid, uint32_t* length);
int acPacGetKey(uint32_t request, uint8_t* key, uint32_t* length);
int acPacGetOpaque(uint32_t request, uint8_t* opaque, uint32_t* length);
int acPacGetInfo(uint32_t request, uint8_t* info, uint32_t* length);
int acPacGetLifetime(uint32_t request, uint8_t* lifetime, uint32_t* length);
int acPacGetType(uint32_t request, uint32_t* type);

// ---- Certificates -------------------------------------------------------------------------

// Store kinds of a certificate reference.
#define AC_CERT_STORE_USER_MY 1
#define AC_CERT_STORE_MACHINE_MY 2
#define AC_CERT_STORE_USER_ROOT 3

#define AC_CERT_URL_MAX 512

// The reference of the certificate with this SHA-1 thumbprint in a store of the device
// ("cert://<store>/<40 hex digits>"); *length in: the buffer's size, out: the reference's
// length. AC_ERR_NO_ITEM when the store holds no such certificate.
int acCertGetUrl(const uint8_t* thumbprint, uint32_t thumbprintLength, uint32_t storeKind, char* url, uint32_t* length);

// ---- Log and debug trace ------------------------------------------------------------------

#define AC_LOG_ERR 1
#define AC_LOG_WRN 2
#define AC_LOG_INF 3
#define AC_LOG_INSTANCE 4

#define AC_DBG_LOG_ERR 1
#define AC_DBG_LOG_WRN 2
#define AC_DBG_LOG_INF 3
#define AC_DBG_LOG_INSTANCE 4
#define AC_DBG_OS 5
#define AC_DBG_NET 6
#define AC_DBG_CERT 7
#define AC_DBG_API 8
#define AC_DBG_PORT 9
#define AC_DBG_STATE 10
#define AC_DBG_RSN 11
#define AC_DBG_CCX 12
#define AC_DBG_EAP 13
#define AC_DBG_TOKEN 14
#define AC_DBG_SCARD 15
#define AC_DBG_TLV 16
#define AC_DBG_8021X 17
#define AC_DBG_NET_PLUGIN 18

// A trace record: its number, category, the kit's source file and line, the port's instance.
typedef struct AC_DEBUG_RECORD {
  uint32_t number;
  uint32_t category;
  const char* file;
  uint32_t line;
  uint32_t instance;
} AC_DEBUG_RECORD;

typedef void (*AC_LOG_CALLBACK)(const char* line);
typedef void (*AC_DEBUG_CALLBACK)(const AC_DEBUG_RECORD* record, const char* text);

// Switches a log level (1..4) or debug category (1..18) on (1) or off (0).
int acLogSetLevel(uint32_t level, uint32_t on);
int acLogSetCallback(AC_LOG_CALLBACK sink);  // NULL removes it
int acDebugSetMask(uint32_t category, uint32_t on);
int acDebugSetCallback(AC_DEBUG_CALLBACK sink);  // NULL removes it

// ---- CCX ----------------------------------------------------------------------------------

#define AC_CCX_OPTION_NETWORK_EAP 0x01u
#define AC_CCX_OPTION_MIXED_CELL 0x02u
#define AC_CCX_OPTION_ROGUE_AP 0x04u
#define AC_CCX_OPTION_FAST_ROAM 0x08u
#define AC_CCX_OPTION_RADIO_MEAS 0x10u

int acCcxEnable(void);
int acCcxSetPortEnable(AC_PORT port, uint32_t on);
int acCcxGetPortEnable(AC_PORT port, uint32_t* on);
int acCcxSetOptions(AC_PORT port, const uint32_t* options);
int acCcxGetOptions(AC_PORT port, uint32_t* options);
int acCcxSetRogueApTimeout(AC_PORT port, uint32_t seconds);
int acCcxGetRogueApTimeout(AC_PORT port, uint32_t* seconds);
int acCcxGetDefaultRogueApTimeout(uint32_t* seconds);
int acCcxSetIpAddress(AC_PORT port, const uint8_t* address);
int acCcxGetIpAddress(AC_PORT port, uint8_t* address);

KV_EXPORTS_END

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(AC_TOKEN_REQUEST) == 24);
static_assert(sizeof(AC_VERSION) == 24);
static_assert(sizeof(AC_NETWORK_INFO) == 24);
static_assert(sizeof(AC_8021X_PARAMS) == 16);
static_assert(sizeof(AC_EAP_METHOD) == 8);
#endif
