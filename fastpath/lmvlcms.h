// Little CMS contexts for profiles that come from outside (an image's
// embedded profile, a profile named on the command line). Little CMS sizes
// its tables by counts read from the profile, so every block a context
// takes is bounded: a hostile count fails at once instead of taking
// gigabytes that are then filled and found short. Such a context prints
// nothing; the caller's status says what went wrong.
#pragma once

#include <lcms2.h>
#include <lcms2_plugin.h>

#include <cstddef>
#include <cstdlib>

namespace lmv {

namespace lcms {

inline size_t limitOf(cmsContext context) {
    const auto *limit = static_cast<const size_t *>(cmsGetContextUserData(context));
    return limit ? *limit : 0;
}
inline void *boundedMalloc(cmsContext context, cmsUInt32Number size) {
    const size_t limit = limitOf(context);
    return limit && size > limit ? nullptr : std::malloc(size);
}
inline void boundedFree(cmsContext, void *p) { std::free(p); }
inline void *boundedRealloc(cmsContext context, void *p, cmsUInt32Number size) {
    const size_t limit = limitOf(context);
    return limit && size > limit ? nullptr : std::realloc(p, size);
}
inline void quiet(cmsContext, cmsUInt32Number, const char *) {}

}  // namespace lcms

// What a budgeted context may take: no block above block bytes, and no more
// than total bytes over the context's whole life, counted as asked for
// (frees give nothing back, so the count also bounds the work of filling
// them). A profile that lists one table many times (shared offsets are
// legal ICC) has each copy within the block bound; the total stops it.
struct LcmsBudget {
    size_t block = 0;
    size_t total = 0;
    size_t taken = 0;  // so far
};

namespace lcms {

inline bool charge(cmsContext context, cmsUInt32Number size) {
    auto *b = static_cast<LcmsBudget *>(cmsGetContextUserData(context));
    if (!b) return true;
    if (size > b->block || size > b->total - b->taken) return false;
    b->taken += size;
    return true;
}
inline void *budgetedMalloc(cmsContext context, cmsUInt32Number size) {
    return charge(context, size) ? std::malloc(size) : nullptr;
}
inline void *budgetedRealloc(cmsContext context, void *p, cmsUInt32Number size) {
    return charge(context, size) ? std::realloc(p, size) : nullptr;
}

}  // namespace lcms

// A context none of whose blocks may exceed *limit bytes (read at every
// allocation, so it may be set later; 0: no bound), its messages dropped.
// *limit must outlive the context. Null when the context cannot be made.
inline cmsContext boundedLcmsContext(size_t *limit) {
    cmsPluginMemHandler memory{};
    memory.base.Magic = cmsPluginMagicNumber;
    memory.base.ExpectedVersion = 2000;
    memory.base.Type = cmsPluginMemHandlerSig;
    memory.MallocPtr = lcms::boundedMalloc;
    memory.FreePtr = lcms::boundedFree;
    memory.ReallocPtr = lcms::boundedRealloc;
    cmsContext context = cmsCreateContext(&memory, limit);
    if (context) cmsSetLogErrorHandlerTHR(context, lcms::quiet);
    return context;
}

// A context held to *budget (which must outlive it), its messages dropped.
// Null when the context cannot be made.
inline cmsContext budgetedLcmsContext(LcmsBudget *budget) {
    cmsPluginMemHandler memory{};
    memory.base.Magic = cmsPluginMagicNumber;
    memory.base.ExpectedVersion = 2000;
    memory.base.Type = cmsPluginMemHandlerSig;
    memory.MallocPtr = lcms::budgetedMalloc;
    memory.FreePtr = lcms::boundedFree;
    memory.ReallocPtr = lcms::budgetedRealloc;
    cmsContext context = cmsCreateContext(&memory, budget);
    if (context) cmsSetLogErrorHandlerTHR(context, lcms::quiet);
    return context;
}

}  // namespace lmv
