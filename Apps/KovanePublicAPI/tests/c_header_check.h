/* What tests/c_header_check.c (compiled as C) reports of the public header. */
#ifndef KAPI_C_HEADER_CHECK_H
#define KAPI_C_HEADER_CHECK_H

#include <stddef.h>

#include "record_size_rows.h"

#include "KovanePublicAPI.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const struct KapiRecordSize kapi_c_sizes[];
extern const unsigned kapi_c_size_count;
extern const size_t kapi_c_profile6_offsets[4];
extern const unsigned long kapi_c_constants[5];
extern const char16_t kapi_c_country[];

#ifdef __cplusplus
}
#endif

#endif
