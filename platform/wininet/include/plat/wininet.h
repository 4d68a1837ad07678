// The platform's web-request library (WININET) on libcurl: the module "WININET.DLL"
// (build/lib/WININET.so), which programs link or load by name.
//
// Handles form a tree: InternetOpenW gives a session (agent and proxy settings),
// InternetConnectW a connection to one HTTP server, HttpOpenRequestW a request on it.
// HttpSendRequestW runs the whole exchange and keeps the answer (status, headers, body)
// with the request; HttpQueryInfoW and InternetReadFile read it. A server that answers 401
// with a Basic challenge is asked again with the user name and password set on the request
// (or its connection, or the ones that last succeeded with that server in this process,
// until INTERNET_OPTION_END_BROWSER_SESSION). Only plain HTTP is spoken. Server names are
// host names or IPv4 addresses; object names must begin with "/".
//
// Failures: FALSE (or NULL) with the platform's error code in the thread's last error:
// ERROR_INTERNET_NAME_NOT_RESOLVED, ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_TIMEOUT,
// ERROR_INTERNET_CONNECTION_ABORTED, ERROR_HTTP_HEADER_NOT_FOUND, ...
#pragma once

#include "plat/errors.h"
#include "plat/types.h"

KV_EXPORTS_BEGIN

// The window handle of the window system (plat/windows.h declares the same type).
typedef struct KvWnd__* HWND;

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_SERVICE_HTTP 3

#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_SEND_TIMEOUT 5
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
#define INTERNET_OPTION_USERNAME 28
#define INTERNET_OPTION_PASSWORD 29
#define INTERNET_OPTION_END_BROWSER_SESSION 42

#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u

#define FLAGS_ERROR_UI_FILTER_FOR_ERRORS 0x01u
#define FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS 0x02u
#define FLAGS_ERROR_UI_FLAGS_GENERATE_DATA 0x04u

#define HTTP_STATUS_OK 200
#define HTTP_STATUS_DENIED 401
#define HTTP_STATUS_PROXY_AUTH_REQ 407

#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_INTERNET_FORCE_RETRY 12032L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_HTTP_INVALID_HEADER 12153L
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154L
#ifndef ERROR_CANCELLED
#define ERROR_CANCELLED 1223L
#endif

// The longest answer body a request keeps (a longer one fails the send with
// ERROR_NOT_ENOUGH_MEMORY).
#define KV_INTERNET_MAX_BODY (16u * 1024u * 1024u)

// Every function is exported under its plain name, so modules can bind it by name.
extern "C" {

// A session. lpszAgent is sent as the User-Agent; PRECONFIG and DIRECT use no proxy,
// PROXY uses lpszProxy ("host:port") except for the hosts in lpszProxyBypass.
HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                        DWORD dwFlags);
// A connection to an HTTP server (INTERNET_SERVICE_HTTP); nothing is sent yet. Port 0 is
// the default port 80. A user name and password given here are used on a 401 challenge.
HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort, LPCWSTR lpszUserName,
                           LPCWSTR lpszPassword, DWORD dwService, DWORD dwFlags, DWORD_PTR dwContext);
// A request (verb, object, "HTTP/1.1" or "HTTP/1.0"; NULL verb is GET).
HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName, LPCWSTR lpszVersion,
                           LPCWSTR lpszReferrer, LPCWSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext);
// Options: the user name and password (texts, dwBufferLength in characters), the three
// time-outs (a DWORD of milliseconds), and the end of the browser session (no buffer,
// any handle or NULL), which forgets every remembered credential of the process and the
// handle's own.
BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);
// Sends the request: extra header lines (CR LF separated; length in characters, -1 for a
// NUL-terminated text) and a body of dwOptionalLength bytes. TRUE once an answer, of any
// status, has arrived.
BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength);
// Reads an answer header: HTTP_QUERY_CONTENT_LENGTH or HTTP_QUERY_STATUS_CODE, as a DWORD
// with HTTP_QUERY_FLAG_NUMBER, else as text (*lpdwBufferLength in bytes). A header the
// answer lacks: ERROR_HTTP_HEADER_NOT_FOUND.
BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex);
// Reads the next bytes of the answer body; 0 bytes read at its end.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead);
// The platform's error dialog for a request (plat/wininet_hooks.h): with
// FLAGS_ERROR_UI_FILTER_FOR_ERRORS and error 0 it asks only when the answer was 401 or
// 407; the answer is ERROR_SUCCESS, ERROR_CANCELLED or ERROR_INTERNET_FORCE_RETRY (the
// credentials given are set on the request when FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS is set).
DWORD InternetErrorDlg(HWND hWnd, HINTERNET hRequest, DWORD dwError, DWORD dwFlags, LPVOID* lppvData);
// Closes a handle; its children stay usable until closed themselves.
BOOL InternetCloseHandle(HINTERNET hInternet);

}  // extern "C"

KV_EXPORTS_END
