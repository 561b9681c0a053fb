#include "ytifmeta.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "lmvlib32.h"
#include "lmvplat.h"

namespace ytif {

namespace {

using lmvtiff::copyBounded;

const char *field(const uint8_t *record, size_t offset) {
    return reinterpret_cast<const char *>(record + offset);
}

char *area(uint8_t *block, uint32_t offset) { return reinterpret_cast<char *>(block + offset); }

// Each BCD byte as two digit characters ('0' + nibble), the pairs one space
// apart, read back as two decimal numbers of at most two digits. A nibble
// above 9 gives a character from ':' to '?', which ends the number; a number
// that cannot be read counts as 0.
void readSps(uint8_t first, uint8_t second, short *a, short *b) {
    const char digits[6] = {static_cast<char>('0' + (first >> 4)), static_cast<char>('0' + (first & 15)), ' ',
                            static_cast<char>('0' + (second >> 4)), static_cast<char>('0' + (second & 15)), '\0'};
    *a = 0;
    *b = 0;
    std::sscanf(digits, "%2hd %2hd", a, b);
}

const char kNoCopyright[] = "No copyright info specified.";
const char kNoCopyrightFile[] = "No copyright file found, but copyright specified.";

void putCopyrightText(uint8_t *block, const char *text) {
    copyBounded(area(block, kCopyrightAt), kCopyrightLength, text, kCopyrightLength - 1);
}

}  // namespace

void writeCaptureTexts(uint8_t *block, const uint8_t *record, uint32_t version) {
    char *make = area(block, kMakeAt);
    if (!record) {
        // The areas are zero already; the texts are empty.
        make[0] = '\0';
        area(block, kModelAt)[0] = '\0';
        area(block, kDescriptionAt)[0] = '\0';
        area(block, kDateTimeAt)[0] = '\0';
        return;
    }
    char work[kWorkLength];

    // Make: the vendor text cut after 18 characters.
    std::snprintf(work, sizeof work, "%.20s", field(record, SRCINFO_VENDOR));
    work[18] = '\0';
    copyBounded(make, kMakeLength, work, kMakeLength - 1);

    short sps1 = 0, sps2 = 0;
    readSps(record[SRCINFO_SPS], record[SRCINFO_SPS + 1], &sps1, &sps2);
    std::snprintf(work, sizeof work,
                  "IPISTART SPID=\"%.16s\" SFRL=\"%.4s\" SFRD=\"%.8s\" SSN=\"%.20s\" SPS=%02X%02X IPISTOP",
                  field(record, SRCINFO_SPID), field(record, SRCINFO_SFRL), field(record, SRCINFO_SFRD),
                  field(record, SRCINFO_SSN), static_cast<unsigned>(static_cast<uint16_t>(sps1)),
                  static_cast<unsigned>(static_cast<uint16_t>(sps2)));
    copyBounded(area(block, kModelAt), kModelLength, work, kModelLength - 1);

    std::snprintf(area(block, kSoftwareAt), kSoftwareLength, "VELOR Lumavue Access, version %u.%u",
                  version & 0xFFu, (version >> 8) & 0xFFu);
    lmvtiff::trimTrailingSpaces(make);

    // MOIR: a signed byte, widened with its sign, printed unsigned 16-bit.
    const auto moir = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(record[SRCINFO_MOIR])));
    std::snprintf(work, sizeof work, "IPISTART MOIR=%u PTOR=\"%.20s\" IPISTOP", static_cast<unsigned>(moir),
                  field(record, SRCINFO_PTOR));
    copyBounded(area(block, kDescriptionAt), kDescriptionLength, work, kDescriptionLength - 1);

    std::memcpy(block + kPrivateAt, record + SRCINFO_PRIVATE, kPrivateLength);

    const auto seconds = static_cast<int32_t>(static_cast<uint32_t>(record[SRCINFO_IMAGE_TIME]) |
                                   static_cast<uint32_t>(record[SRCINFO_IMAGE_TIME + 1]) << 8 |
                                   static_cast<uint32_t>(record[SRCINFO_IMAGE_TIME + 2]) << 16 |
                                   static_cast<uint32_t>(record[SRCINFO_IMAGE_TIME + 3]) << 24);
    const time_t when = seconds < 0 ? 0 : seconds;
    struct tm parts;
    if (gmtime_r(&when, &parts) && std::strftime(work, sizeof work, "%Y:%m:%d %H:%M:%S", &parts) > 0)
        copyBounded(area(block, kDateTimeAt), kDateTimeLength, work, kDateTimeLength - 1);
}

bool buildCopyrightPath(char *path, const char *dir, const uint8_t *nameField, size_t *separatorAt) {
    path[0] = '\0';
    const char *name = reinterpret_cast<const char *>(nameField);
    const size_t nameLength = lmvtiff::boundedLength(name, SRCINFO_COPYRIGHT_FILE_LEN);
    // The name comes from the image: it may only name a file inside dir.
    if (nameLength == 0) return false;
    for (size_t i = 0; i < nameLength; ++i) {
        if (name[i] == '/' || name[i] == '\\') return false;
        if (name[i] == '.' && i + 1 < nameLength && name[i + 1] == '.') return false;
    }
    const size_t dirLength = std::strlen(dir);
    if (dirLength + 1 + nameLength + 1 > kPathLength) return false;
    std::memcpy(path, dir, dirLength);
    path[dirLength] = '\\';
    std::memcpy(path + dirLength + 1, name, nameLength);
    path[dirLength + 1 + nameLength] = '\0';
    *separatorAt = dirLength;
    return true;
}

CopyrightResult gatherCopyright(uint8_t *block, const uint8_t *record, const char *dir,
                                uint32_t maxLength) {
    CopyrightResult result;
    if (static_cast<int8_t>(record[SRCINFO_COPYRIGHT_FLAG]) == 0) {
        putCopyrightText(block, kNoCopyright);
        return result;
    }
    char path[kPathLength];
    size_t separatorAt = 0;
    if (!dir || !buildCopyrightPath(path, dir, record + SRCINFO_COPYRIGHT_FILE, &separatorAt)) {
        putCopyrightText(block, kNoCopyrightFile);
        return result;
    }
    // The inserted backslash stands for this platform's path separator.
    path[separatorAt] = '/';
    const int32_t file = lmv_lopen(path, LMV_OF_READ);
    if (file < 0) {
        putCopyrightText(block, kNoCopyrightFile);
        return result;
    }
    const int64_t length = lmv_llseek(file, 0, LMV_FILE_END);
    bool usable = length >= 0 && length <= static_cast<int64_t>(maxLength);
    // Readers take a Copyright value of 4 bytes or fewer from the entry
    // itself, so such a file's bytes go there too.
    if (usable && length > 0 && length <= 4) {
        usable = lmv_llseek(file, 0, LMV_FILE_BEGIN) == 0 &&
                 lmv_lread(file, result.inlineValue, static_cast<uint32_t>(length)) == static_cast<uint32_t>(length);
    }
    if (!usable || lmv_llseek(file, 0, LMV_FILE_BEGIN) != 0) {
        lmv_lclose(file);
        std::memset(result.inlineValue, 0, sizeof result.inlineValue);
        putCopyrightText(block, kNoCopyrightFile);
        return result;
    }
    result.file = file;
    result.length = static_cast<uint32_t>(length);
    return result;
}

}  // namespace ytif
