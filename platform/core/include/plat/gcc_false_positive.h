// Brackets statements that GCC 12's optimiser reports as reading or writing past a buffer
// on paths that cannot run: a vector that grows after a small first allocation
// (-Warray-bounds, -Wstringop-overread, -Wstringop-overflow inside the copy it inlines) and a
// literal joined in front of a moved string (-Wrestrict inside basic_string::insert). These
// are GCC's own faults (its bugs 105329, 105651 and 107852); every statement so bracketed
// says which of them it meets. Only those statements are excluded, and only for GCC.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define KV_GCC_FALSE_POSITIVE_BEGIN                                        \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")  \
      _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")                       \
          _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                   \
              _Pragma("GCC diagnostic ignored \"-Wrestrict\"")
#define KV_GCC_FALSE_POSITIVE_END _Pragma("GCC diagnostic pop")
#else
#define KV_GCC_FALSE_POSITIVE_BEGIN
#define KV_GCC_FALSE_POSITIVE_END
#endif
