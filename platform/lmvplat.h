/* liblmvplat: the small stand-ins for the operating-system services the
 * export system is written against: files, global memory blocks, loading of
 * shared libraries by file name. Each is a few lines over POSIX and carries
 * the name of the service it replaces with an lmv_ prefix.
 *
 * Every service passes through a fault seam (lmv_SetFaultHook) that tests use
 * to make an allocation, a lock, a file creation, a load or a write fail, and
 * a counter (lmv_GetPlatStats) that tests use to see every block, file and
 * library released once. */
#ifndef LMVPLAT_H
#define LMVPLAT_H

#include "lmvdefs.h"

LMV_BEGIN_C

/* ---- Files ------------------------------------------------------------------------- */

#define LMV_HFILE_ERROR (-1)
#define LMV_OF_READ 0x0000
#define LMV_OF_CREATE 0x1000
#define LMV_FILE_BEGIN 0
#define LMV_FILE_CURRENT 1
#define LMV_FILE_END 2

/* With LMV_OF_CREATE: a new file, or an existing one truncated, open for
 * writing. Returns a handle (0 or more) or LMV_HFILE_ERROR. */
LMV_API int32_t lmv_OpenFile(const char *path, uint32_t mode);
/* Opens an existing file for reading. The open never blocks (a FIFO or a
 * device does not hang it) and only a regular file is accepted. */
LMV_API int32_t lmv_lopen(const char *path, int32_t mode);
/* Reads up to count bytes; returns the count read (fewer at the end of the
 * file) or (uint32_t)LMV_HFILE_ERROR. */
LMV_API uint32_t lmv_lread(int32_t file, void *buffer, uint32_t count);
/* Writes count bytes; returns the count written (fewer when the device is
 * full) or (uint32_t)LMV_HFILE_ERROR. */
LMV_API uint32_t lmv_lwrite(int32_t file, const void *buffer, uint32_t count);
/* One piece of a gathered write: bytes bytes from data. */
typedef struct LmvWriteSpan {
    const void *data;
    size_t bytes;
} LmvWriteSpan;
/* Writes the spans one after another in one call (writev), so a band of rows
 * that lie apart costs the kernel one write; any number of spans. Returns the
 * bytes written (fewer when the device is full) or -1. The fault seam sees it
 * as one LMV_FAULT_WRITE of the spans' total size. */
LMV_API int64_t lmv_lwritev(int32_t file, const LmvWriteSpan *spans, uint32_t count);
/* Returns the new position or -1. */
LMV_API int64_t lmv_llseek(int32_t file, int64_t offset, int32_t origin);
LMV_API int32_t lmv_lclose(int32_t file);

/* ---- Global memory ----------------------------------------------------------------- */

#define LMV_GMEM_FIXED 0x0000
#define LMV_GMEM_MOVEABLE 0x0002
#define LMV_GMEM_ZEROINIT 0x0040

/* A block of bytes bytes (zero-filled with LMV_GMEM_ZEROINIT); null when
 * memory cannot be had. */
LMV_API LMVHGLOBAL lmv_GlobalAlloc(uint32_t flags, size_t bytes);
/* The block's address, or null; every lock is matched by an unlock. */
LMV_API void *lmv_GlobalLock(LMVHGLOBAL block);
/* Returns the lock count left. */
LMV_API int32_t lmv_GlobalUnlock(LMVHGLOBAL block);
/* Returns null on success. Freeing a block twice aborts the process. */
LMV_API LMVHGLOBAL lmv_GlobalFree(LMVHGLOBAL block);
LMV_API size_t lmv_GlobalSize(LMVHGLOBAL block);

/* ---- Loading ----------------------------------------------------------------------- */

typedef struct LmvModuleRec *LMVHMODULE;

/* Loads a library by its Windows-style file name: "LMV4TIF.DLL" is looked up
 * as lmv4tif.so (lower case, .so for .DLL), first in the folder that holds
 * the platform library (where the driver and its modules are installed),
 * then through the ordinary search. A name with a path separator is refused.
 * Loads with RTLD_NOW | RTLD_LOCAL, so a library with an unresolved symbol
 * fails here. */
