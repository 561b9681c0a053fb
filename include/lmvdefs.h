/* Common definitions for everything that crosses a library boundary in the
 * export system: the export macro, the memory-block handle type and a
 * compile-time assertion usable from C and C++. */
#ifndef LMVDEFS_H
#define LMVDEFS_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define LMV_API __attribute__((visibility("default")))
#else
#define LMV_API
#endif

#ifdef __cplusplus
#define LMV_EXTERN_C extern "C"
#define LMV_BEGIN_C extern "C" {
#define LMV_END_C }
#define LMV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define LMV_EXTERN_C
#define LMV_BEGIN_C
#define LMV_END_C
#define LMV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Handle of a memory block of the platform's global allocator (the stand-in
 * for a Windows HGLOBAL). Blocks are locked to a pointer while in use. */
typedef struct LmvGlobalBlock *LMVHGLOBAL;

#endif
