/*
 * Gives the test programs scratch folders, file and shell helpers, pictures with known pixels, and
 * hooks for faults and CPU limits. runCommand catches a command's output in a ScratchDir and reads
 * it back with readFile. ScriptFiles builds on that: outside the address-sanitizer build it keeps
 * what a Python script makes in a store that separate processes share, and copies it into its own
 * folder. The create functions turn the Pixels of the chart functions into library images, which
 * the caller must close.
 */
#include "testutil.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lmvtest {

// An empty TMPDIR counts as unset. mkdtemp rewrites the XXXXXX in place, so it needs a writable
// copy with its own terminator.
ScratchDir::ScratchDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/lmvtest.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    path_ = buf.data();
}

// Calls std::system itself, as runCommand makes a ScratchDir whose destructor would come back here
// without end. A failed removal is passed over.
ScratchDir::~ScratchDir() {
    std::string cmd = "rm -rf " + shellQuote(path_);
    if (std::system(cmd.c_str()) != 0) {
    }
}

// A file that cannot be opened gives an empty vector, just like an empty file; where that matters,
// ask fileExists as well.
std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string &path, const std::string &text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

long fileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// With only 0, 1 and 2 open, the listing shows those and its own descriptor: n is 4 and the result
// 3. Without /proc it is -1.
int countOpenFds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    return n - 1;  // the descriptor of the listing itself
}

// With late false the open itself must be refused; with late true the open must succeed and the
// read is what should fail. The status is returned for the caller to judge.
uint16_t refusedOpenOrRead(const std::string &path, bool late) {
    // A made-up handle that is not null, so the check below can tell whether the open set it to
    // null. It must not reach SrcCloseImage, hence the test for SRC_OK there.
    SrcImage im = reinterpret_cast<SrcImage>(1);
    const uint16_t st = SrcOpenImage(path.c_str(), &im);
    if (!late) {
        EXPECT_EQ(im, nullptr) << "a refused open gives no image";
        if (im && st == SRC_OK) SrcCloseImage(im);
        return st;
    }
    if (st != SRC_OK || !im) {
        ADD_FAILURE() << "the file should open (status " << st << ")";
        return st;
    }
    int16_t t, l, b, r;
    EXPECT_EQ(SrcGetBounds(im, &t, &l, &b, &r), SRC_OK);
    EXPECT_EQ(SrcSetFormat(im, SRC_FORMAT_RGB), SRC_OK);
    std::vector<uint8_t> px(static_cast<size_t>(r) * b * 3);
    const uint16_t read = SrcReadBlock(im, 0, 0, b, r, px.data(), r * 3);
    EXPECT_EQ(SrcCloseImage(im), SRC_OK);
    return read;
}