LMV_API LMVHMODULE lmv_LoadLibrary(const char *fileName);
LMV_API void *lmv_GetProcAddress(LMVHMODULE module, const char *entry);
LMV_API int32_t lmv_FreeLibrary(LMVHMODULE module);
/* Maps a Windows-style library name to the file name looked up ("LMV4TIF.DLL"
 * -> "lmv4tif.so"); returns 0 when it does not fit. */
LMV_API int32_t lmv_MapLibraryName(const char *fileName, char *out, size_t outSize);
/* Keeps loaded libraries mapped after lmv_FreeLibrary (RTLD_NODELETE); for
 * the fuzz build, where unloading instrumented code every run is not safe. */
LMV_API void lmv_SetKeepLibrariesMapped(int32_t keep);

/* ---- Seams for tests --------------------------------------------------------------- */

typedef enum LmvFaultPoint {
    LMV_FAULT_ALLOC = 1,  /* lmv_GlobalAlloc; size = bytes */
    LMV_FAULT_LOCK = 2,   /* lmv_GlobalLock */
    LMV_FAULT_CREATE = 3, /* lmv_OpenFile with LMV_OF_CREATE; name = path */
    LMV_FAULT_WRITE = 4,  /* lmv_lwrite, lmv_lwritev; size = bytes asked */
    LMV_FAULT_READ = 5,   /* lmv_lread; size = bytes asked */
    LMV_FAULT_LOAD = 6    /* lmv_LoadLibrary; name = the name asked for */
} LmvFaultPoint;

#define LMV_FAULT_PASS (-1) /* let the call run */
#define LMV_FAULT_FAIL (-2) /* the call fails outright */

/* Called before each service. Return LMV_FAULT_PASS to let it run,
 * LMV_FAULT_FAIL to make it fail, or, for WRITE and READ, a count of 0 or
 * more: the call then moves at most that many bytes and reports them. */
typedef long (*LmvFaultHook)(LmvFaultPoint point, size_t size, const char *name, void *context);
LMV_API void lmv_SetFaultHook(LmvFaultHook hook, void *context);
/* Loads fileName whenever requestedName is asked for (both Windows-style or
 * host names, compared after mapping); null requestedName clears every
 * redirection. Lets tests hand the driver a stand-in module or
 * colour-management library that lacks an entry or returns a code. */
LMV_API int32_t lmv_SetLoadRedirect(const char *requestedName, const char *fileName);

/* Lowers the vector instructions that the hot paths use (lmvcpu.h), so
 * that the paths for older processors can be run on a newer one. Each
 * library asks once, at its first use of a vector path: a test sets the
 * limit before it loads or first uses the library whose paths it runs. */
typedef enum LmvCpuLimit {
    LMV_CPU_ALL = 0,           /* what the processor offers (the default) */
    LMV_CPU_AT_MOST_AVX2 = 1,  /* no AVX-512 */
    LMV_CPU_AT_MOST_SSE41 = 2, /* no AVX-512, no AVX2 */
    LMV_CPU_AT_MOST_SSSE3 = 3, /* no AVX-512, no AVX2, no SSE4.1 */
    LMV_CPU_SCALAR = 4         /* no vector path */
} LmvCpuLimit;
LMV_API void lmv_SetCpuLimit(int32_t limit);
/* Throws nothing: asked from the hot paths' first use, in libraries whose
 * code there has no unwinding of its own. */
#if defined(__GNUC__)
LMV_API int32_t lmv_GetCpuLimit(void) __attribute__((__nothrow__));
#else
LMV_API int32_t lmv_GetCpuLimit(void);
#endif

typedef struct LmvPlatStats {
    long allocs;        /* blocks handed out */
    long frees;         /* blocks freed */
    long liveBlocks;    /* allocs - frees */
    long locks;
    long unlocks;
    size_t liveBytes;   /* bytes in live blocks */
    size_t peakBytes;   /* largest liveBytes since the last reset */
    long loads;         /* libraries loaded */
    long unloads;
    long opens;         /* files opened or created */
    long closes;
    long writes;        /* lmv_lwrite and lmv_lwritev calls */
} LmvPlatStats;
LMV_API void lmv_GetPlatStats(LmvPlatStats *stats);
/* Sets the event counters to zero and the peak to the bytes live now;
 * liveBlocks and liveBytes keep counting. */
LMV_API void lmv_ResetPlatStats(void);

LMV_END_C

#endif
