// The 2382-byte block of the YCC TIFF module, as the file front lays it out.
#pragma once

#include <cstdint>

#include "tiffblock.h"

namespace ytif {

constexpr uint32_t kBlockLength = 2382;
// 10 .. 777: room for 63 entries and the zero entry.
constexpr uint32_t kDescriptionAt = 792, kDescriptionLength = 61;
constexpr uint32_t kPrivateAt = 853, kPrivateLength = 106;
constexpr uint32_t kMakeAt = 959, kMakeLength = 22;
constexpr uint32_t kModelAt = 981, kModelLength = 133;
constexpr uint32_t kSoftwareAt = 1114, kSoftwareLength = 47;
constexpr uint32_t kDateTimeAt = 1161, kDateTimeLength = 30;
constexpr uint32_t kCopyrightAt = 1200, kCopyrightLength = 512;
constexpr uint32_t kBitsPerSampleAt = 1712;      // three SHORTs 8, 8, 8
constexpr uint32_t kResolutionAt = 1718;         // XResolution, YResolution at 1726
constexpr uint32_t kWhitePointAt = 1734;         // 2 RATIONALs
constexpr uint32_t kPrimariesAt = 1750;          // 6 RATIONALs
constexpr uint32_t kCoefficientsAt = 1798;       // 3 RATIONALs
constexpr uint32_t kReferenceBlackWhiteAt = 1822; // 6 RATIONALs
constexpr lmvtiff::StripTables kStripTables{1870, 2126, 64};
static_assert(kReferenceBlackWhiteAt + 48 == kStripTables.countsAt, "areas adjoin the tables");
constexpr lmvtiff::BaselineAreas kAreas{{kMakeAt, kMakeLength, kModelAt, kModelLength, kSoftwareAt, kSoftwareLength},
                                        kBitsPerSampleAt,
                                        kResolutionAt};

// The copyright path buffer, NUL included.
constexpr size_t kPathLength = 260;
// Texts are formatted in a work buffer of this many characters first.
constexpr size_t kWorkLength = 500;

}  // namespace ytif
