/*
 * Drives an EPS module through its bound entries and turns what it produces into values a test can
 * compare. The header, footer and convert calls place 0x7f guard bytes behind the expected text
 * and record a test failure when one changes. For whole files, renderEps runs Ghostscript, then
 * readRaster parses the image it wrote through pnmToken. Object lifetime matters: the bound
 * entries belong to the loaded library, which the destructor releases.
 */
#include "epstest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "testutil.h"

namespace epstest {

// When the load fails, binding is skipped and the handle stays null, so ok() returns false instead
// of the constructor reporting an error.
EpsModule::EpsModule(const char *fileName) : LmvModuleEntries() {
    handle = lmv_LoadLibrary(fileName);
    if (handle) lmvBindModuleEntries(handle, this);
}

EpsModule::~EpsModule() {
    if (handle) lmv_FreeLibrary(handle);
}

// Check this before header, footer or convert, since they call through the entry pointers without
// testing them.
bool EpsModule::ok() const {
    return handle && startExport2 && getHeaderSize && getHeader && convertImageBytes && getFooterSize && getFooter;
}

std::string EpsModule::header(const BITMAPINFO *info) const {
    uint16_t size = getHeaderSize(info);
    // The 16 extra bytes give a small overrun somewhere to land, where the loop below detects it.
    std::vector<char> block(size + 16u, '\x7f');
    uint16_t got = getHeader(info, block.data());
    EXPECT_EQ(got, size);
    for (size_t i = size; i < block.size(); ++i) EXPECT_EQ(block[i], '\x7f') << "header written past its size";
    return std::string(block.data(), size);
}

std::string EpsModule::footer(const BITMAPINFO *info) const {
    uint16_t size = getFooterSize(info);
    std::vector<char> block(size + 16u, '\x7f');
    uint16_t got = getFooter(info, block.data());
    EXPECT_EQ(got, size);
    for (size_t i = size; i < block.size(); ++i) EXPECT_EQ(block[i], '\x7f') << "trailer written past its size";
    return std::string(block.data(), got);
}

std::string EpsModule::convert(const BITMAPINFO *info, const std::vector<uint8_t> &row) const {
    // Eight characters per row byte leave room for a one-byte palette index that becomes six hex
    // digits plus a line feed.
    std::vector<char> out(8 * row.size() + 16, '\x7f');
    uint16_t n = convertImageBytes(info, row.data(), out.data(), static_cast<uint32_t>(row.size()), 0);
    for (size_t i = n; i < out.size(); ++i) {
        if (out[i] != '\x7f') {
            // One failure is enough; without the break, a long overrun would report each byte.
            ADD_FAILURE() << "row text written past its count at " << i;
            break;
        }
    }
    return std::string(out.data(), n);
}

namespace {

// Reads the next header token of a PNM file, skipping white space and comments.
bool pnmToken(const std::vector<uint8_t> &b, size_t *pos, std::string *tok) {
    while (*pos < b.size()) {
        if (b[*pos] == '#') {
            while (*pos < b.size() && b[*pos] != '\n') ++*pos;
        } else if (std::isspace(b[*pos])) {
            ++*pos;
        } else {
            break;
        }
    }
    // Stops on the white space behind the token without consuming it, which readRaster relies on
    // to find the first sample.
    tok->clear();
    while (*pos < b.size() && !std::isspace(b[*pos])) tok->push_back(static_cast<char>(b[(*pos)++]));
    return !tok->empty();
}

}  // namespace

bool readRaster(const std::string &path, Raster *r) {
    std::vector<uint8_t> b = lmvtest::readFile(path);
    size_t pos = 0;
    std::string tok;
    if (!pnmToken(b, &pos, &tok)) return false;
    int maxval = 0;
    if (tok == "P5" || tok == "P6") {
        r->channels = tok == "P5" ? 1 : 3;
        std::string w, h, m;
        if (!pnmToken(b, &pos, &w) || !pnmToken(b, &pos, &h) || !pnmToken(b, &pos, &m)) return false;
        r->width = std::stoi(w);
        r->height = std::stoi(h);
        maxval = std::stoi(m);
    } else if (tok == "P7") {
        // PAM headers are read as key and value pairs until ENDHDR, in whatever order they come;
        // keys not tested below are read and dropped.
        for (;;) {
            if (!pnmToken(b, &pos, &tok)) return false;
            if (tok == "ENDHDR") break;
            std::string v;
            if (!pnmToken(b, &pos, &v)) return false;
            if (tok == "WIDTH") r->width = std::stoi(v);
            else if (tok == "HEIGHT") r->height = std::stoi(v);
            else if (tok == "DEPTH") r->channels = std::stoi(v);
            else if (tok == "MAXVAL") maxval = std::stoi(v);
        }
    } else {
        return false;
    }
    // For "P5\n8 4\n255\n", pos is 10 after the last token and 11 here, so 32 samples need a file
    // of at least 43 bytes.
    ++pos;  // the single white-space byte before the samples
    size_t bytes = static_cast<size_t>(r->width) * r->height * r->channels;
    // A PAM header without MAXVAL leaves maxval at 0 and is rejected here too. Bytes after the
    // samples are ignored.
    if (maxval != 255 || r->width <= 0 || r->height <= 0 || pos + bytes > b.size()) return false;
    r->data.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + bytes));
    return true;
}

bool renderEps(const std::string &epsPath, const std::string &device, int dpi, Raster *raster,
               std::string *error) {
    // The raster lands beside the EPS file with the device name appended, so renders to different
    // devices don't overwrite each other.
    std::string out = epsPath + "." + device;
    std::string cmd = lmvtest::shellQuote(LMV_GS) + " -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r" +
                      std::to_string(dpi) + " -sDEVICE=" + device + " -o " + lmvtest::shellQuote(out) + " " +
                      lmvtest::shellQuote(epsPath);
    lmvtest::CommandResult res = lmvtest::runCommand(cmd);
    *error = res.out + res.err;
    if (res.exitCode != 0) return false;
    if (!readRaster(out, raster)) {
        *error += "unreadable raster " + out;
        return false;
    }
    return true;
}

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    // Text ending in a line feed yields a last empty piece: "a\nb\n" gives "a", "b" and "".
    lines.push_back(text.substr(start));
    return lines;
}

}  // namespace epstest
