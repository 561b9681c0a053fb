// Sizes and field offsets of every record that crosses a library boundary,
// as one table: a field moved by a header edit shows here by name.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "lmv4exp.h"
#include "lmv4module.h"
#include "lmvlib32.h"
#include "qxapi32.h"

namespace {

// Checks record layouts by setting the compiler's own sizeof and offsetof results against literals
// written by hand. The macros build one row for each size or field, kLayout holds the rows, and
// the instantiation at the end makes every row a separate test named after its record and field.
// Where pointers shift a field, the expected value is worked out from the pointer width, so one
// table serves 32-bit and 64-bit builds.
constexpr size_t P = sizeof(void *);  // pointer-width fields follow the platform

struct FieldCase {
    const char *name;
    size_t actual;
    size_t expected;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a row would be
// shown as raw bytes.
std::ostream &operator<<(std::ostream &os, const FieldCase &c) { return os << c.name; }

// The names are stringized and joined into literals, so the stored pointer stays valid for the
// whole run.
#define FIELD(rec, field, off) FieldCase{#rec "." #field, offsetof(rec, field), off}
#define SIZE(rec, size) FieldCase{"sizeof " #rec, sizeof(rec), size}

const std::vector<FieldCase> kLayout = {
    SIZE(BITMAPINFOHEADER, 40),
    FIELD(BITMAPINFOHEADER, biSize, 0),
    FIELD(BITMAPINFOHEADER, biWidth, 4),
    FIELD(BITMAPINFOHEADER, biHeight, 8),
    FIELD(BITMAPINFOHEADER, biPlanes, 12),
    FIELD(BITMAPINFOHEADER, biBitCount, 14),
    FIELD(BITMAPINFOHEADER, biCompression, 16),
    FIELD(BITMAPINFOHEADER, biSizeImage, 20),
    FIELD(BITMAPINFOHEADER, biXPelsPerMeter, 24),
    FIELD(BITMAPINFOHEADER, biYPelsPerMeter, 28),
    FIELD(BITMAPINFOHEADER, biClrUsed, 32),
    FIELD(BITMAPINFOHEADER, biClrImportant, 36),
    SIZE(RGBQUAD, 4),
    FIELD(RGBQUAD, rgbBlue, 0),
    FIELD(RGBQUAD, rgbGreen, 1),
    FIELD(RGBQUAD, rgbRed, 2),
    FIELD(RGBQUAD, rgbReserved, 3),
    SIZE(BITMAPINFO, 1064),
    FIELD(BITMAPINFO, bmiColors, 40),
    SIZE(SrcPalette, 1032),
    FIELD(SrcPalette, count, 0),
    FIELD(SrcPalette, entries, 4),
    FIELD(SrcPalette, rgbFlag, 1028),
    SIZE(SrcImageInfo, 360),
    SIZE(ImageRect, 16),
    FIELD(ImageRect, left, 0),
    FIELD(ImageRect, top, 4),
    FIELD(ImageRect, right, 8),
    FIELD(ImageRect, bottom, 12),
    FIELD(ExportOptions, variant, 0),
    FIELD(ExportOptions, resolution, 4),
    FIELD(ExportOptions, transformId, 8),
    FIELD(ExportOptions, copyrightDir, P == 4 ? 12 : 16),
    SIZE(ExportOptions, P == 4 ? 16 : 24),
    FIELD(StartExportParams, copyrightDir, 0),
    FIELD(StartExportParams, appendFile, P),
    FIELD(StartExportParams, resolution, 2 * P),
    FIELD(XformLayout, layoutKind, 0),
    FIELD(XformLayout, channels, 4),
    FIELD(XformLayout, bitsPerSample, 8),
    FIELD(XformLayout, pixelSpacing, 12),
    FIELD(XformLayout, rowStride, 16),
    FIELD(XformLayout, rowCount, 20),
    FIELD(XformLayout, columnCount, 24),
    FIELD(XformLayout, channel, P == 4 ? 28 : 32),
    SIZE(XformLayout, P == 4 ? 92 : 160),
    FIELD(QxmTransformSpec, outputPath, 0),
    FIELD(QxmTransformSpec, outputData, P),
    FIELD(QxmTransformSpec, outputSize, 2 * P),
    FIELD(QxmTransformSpec, inputPath, P == 4 ? 12 : 24),
    FIELD(QxmTransformSpec, inputData, P == 4 ? 16 : 32),
    FIELD(QxmTransformSpec, inputSize, P == 4 ? 20 : 40),
    FIELD(QxmTransformSpec, intent, P == 4 ? 24 : 44),
    FIELD(QxmTransformSpec, flags, P == 4 ? 28 : 48),
    SIZE(QxmTransformSpec, P == 4 ? 32 : 56),
};

class RecordLayout : public ::testing::TestWithParam<FieldCase> {};

TEST_P(RecordLayout, MatchesTheWireLayout) {
    EXPECT_EQ(GetParam().actual, GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(PublicRecords, RecordLayout, ::testing::ValuesIn(kLayout),
                         [](const ::testing::TestParamInfo<FieldCase> &p) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, so a row must not be entered twice.
                             // "RGBQUAD.rgbRed" becomes "RGBQUAD_rgbRed".
                             std::string n = p.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

}  // namespace
