/* Binding a format module: every entry of the module contract
 * (lmv4module.h), the optional ones included, looked up by name into one
 * record, and the rule that says whether a module with those entries can be
 * served. The driver binds every module it loads with it; so can any program
 * that loads a format module itself (a test, a benchmark, a third-party
 * caller). It needs this header and the system's dlopen/dlsym only, nothing
 * of the export system's libraries, and it adds nothing to the contract: a
 * module is written against lmv4module.h alone.
 *
 *     void *module = dlopen("lmv4ppm.so", RTLD_NOW | RTLD_LOCAL);
 *     LmvModuleEntries entries;
 *     if (module && lmvBindModuleEntries(module, &entries))
 *         size = entries.getHeaderSize(info);
 *
 * A handle from lmv_LoadLibrary (lmvplat.h) is a dlopen handle and binds the
 * same way. */
#ifndef LMV4BIND_H
#define LMV4BIND_H

#include <dlfcn.h>
#include <string.h>

#include "lmv4module.h"

LMV_BEGIN_C

/* The entries of one module; a null pointer is an entry the module does not
 * export. */
typedef struct LmvModuleEntries {
    /* startExport, optional, in both its forms: the same address. The
     * driver makes every call through the four-argument form (lmv4module.h
     * says why); a caller that knows its module takes two arguments may use
     * the two-argument one. */
    LmvStartExport2Fn startExport2;
    LmvStartExport4Fn startExport4;
    LmvGetHeaderSizeFn getHeaderSize;         /* required */
    LmvGetHeaderFn getHeader;                 /* required */
    LmvConvertImageBytesFn convertImageBytes; /* optional: without it rows go out as they are */
    LmvGetFooterSizeFn getFooterSize;         /* required */
    LmvGetFooterFn getFooter;                 /* required */
    LmvFinishExportFn finishExport;           /* optional */
    /* The optional entries: wide rows, what the row conversion does, the
     * caller's options, strips instead of rows, and bytes written again at
     * the end. */
    LmvServesWideRowsFn servesWideRows;
    LmvRowConversionFn rowConversion;
    LmvSetExportOptionsFn setExportOptions;
    LmvGetStripLayoutFn getStripLayout;
    LmvEncodeStripFn encodeStrip;
    LmvStripWrittenFn stripWritten; /* kept only beside encodeStrip, which it reports on */
    LmvGetPatchSizeFn getPatchSize;
    LmvGetPatchFn getPatch;
} LmvModuleEntries;

/* dlsym hands out an object pointer; it is copied into the function-pointer
 * slot byte for byte, which POSIX makes valid by giving both one size. */
LMV_STATIC_ASSERT(sizeof(LmvGetHeaderFn) == sizeof(void *), "entries fit a data pointer");

/* The address of one named entry of a loaded module, or null. A null module
 * finds nothing (dlsym would take it for the global scope). */
static inline void *lmvModuleEntry(void *module, const char *name) {
    return module && name ? dlsym(module, name) : NULL;
}

static inline void lmvTakeEntry(void *module, const char *name, void *slot) {
    void *address = lmvModuleEntry(module, name);
    memcpy(slot, &address, sizeof address);
}

/* Whether a module with these entries can be served: the four required
 * entries are there, and the optional ones that need each other come
 * together (encodeStrip needs getStripLayout; getPatchSize and getPatch go
 * in a pair). The driver refuses any other module with 4003. */
static inline int lmvModuleEntriesUsable(const LmvModuleEntries *e) {
    if (!e->getHeaderSize || !e->getHeader || !e->getFooterSize || !e->getFooter) return 0;
    if (e->encodeStrip && !e->getStripLayout) return 0;
    return (e->getPatchSize == NULL) == (e->getPatch == NULL);
}

/* Looks up every entry of the contract in a loaded module into *entries
 * (nothing is called) and says whether the module can be served, as
 * lmvModuleEntriesUsable does. */
static inline int lmvBindModuleEntries(void *module, LmvModuleEntries *entries) {
    memset(entries, 0, sizeof *entries);
    lmvTakeEntry(module, LMV_ENTRY_START_EXPORT, &entries->startExport2);
    lmvTakeEntry(module, LMV_ENTRY_START_EXPORT, &entries->startExport4);
    lmvTakeEntry(module, LMV_ENTRY_GET_HEADER_SIZE, &entries->getHeaderSize);
    lmvTakeEntry(module, LMV_ENTRY_GET_HEADER, &entries->getHeader);
    lmvTakeEntry(module, LMV_ENTRY_CONVERT_IMAGE_BYTES, &entries->convertImageBytes);
    lmvTakeEntry(module, LMV_ENTRY_GET_FOOTER_SIZE, &entries->getFooterSize);
    lmvTakeEntry(module, LMV_ENTRY_GET_FOOTER, &entries->getFooter);
    lmvTakeEntry(module, LMV_ENTRY_FINISH_EXPORT, &entries->finishExport);
    lmvTakeEntry(module, LMV_ENTRY_SERVES_WIDE_ROWS, &entries->servesWideRows);
    lmvTakeEntry(module, LMV_ENTRY_ROW_CONVERSION, &entries->rowConversion);
    lmvTakeEntry(module, LMV_ENTRY_SET_EXPORT_OPTIONS, &entries->setExportOptions);
    lmvTakeEntry(module, LMV_ENTRY_GET_STRIP_LAYOUT, &entries->getStripLayout);
    lmvTakeEntry(module, LMV_ENTRY_ENCODE_STRIP, &entries->encodeStrip);
    lmvTakeEntry(module, LMV_ENTRY_STRIP_WRITTEN, &entries->stripWritten);
    lmvTakeEntry(module, LMV_ENTRY_GET_PATCH_SIZE, &entries->getPatchSize);
    lmvTakeEntry(module, LMV_ENTRY_GET_PATCH, &entries->getPatch);
    if (!entries->encodeStrip) entries->stripWritten = NULL;
    return lmvModuleEntriesUsable(entries);
}

/* Whether the module serves rows longer than a 16-bit count: it exports
 * servesWideRows and that answers other than 0 (lmv4module.h). This calls
 * the module. */
static inline int lmvModuleServesWideRows(const LmvModuleEntries *e) {
    return e->servesWideRows && e->servesWideRows() != 0;
}

/* What convertImageBytes does to the rows of an export with this bitmap
 * info and keepOrder, as rowConversion answers (LMV_ROWS_COPIED,
 * LMV_ROWS_RED_FIRST); LMV_ROWS_CONVERTED for a module without that entry,
 * and for one without convertImageBytes, whose rows go out as they stand
 * anyway. This calls the module. */
static inline uint16_t lmvModuleRowConversion(const LmvModuleEntries *e, const BITMAPINFO *info,
                                              uint32_t keepOrder) {
    if (!e->convertImageBytes || !e->rowConversion) return LMV_ROWS_CONVERTED;
    return e->rowConversion(info, keepOrder);
}

LMV_END_C

#endif