// Inside single quotes the shell takes everything literally but the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text
// gives '', still one argument.
std::string shellQuote(const std::string &text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

CommandResult runCommand(const std::string &commandLine) {
    ScratchDir dir;
    std::string outPath = dir.file("out"), errPath = dir.file("err");
    // The subshell puts the whole line under the redirections, even with several commands in it. A
    // command that reads its input finds the end at once and does not wait for a terminal.
    std::string full = "( " + commandLine + " ) >" + shellQuote(outPath) + " 2>" + shellQuote(errPath) + " </dev/null";
    CommandResult r;
    int status = std::system(full.c_str());
    // -1 when the shell did not exit by itself, for instance when a signal ended it.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto o = readFile(outPath), e = readFile(errPath);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

bool havePillow() {
    // -1 means not asked yet, so Python is started for this at most once per process.
    static int have = -1;
    if (have < 0) {
        std::string py = LMV_PYTHON;
        have = !py.empty() && runCommand(shellQuote(py) + " -c 'import PIL.Image'").exitCode == 0;
    }
    return have == 1;
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// FNV-1a over bytes, continuing from h.
uint64_t fnv1a(const void *data, size_t size, uint64_t h = 14695981039346656037ull) {
    const auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

bool isFolder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace
#endif

// Each test case runs in a process of its own, so a script would run once
// per case. What it makes is kept in the build tree, under a name drawn
// from the script's text and its arguments (an edited script makes anew),
// and each program copies it into its own scratch folder, which its tests
// may change as they like. The first process to finish a making puts it in
// place whole (a rename); one that finds it there uses it.
ScriptFiles::ScriptFiles(const std::string &script, const std::vector<std::string> &args) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer build makes the files in each process, as the suite
    // did before the store: with the store, LeakSanitizer's check at exit
    // crashed in its tracer (a dynamic TLS block with a nonsense range) in
    // the open test's JpegProgressiveHalf case; not understood yet.
    if (!havePillow()) {
        error_ = "Pillow not available";
        return;
    }
    std::string command = shellQuote(LMV_PYTHON) + " " + shellQuote(std::string(LMV_SOURCE_DIR) + "/" + script) +
                          " " + shellQuote(dir_.path());
    for (const std::string &a : args) {
        if (!a.empty() && a[0] == '/' && !fileExists(a)) {
            error_ = a + " not available";
            return;
        }
        command += " " + shellQuote(a);
    }
    const CommandResult r = runCommand(command);
    ok_ = r.exitCode == 0;
    error_ = r.err;
#else
    const std::string path = std::string(LMV_SOURCE_DIR) + "/" + script;
    const std::vector<uint8_t> text = readFile(path);
    // The key chains the script's text, the quoted arguments and Python's path, so a change in one
    // of them gives a new folder name. A file named in the arguments counts by its path, not by
    // its contents.
    uint64_t key = fnv1a(text.data(), text.size());
    std::string arguments;
    for (const std::string &a : args) {
        // An argument starting with / is taken for a path the script needs, and is checked even
        // when the store already has the files.
        if (!a.empty() && a[0] == '/' && !fileExists(a)) {
            error_ = a + " not available";
            return;
        }
        arguments += " " + shellQuote(a);
    }
    key = fnv1a(arguments.data(), arguments.size(), key);
    key = fnv1a(LMV_PYTHON, std::strlen(LMV_PYTHON), key);
    const std::string store = std::string(LMV_BINARY_DIR) + "/tests/script-files";
    std::string stem = script.substr(script.find_last_of('/') + 1);
    stem = stem.substr(0, stem.find_last_of('.'));
    char name[32];
    std::snprintf(name, sizeof name, "-%016llx", static_cast<unsigned long long>(key));
    const std::string kept = store + "/" + stem + name;
    // A folder found here is complete, since it gets this name only by the rename below; Pillow is
    // then not needed.
    if (!isFolder(kept)) {
        if (!havePillow()) {
            error_ = "Pillow not available";
            return;
        }
        // The result is not looked at: the folder may be there already, and if it cannot be made,
        // the mkdir for making fails and aside is false.
        mkdir(store.c_str(), 0755);
        const std::string making = kept + ".making-" + std::to_string(getpid());
        const bool aside = mkdir(making.c_str(), 0755) == 0;
        // where the build tree cannot be written, the script fills the scratch folder itself
        const std::string into = aside ? making : dir_.path();
        const CommandResult r = runCommand(shellQuote(LMV_PYTHON) + " " + shellQuote(path) + " " +
                                           shellQuote(into) + arguments);
        error_ = r.err;
        // Only a good making done aside goes into the store. When the script filled dir_ directly,
        // the files are already in place and the exit code decides.
        if (r.exitCode != 0 || !aside) {
            if (aside) runCommand("rm -rf " + shellQuote(making));
            ok_ = r.exitCode == 0;
            return;
        }
        // rename does not replace a folder that has files in it, so the loser of the race drops
        // its own copy and uses the winner's.
        if (rename(making.c_str(), kept.c_str()) != 0) runCommand("rm -rf " + shellQuote(making));  // made first elsewhere
    }
    const CommandResult copied = runCommand("cp -a " + shellQuote(kept + "/.") + " " + shellQuote(dir_.path()));
    ok_ = copied.exitCode == 0;
    if (!ok_) error_ = "copying " + kept + ": " + copied.err;
#endif
}

// CMake's find_program leaves a value ending in NOTFOUND when it finds nothing; that and an empty
// string count as absent.
bool haveGhostscript() { return std::string(LMV_GS).find("NOTFOUND") == std::string::npos && *LMV_GS; }
bool haveTiffinfo() { return std::string(LMV_TIFFINFO).find("NOTFOUND") == std::string::npos && *LMV_TIFFINFO; }

Pixels makeChart(int width, int height) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = 3;
    p.data.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *px = &p.data[(static_cast<size_t>(y) * width + x) * 3];
            // Red rises to the right, blue rises downwards, green carries a
            // fine checker and a diagonal ramp: no two neighbours alike.
            px[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            // (x ^ y) & 1 picks the squares of the checker: at (1, 0) green is 40 + 1 = 41, at (2,
            // 0) it is 200 - 6 = 194.
            px[1] = static_cast<uint8_t>(((x ^ y) & 1) ? 40 + (x + y) % 160 : 200 - (x * 3 + y) % 120);
            px[2] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            // An "F" glyph near the top left: asymmetric both ways.
            int gx = x - 2, gy = y - 2;
            if (gx >= 0 && gx < 6 && gy >= 0 && gy < 10 && (gx < 2 || gy < 2 || (gy >= 4 && gy < 6 && gx < 4))) {
                px[0] = 250;
                px[1] = 250;
                px[2] = 10;
            }
        }
    }
    return p;
}

Pixels makeGreyChart(int width, int height) {
    Pixels rgb = makeChart(width, height);
    Pixels g;
    g.width = width;
    g.height = height;
    g.channels = 1;
    g.data.resize(static_cast<size_t>(width) * height);
    // The weights add up to 256, so the shift by 8 keeps white at 255; the glyph's (250, 250, 10)
    // gives 57040 >> 8 = 222.
    for (size_t i = 0; i < g.data.size(); ++i)
        g.data[i] = static_cast<uint8_t>((rgb.data[i * 3] * 77 + rgb.data[i * 3 + 1] * 150 + rgb.data[i * 3 + 2] * 29) >> 8);
    return g;
}

// Squares of 4 x 4 pixels share an index, and the top left 8 x 4 is raised by 7 to mark the
// corner: (0, 0) gives 7, (8, 0) gives 2. palette may be null; otherwise it gets 16 entries, no
// two with the same red.
Pixels makeIndexChart(int width, int height, std::vector<RGBQUAD> *palette) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.channels = 1;
    p.data.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.data[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>(((x / 4) + (y / 4) * 3 + (x < 8 && y < 4 ? 7 : 0)) % 16);
    if (palette) {
        palette->clear();
        for (int i = 0; i < 16; ++i) {
            RGBQUAD q;
            q.rgbRed = static_cast<uint8_t>(i * 16 + 5);
            q.rgbGreen = static_cast<uint8_t>(255 - i * 13);
            q.rgbBlue = static_cast<uint8_t>((i * 97) % 256);
            q.rgbReserved = 0;
            palette->push_back(q);
        }
    }
    return p;
}

// Pixels holds red first, while the rows for SRC_FORMAT_RGB are passed blue first, so the outer
// bytes are swapped. Null when the library refuses.
SrcImage createRgbImage(const Pixels &rgb) {
    std::vector<uint8_t> bgr(rgb.data.size());
    for (size_t i = 0; i + 2 < rgb.data.size(); i += 3) {
        bgr[i] = rgb.data[i + 2];
        bgr[i + 1] = rgb.data[i + 1];
        bgr[i + 2] = rgb.data[i];
    }
    SrcImage img = nullptr;
    if (SrcCreateImage(rgb.width, rgb.height, SRC_FORMAT_RGB, bgr.data(), rgb.width * 3, &img) != 0) return nullptr;
    return img;
}

SrcImage createGreyImage(const Pixels &grey) {
    SrcImage img = nullptr;
    if (SrcCreateImage(grey.width, grey.height, SRC_FORMAT_GREY, grey.data.data(), grey.width, &img) != 0) return nullptr;
    return img;
}

// The image is made first, because the entries are set on its handle.
SrcImage createPaletteImage(const Pixels &indices, const std::vector<RGBQUAD> &palette) {
    SrcImage img = nullptr;
    if (SrcCreateImage(indices.width, indices.height, SRC_FORMAT_PALETTE, indices.data.data(), indices.width, &img) != 0)
        return nullptr;
    SrcSetPaletteEntries(img, palette.data(), static_cast<int32_t>(palette.size()), 1);
    return img;
}

// at() throws past the end, so a file that is too short fails the test instead of giving stray
// bytes. 2A 00 reads as 42.
uint16_t le16(const std::vector<uint8_t> &b, size_t off) {
    return static_cast<uint16_t>(b.at(off) | (b.at(off + 1) << 8));
}

// The casts come before the shifts, as a top byte of 0x80 or more moved up by 24 does not fit a
// signed int.
uint32_t le32(const std::vector<uint8_t> &b, size_t off) {
    return static_cast<uint32_t>(b.at(off)) | (static_cast<uint32_t>(b.at(off + 1)) << 8) |
           (static_cast<uint32_t>(b.at(off + 2)) << 16) | (static_cast<uint32_t>(b.at(off + 3)) << 24);
}

// Only calls at the chosen point are counted, from 1. With failAt 3 the third call gets result and
// the fourth passes again, unless sticky is set, which fails the later ones too.
long NthFault::hook(LmvFaultPoint p, size_t, const char *, void *ctx) {
    auto *f = static_cast<NthFault *>(ctx);
    if (p != f->point) return LMV_FAULT_PASS;
    ++f->seen;
    if (f->seen == f->failAt || (f->sticky && f->seen >= f->failAt)) return f->result;
    return LMV_FAULT_PASS;
}

// False, with the limit untouched, when the variable is unset. A value not in the list, an empty
// one too, sets LMV_CPU_ALL.
bool limitCpuFromEnvironment() {
    const char *v = std::getenv("LMV_CPU_LIMIT");
    if (!v) return false;
    const std::string limit = v;
    lmv_SetCpuLimit(limit == "none"    ? LMV_CPU_SCALAR
                    : limit == "ssse3" ? LMV_CPU_AT_MOST_SSSE3
                    : limit == "sse41" ? LMV_CPU_AT_MOST_SSE41
                    : limit == "avx2"  ? LMV_CPU_AT_MOST_AVX2
                                       : LMV_CPU_ALL);
    return true;
}

}  // namespace lmvtest
