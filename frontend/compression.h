// The compression schemes the command line offers, and the format word of
// the module that writes each: the user names the output kind (TIF, EPS)
// and the scheme, the export gets the module's word. One table, header
// only, so that every front end (the command line, the Python binding)
// maps the same way.
#pragma once

#include <cstring>

namespace lmvcli {

struct CompressionScheme {
    const char *kind;    // the format word the user sees: "TIF" or "EPS"
    const char *scheme;  // the name --compress takes
    const char *word;    // the word of the module that writes it
    bool seeks;          // the module writes its strip tables again at the end,
                         // so a pipe gets the export through a spool
};

// "none" is every kind's own word and stands in no row.
inline constexpr CompressionScheme kCompressionSchemes[] = {
    {"TIF", "deflate", "TIFZ", true},   // lmv4tifz.so, lmv4tifzk.so: Deflate with the horizontal predictor
    {"TIF", "lzw", "TIFL", true},       // lmv4tifl.so, lmv4tiflk.so: LZW with the horizontal predictor
    {"TIF", "packbits", "TIFP", true},  // lmv4tifp.so, lmv4tifpk.so: PackBits
    {"EPS", "flate", "EPSZ", false},     // lmv4epsz.so, lmv4epszk.so: ASCII85 and FlateDecode, LanguageLevel 3
    {"EPS", "rle", "EPSR", false},       // lmv4epsr.so, lmv4epsrk.so: ASCII85 and RunLengthDecode, LanguageLevel 2
};

// The module word for kind compressed by scheme: kind itself for "none",
// null when kind has no such scheme.
inline const char *compressedWord(const char *kind, const char *scheme) {
    if (std::strcmp(scheme, "none") == 0) return kind;
    for (const CompressionScheme &s : kCompressionSchemes)
        if (std::strcmp(s.kind, kind) == 0 && std::strcmp(s.scheme, scheme) == 0) return s.word;
    return nullptr;
}

// Whether the module of word needs an output it can seek in.
inline bool wordSeeks(const char *word) {
    for (const CompressionScheme &s : kCompressionSchemes)
        if (std::strcmp(s.word, word) == 0) return s.seeks;
    return false;
}

// Whether kind has any scheme beside "none".
inline bool hasCompression(const char *kind) {
    for (const CompressionScheme &s : kCompressionSchemes)
        if (std::strcmp(s.kind, kind) == 0) return true;
    return false;
}

}  // namespace lmvcli
