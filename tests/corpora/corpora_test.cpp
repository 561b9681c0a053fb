// The public decoder corpora as tests: every file of PngSuite, libpng's test
// files and libtiff's test images (../shared/corpora beside the repository)
// is exported into TIFF by lmvexport in a child process, under a 10-second
// limit. Each is exported or refused with a status of the source-image
// library; nothing but the tool's own lines reaches standard error (no raw
// decoder-library line, no sanitizer report); an exported file's pixels
// equal the reference decoding of its source (reference.py: libpng's,
// through Pillow or netpbm, libtiff's tiff2rgba, netpbm's for PNM), and the
// files whose decoding damages pixels, and only those, say so in a warning.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using namespace lmvtest;

namespace {

// LMV_CORPORA names another folder of them.
const std::string kCorpora =
    std::getenv("LMV_CORPORA") ? std::getenv("LMV_CORPORA") : std::string(LMV_SOURCE_DIR) + "/../shared/corpora";
const char *const kFolders[] = {"pngsuite", "testpngs", "libtiff-images"};
const std::string kDamaged =
    "warning: the image data is damaged or incomplete; some pixels may be wrong or missing";

// Files whose decoding in their own library raises a warning that pixels
// are damaged (tiff2rgba prints it too).
const std::vector<std::string> kDamagedFiles = {
    "libtiff-images/testfax3_bug54_1dnoEOL.tif",  // rows of the wrong length (premature EOL)
    "libtiff-images/testfax3_bug_513.tiff",       // a 1-D fax row that overflows its buffer
};

// Known faults of the library, each with what goes wrong; the test reports
// when one stops happening, so that its entry can go.
const std::map<std::string, std::string> kKnownFaults = {
    // none at present; an entry reads {"folder/file", "what goes wrong"}
};

void collect(const std::string &dir, const std::string &rel, std::vector<std::string> *files) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        struct stat st;
        const std::string path = dir + "/" + n;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) collect(path, rel + "/" + n, files);
        else if (S_ISREG(st.st_mode)) files->push_back(rel + "/" + n);
    }
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    for (const char *f : kFolders) collect(kCorpora + "/" + f, f, &files);
    return files;
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, ExportsOrIsRefusedCleanlyWithTheReferencePixels) {
    const std::string rel = GetParam();
    const std::string source = kCorpora + "/" + rel;
    const auto known = kKnownFaults.find(rel);
    ScratchDir dir;
    const std::string out = dir.file("out.tif");
    const CommandResult r = runCommand("timeout -k 2 10 " + shellQuote(std::string(LMV_BIN_DIR) + "/lmvexport") +
                                       " " + shellQuote(source) + " " + shellQuote(out));

    // the tool's own lines only: "lmvexport: SOURCE: ...", or "lmvexport:
    // OUTPUT: ..." for a decoding that fails while the export reads the rows
    bool damaged = false, clean = true;
    std::string refusal;
    const std::string prefixes[] = {"lmvexport: " + source + ": ", "lmvexport: " + out + ": "};
    for (const std::string &line : lines(r.err)) {
        size_t cut = 0;
        for (const std::string &p : prefixes)
            if (line.compare(0, p.size(), p) == 0) cut = p.size();
        if (cut == 0) {
            clean = false;
            if (known == kKnownFaults.end()) ADD_FAILURE() << "not a line of the tool's: " << line;
            continue;
        }
        const std::string said = line.substr(cut);
        if (said == kDamaged) damaged = true;
        else if (said.compare(0, 9, "warning: ") != 0) refusal = said;
    }

    bool right = clean;
    if (r.exitCode == 124) {
        right = false;
        if (known == kKnownFaults.end()) ADD_FAILURE() << "took more than 10 s";
    } else if (r.exitCode == 0) {
        const CommandResult ref = runCommand(shellQuote(LMV_PYTHON) + " " +
                                             shellQuote(std::string(LMV_SOURCE_DIR) + "/tests/corpora/reference.py") +
                                             " " + shellQuote(source) + " " + shellQuote(out) + " " +
                                             shellQuote(dir.path()));
        if (ref.exitCode != 0) {
            right = false;
            if (known == kKnownFaults.end()) ADD_FAILURE() << "pixels: " << ref.out << ref.err;
        }
        const bool wantDamaged = std::find(kDamagedFiles.begin(), kDamagedFiles.end(), rel) != kDamagedFiles.end();
        if (known == kKnownFaults.end()) {
            EXPECT_EQ(damaged, wantDamaged) << "damage warning";
        }
        if (damaged) std::printf("damage warning: %s\n", rel.c_str());
    } else {
        // refused: exit 1 with one line ending in a source-library status
        const size_t at = refusal.rfind("(status ");
        const std::string code = at == std::string::npos ? "" : refusal.substr(at + 8);
        const bool sourceStatus = code.size() == 5 && code[4] == ')' && code >= "6001)" && code <= "6010)";
        if (r.exitCode != 1 || !sourceStatus) {
            right = false;
            if (known == kKnownFaults.end())
                ADD_FAILURE() << "exit " << r.exitCode << ", not a refusal with a source-library status: " << r.err;
        } else {
            std::printf("refused: %s (%s\n", rel.c_str(), code.c_str());
        }
    }
    if (known != kKnownFaults.end()) {
        if (right) std::printf("known fault no longer seen, its entry can go: %s\n", rel.c_str());
        else std::printf("known fault: %s: %s\n", rel.c_str(), known->second.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(corpusFiles()),
                         [](const ::testing::TestParamInfo<std::string> &p) {
                             std::string n = p.param;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

TEST(Corpora, ArePresentWithEveryFolder) {
    for (const char *f : kFolders) {
        struct stat st;
        if (stat((kCorpora + "/" + f).c_str(), &st) != 0) GTEST_SKIP() << kCorpora << "/" << f << " is not there";
    }
    if (!havePillow()) GTEST_SKIP() << "Pillow not available";
    EXPECT_GT(corpusFiles().size(), 100u);
}

}  // namespace
