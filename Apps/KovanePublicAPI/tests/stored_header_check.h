/* What tests/stored_header_check.c (compiled as C) reports of the stored public header text. */
#ifndef KAPI_STORED_HEADER_CHECK_H
#define KAPI_STORED_HEADER_CHECK_H

#include <stddef.h>

#include "record_size_rows.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const struct KapiRecordSize kapi_stored_sizes[];
extern const unsigned kapi_stored_size_count;
/* FILE_VERSION_KOVANE_PUBLIC_API_H, KAPI_MAX_STRUCTURE_TYPE, KAPI_PAC_TYPE, ADD_PAC,
 * sizeof(KAPI_LOCK_OPERATION), offsetof(KAPI_PROFILE_4, IEEE8021X_CredSettings) */
extern const unsigned long kapi_stored_constants[6];

#ifdef __cplusplus
}
#endif

#endif
