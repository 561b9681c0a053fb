// The Encapsulated PostScript writer shared by the two EPS modules: the
// prolog builder, the hexadecimal row writer with its 60-character line
// breaker and the trailer. Nothing here holds state of its own or allocates:
// each module keeps its text blocks and its text column in its own static
// storage and hands them in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lmvlib32.h"

namespace lmveps {

constexpr size_t kHeaderTextSize = 1600;  // the prolog with its terminating zero
constexpr size_t kFooterTextSize = 320;
constexpr int kHexLineLength = 60;        // hexadecimal characters per line of pixel text
constexpr int kSamplesPerLine = kHexLineLength / 2;

// Every byte count between the driver and a module is unsigned 16-bit.
constexpr size_t kMaxRowText = 65535;

// The longest rows whose text still fits kMaxRowText in one call however
// the text column stands when the row starts: 6, 2 and 8 digits per pixel
// plus one line feed per 60 digits. Wider rows reach the modules in pieces
// (lmv4module.h, servesWideRows). The prolog holds width and height as
// 16-bit signed values, so no side exceeds kMaxSide.
constexpr int32_t kMaxColourWidth = 10743;
constexpr int32_t kMaxGreyWidth = 32230;
constexpr int32_t kMaxCmykWidth = 8057;
constexpr int32_t kMaxSide = 32767;

// ---- Prolog -------------------------------------------------------------------------

// Appends formatted lines to a zero-terminated text of fixed capacity. A line
// that does not fit with the terminating zero marks the text as failed; no
// byte is ever written past the capacity, and later lines are not appended.
class TextBuilder {
public:
    TextBuilder(char *text, size_t capacity);
    // printf-style; the format carries the line's own terminator.
    bool append(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool failed() const { return failed_; }
    size_t length() const { return length_; }

private:
    char *text_;
    size_t capacity_;
    size_t length_ = 0;
    bool failed_ = false;
};

// What varies between the prologs of the RGB/grey module and the CMYK module.
struct PrologFields {
    const char *creator;     // the text after "%%Creator: "
    bool languageLevel2;     // the "%%LanguageLevel: 2" line
    int32_t picstrBytes;     // the length of the data procedure's string
    int16_t width;
    int16_t height;
    const char *drawLines;   // the closing operator lines, with their terminators
};

// The drawing lines that close each kind of prolog.
extern const char kDrawColour[];  // "false 3\ncolorimage\n"
extern const char kDrawGrey[];    // "image\n"
extern const char kDrawCmyk[];    // "false 4\rcolorimage\n"

// Builds the prolog into text (capacity bytes, normally kHeaderTextSize).
// Returns 0 and the prolog's length in *size, or LMV_ERR_PROLOG (12) with
// *size 0 when a line does not fit.
uint16_t buildProlog(char *text, size_t capacity, const PrologFields &fields, uint16_t *size);

// ---- Trailer ------------------------------------------------------------------------

// Rebuilds the trailer "\ngrestore\nshowpage\n" in text and returns its length, 19.
uint16_t buildFooter(char *text, size_t capacity);

// ---- Hexadecimal rows ---------------------------------------------------------------

// The grey of an RGB entry: (77 red + 150 green + 29 blue) >> 8, through
// three product tables.
uint8_t greyOf(uint8_t blue, uint8_t green, uint8_t red);

// The grey of each of 256 table entries (RGBQUAD order: blue, green, red).
void greyTable(const RGBQUAD *entries, uint8_t grey[256]);

// Length of the text that count samples (two digits each) produce when the
// current line already holds column characters: digits plus line feeds.
size_t hexTextLength(size_t count, int column);

// Writes count samples as lowercase hexadecimal pairs, a line feed in front
// of any character that would be the 61st on its line; column carries the
// characters on the current line from call to call (0..60). Returns the
// bytes written.
size_t writeHexSamples(const uint8_t *samples, size_t count, char *out, int16_t *column);

// Row kinds. Each takes the row's pixel count, writes every pixel and returns
// the bytes written; column as for writeHexSamples.
//  24-bit pixels (blue, green, red in memory) as red, green, blue:
size_t writeColourRow24(const uint8_t *row, size_t pixels, char *out, int16_t *column);
//  24-bit pixels as one weighted grey each:
size_t writeGreyRow24(const uint8_t *row, size_t pixels, char *out, int16_t *column);
//  8-bit indices into an RGBQUAD table, as red, green, blue of the entry:
size_t writeColourRow8(const uint8_t *row, size_t pixels, const RGBQUAD *table, char *out,
                       int16_t *column);
//  8-bit indices into a table of grey values:
size_t writeGreyRow8(const uint8_t *row, size_t pixels, const uint8_t grey[256], char *out,
                     int16_t *column);
//  4-byte pixels written byte for byte (cyan, magenta, yellow, black):
size_t writeCmykRow(const uint8_t *row, size_t pixels, char *out, int16_t *column);

}  // namespace lmveps
