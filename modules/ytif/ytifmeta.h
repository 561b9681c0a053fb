// The metadata step of the YCC TIFF module: the capture texts, the private
// block and the copyright (a text, or a file handed to the driver for
// appending) from the image information record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ytiflayout.h"

namespace ytif {

// Fills the ImageDescription, Make, Model, Software and DateTime areas and
// the private block from the record. Without a record (null) every text is
// empty and the private block zero. version: the library's version word,
// major in bits 0..7, minor in bits 8..15.
void writeCaptureTexts(uint8_t *block, const uint8_t *record, uint32_t version);

// The copyright path text: dir, one backslash, the file name from the
// record's 33-byte field. Returns false, leaving nothing usable in path,
// when the name is empty, holds '/', '\' or "..", or the path does not fit
// kPathLength with its NUL. separatorAt receives the index of the inserted
// backslash.
bool buildCopyrightPath(char *path, const char *dir, const uint8_t *nameField, size_t *separatorAt);

struct CopyrightResult {
    int32_t file = -1;        // handle for the driver, or -1
    uint32_t length = 0;      // L: bytes of the appended file
    uint8_t inlineValue[4] = {0, 0, 0, 0};  // the file's bytes when L is 4 or less
};

// The copyright of an image with a record: the text "No copyright info
// specified." when the record carries no copyright; the text "No copyright
// file found, but copyright specified." when there is no directory or the
// file cannot be had; otherwise the open file, at offset 0, and its length.
// A file longer than maxLength is not taken (its offsets would not fit 32
// bits). The file is opened without blocking and only as a regular file.
CopyrightResult gatherCopyright(uint8_t *block, const uint8_t *record, const char *dir,
                                uint32_t maxLength);

}  // namespace ytif
