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

}  // namespace lmv
