// The words for every status the export library, the source-image library
// and the colour management can return, held in one table, and the one
// error line the tool prints for a status.
#pragma once

#include <cstdint>
#include <string>

namespace lmvcli {

// The name the tool's messages start with.
extern const char kProgram[];

// The words for status (never empty).
std::string statusWords(unsigned status);

// The one error line: "lmvexport: SUBJECT: words[detail] (status N)".
void reportStatus(const std::string &subject, unsigned status, const std::string &detail = std::string());

// A warning line: "lmvexport: SUBJECT: warning: TEXT".
void reportWarning(const std::string &subject, const char *text);

// A function reportStatus and reportWarning call before it prints (the batch mode ends its
// progress bar's line there); null for none.
void setBeforeReport(void (*fn)());

// The name the export loads as the module of this word and variant
// ("LMV4TIFK.DLL"), and the file it looks for under that name, as the module
// contract names it, for the words of 4002 and 4003.
std::string moduleNameFor(const std::string &format, int16_t variant);
std::string moduleFileFor(const std::string &format, int16_t variant);

// The words after a status's own that the command line and the Python
// module both give:
// ": FILE for the format word WORD[ with --cmyk| with --ycc]", for 4002 and 4003;
std::string moduleDetail(const std::string &word, int16_t variant);
// ": the region is W x H; its width and height must be positive multiples of 4";
std::string regionSizeDetail(int64_t width, int64_t height);
// ": L,T,R,B is not within the image's W x H", for a region off the image;
std::string regionOutsideDetail(int64_t left, int64_t top, int64_t right, int64_t bottom, int64_t width,
                                int64_t height);
// ": the format word WORD cannot name a module, or its module refuses the image",
// for a 3001 that is not a size or layout of this system's kinds.
std::string unservedWordDetail(const std::string &word);

}  // namespace lmvcli
