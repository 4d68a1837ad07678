/* The stored public header text compiled by the C compiler, with the platform's types it
 * expects from windows.h: the sizes of its records go to the C++ tests, which compare them
 * with the library's own header. */
#include <stddef.h>
#include <stdint.h>
#include <uchar.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef DWORD* PDWORD;
typedef char16_t WCHAR;
typedef WCHAR TCHAR;
typedef const WCHAR* LPCWSTR;
#define TEXT(s) u##s

#include "header_text/KovanePublicAPI_text.h"
#include "stored_header_check.h"

/* Every country constant is a two-unit text. */
_Static_assert(sizeof(KAPI_UNITED_STATES) == 3 * sizeof(WCHAR), "country text");
_Static_assert(sizeof(KAPI_ALLOW_ANY_COUNTRY) == 3 * sizeof(WCHAR), "any country");

/* The shared records (record_size_rows.h), then the stored text's unversioned names. */
const struct KapiRecordSize kapi_stored_sizes[] = {
    KAPI_SHARED_RECORDS(KAPI_RECORD_SIZE)
    KAPI_RECORD_SIZE(KAPI_PROFILE)
    KAPI_RECORD_SIZE(KAPI_AccessControl)
    KAPI_RECORD_SIZE(KAPI_UserCredential)
};
const unsigned kapi_stored_size_count = sizeof kapi_stored_sizes / sizeof kapi_stored_sizes[0];

const unsigned long kapi_stored_constants[6] = {FILE_VERSION_KOVANE_PUBLIC_API_H,
                                                KAPI_MAX_STRUCTURE_TYPE,
                                                KAPI_PAC_TYPE,
                                                ADD_PAC,
                                                sizeof(KAPI_LOCK_OPERATION),
                                                offsetof(KAPI_PROFILE_4, IEEE8021X_CredSettings)};
