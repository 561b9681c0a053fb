// Warnings in the library's words and embedded colour profiles: files made
// at test time (make_message_files.py) that are whole, damaged in their
// pixels, or carry chunks, tags or ICC profiles the decoders must read past
// or check. Each open is watched for the warnings the handler gets and for
// anything written to standard error (the decoder libraries must print
// nothing).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"

#if defined(__SANITIZE_ADDRESS__)
#define LMV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LMV_TEST_ASAN 1
#endif
#endif

using namespace lmvtest;

namespace {

const char *const kDamaged = "the image data is damaged or incomplete; some pixels may be wrong or missing";
const char *const kSkippedChunk = "a damaged PNG chunk (checksum error) was skipped; what it carried is not used";
const char *const kBadProfile = "the embedded colour profile cannot be read and is ignored";
const char *const kIncompleteProfile = "the embedded colour profile is incomplete and is ignored";

const std::string kProfilePath = "/usr/share/color/icc/ghostscript/a98.icc";

// The files of make_message_files.py, made once for the whole program.
ScriptFiles &files() {
    static ScriptFiles made("tests/srclib/make_message_files.py", {kProfilePath});
    return made;
}

#define NEED_FILES()                                               \
    do {                                                           \
        if (!files().ok()) GTEST_SKIP() << files().error();        \
    } while (0)

// What the handler was given, and on which thread.
struct Heard {
    std::vector<std::string> texts;
    std::vector<std::thread::id> threads;
};
void hear(const char *text, uintptr_t user) {
    auto *h = reinterpret_cast<Heard *>(user);
    h->texts.emplace_back(text);
    h->threads.push_back(std::this_thread::get_id());
}

// Standard error sent to a file for the life of the object.
class StderrCapture {
public:
    explicit StderrCapture(const std::string &path) : path_(path) {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        const std::vector<uint8_t> b = readFile(path_);
        return std::string(b.begin(), b.end());
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// Opens a file with the handler installed, reads it whole and closes it;
// the open's status, what the handler heard, and what reached standard
// error.
struct Opened {
    uint16_t status = 0;
    Heard heard;
    std::string stderrText;
    std::vector<uint8_t> profile;
    uint16_t profileStatus = 0;
};
Opened openWatched(const std::string &path) {
    Opened o;
    ScratchDir scratch;
    StderrCapture capture(scratch.file("stderr"));
    SrcSetMessageHandler(hear, reinterpret_cast<uintptr_t>(&o.heard));
    SrcImage image = nullptr;
    o.status = SrcOpenImage(path.c_str(), &image);
    if (o.status == SRC_OK) {
        int16_t t, l, b, r;
        SrcGetBounds(image, &t, &l, &b, &r);
        std::vector<uint8_t> band(static_cast<size_t>(r) * 3 * b);
        SrcSetFormat(image, SRC_FORMAT_RGB);
        EXPECT_EQ(SrcReadBlock(image, t, l, b, r, band.data(), r * 3), SRC_OK);
        const void *data = nullptr;
        uint32_t size = 0;
        o.profileStatus = SrcGetIccProfile(image, &data, &size);
        if (o.profileStatus == SRC_OK)
            o.profile.assign(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + size);
        SrcCloseImage(image);
    }
    SrcSetMessageHandler(nullptr, 0);
    o.stderrText = capture.text();
    return o;
}

// ---- warnings --------------------------------------------------------------------------

struct WarningCase {
    const char *file;
    std::vector<const char *> warnings;  // exactly these, in this order
};
std::ostream &operator<<(std::ostream &os, const WarningCase &c) { return os << c.file; }

class SrcWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(SrcWarnings, ExactlyTheDamagingOnesInTheLibrarysWords) {
    NEED_FILES();
    const WarningCase &c = GetParam();
    const Opened o = openWatched(files().file(c.file));
    EXPECT_EQ(o.status, SRC_OK);
    std::vector<std::string> want(c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(o.heard.texts, want);
    for (const std::thread::id &id : o.heard.threads) EXPECT_EQ(id, std::this_thread::get_id());
    EXPECT_EQ(o.stderrText, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, SrcWarnings,
    ::testing::Values(
        WarningCase{"png_whole.png", {}},
        // an ancillary chunk that fails its checksum is skipped, and said so
        WarningCase{"png_crc_text.png", {kSkippedChunk}},
        // rows beyond the header's height: the image does not match its data
        WarningCase{"png_extra_rows.png", {kDamaged}},
        // a private chunk and a chunk out of place carry nothing the decoder uses
        WarningCase{"png_odd_chunks.png", {}},
        // private tags: libtiff warns of unknown fields; nobody needs to know
        WarningCase{"tif_private_tag.tif", {}},
        WarningCase{"tif_fax_whole.tif", {}},
        // a fax strip with bad code words: libtiff carries on, once said
        WarningCase{"tif_fax_damaged.tif", {kDamaged}},
        // profiles left out are said to be
        WarningCase{"tif_junk_icc.tif", {kBadProfile}},
        WarningCase{"jpg_icc_missing_part.jpg", {kIncompleteProfile}}),
    [](const ::testing::TestParamInfo<WarningCase> &p) {
        std::string n = p.param.file;
        for (char &ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

TEST(SrcWarningHandler, NoHandlerDropsTheWarningsAndALaterHandlerHearsOnlyItsOwn) {
    NEED_FILES();
    SrcSetMessageHandler(nullptr, 0);
    SrcImage image = nullptr;
    ASSERT_EQ(SrcOpenImage(files().file("tif_fax_damaged.tif").c_str(), &image), SRC_OK);
    SrcCloseImage(image);
    // nothing left over from the open above reaches the next handler
    const Opened o = openWatched(files().file("png_crc_text.png"));
    EXPECT_EQ(o.heard.texts, std::vector<std::string>{kSkippedChunk});
}

TEST(SrcWarningHandler, OpensOnManyThreadsEachHearTheirWarningOnTheirOwnThread) {
    NEED_FILES();
    // the handler is process-wide; each thread's reads deliver on that thread
    static std::mutex lock;
    static std::vector<std::pair<std::thread::id, std::string>> heard;
    heard.clear();
    SrcSetMessageHandler(
        [](const char *text, uintptr_t) {
            std::lock_guard<std::mutex> g(lock);
            heard.emplace_back(std::this_thread::get_id(), text);
        },
        0);
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ids(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &ids] {
            ids[i] = std::this_thread::get_id();
            for (int k = 0; k < 5; ++k) {
                SrcImage image = nullptr;
                if (SrcOpenImage(files().file("tif_fax_damaged.tif").c_str(), &image) == SRC_OK) {
                    // the rows, and their damage, are decoded when read
                    int16_t t, l, bo, r;
                    SrcGetBounds(image, &t, &l, &bo, &r);
                    SrcSetFormat(image, SRC_FORMAT_RGB);
                    std::vector<uint8_t> band(static_cast<size_t>(r) * bo * 3);
                    SrcReadBlock(image, t, l, bo, r, band.data(), r * 3);
                    SrcCloseImage(image);
                }
            }
        });
    for (std::thread &t : threads) t.join();
    SrcSetMessageHandler(nullptr, 0);
    ASSERT_FALSE(heard.empty());
    for (const auto &h : heard) {
        EXPECT_EQ(h.second, kDamaged);
        EXPECT_NE(std::find(ids.begin(), ids.end(), h.first), ids.end());
    }
}

// Opens a file, reads all its rows and closes it.
void readWhole(const std::string &path) {
    SrcImage image = nullptr;
    if (SrcOpenImage(path.c_str(), &image) != SRC_OK) return;
    int16_t t, l, b, r;
    SrcGetBounds(image, &t, &l, &b, &r);
    std::vector<uint8_t> band(static_cast<size_t>(r) * b);
    SrcSetFormat(image, SRC_FORMAT_GREY);
    SrcReadBlock(image, t, l, b, r, band.data(), r);
    SrcCloseImage(image);
}

TEST(SrcWarningHandler, AChildForkedWhileAnotherThreadWarnsHearsItsOwnWarnings) {
    NEED_FILES();
#ifdef LMV_TEST_ASAN
    // the sanitizer's own allocator keeps its lock across a fork: a child
    // forked while the other thread allocates hangs in it, whatever the
    // library does
    GTEST_SKIP() << "AddressSanitizer's allocator does not survive a fork during another thread's allocation";
#endif
    // one thread opens a damaged file over and over (its warnings queued
    // and handed over under the queue's lock) while the main thread forks;
    // each child opens the file too, under an alarm: a child that started
    // with the lock held would hang
    const std::string damaged = files().file("tif_fax_damaged.tif");
    SrcSetMessageHandler([](const char *, uintptr_t) {}, 0);
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) readWhole(damaged);
    });
    constexpr int kForks = 50;
    int good = 0;
    for (int i = 0; i < kForks; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(5);
            Heard heard;
            SrcSetMessageHandler(hear, reinterpret_cast<uintptr_t>(&heard));
            readWhole(damaged);
            _exit(std::find(heard.texts.begin(), heard.texts.end(), kDamaged) != heard.texts.end() ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++good;
    }
    stop = true;
    busy.join();
    SrcSetMessageHandler(nullptr, 0);
    EXPECT_EQ(good, kForks);
}

// ---- embedded profiles -------------------------------------------------------------------

struct ProfileCase {
    const char *file;
    bool kept;             // the profile comes back, byte for byte the embedded file
    const char *warning;   // when it is left out: the warning, or none
};
std::ostream &operator<<(std::ostream &os, const ProfileCase &c) { return os << c.file; }

class SrcEmbeddedProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(SrcEmbeddedProfile, KeptWholeOrLeftOutWithAWarningNeverFailingTheOpen) {
    NEED_FILES();
    const ProfileCase &c = GetParam();
    const Opened o = openWatched(files().file(c.file));
    ASSERT_EQ(o.status, SRC_OK);
    EXPECT_EQ(o.stderrText, "");
    if (c.kept) {
        ASSERT_EQ(o.profileStatus, SRC_OK);
        EXPECT_EQ(o.profile, readFile(kProfilePath));
        EXPECT_TRUE(o.heard.texts.empty());
    } else {
        EXPECT_EQ(o.profileStatus, SRC_ERR_NO_INFO);
        std::vector<std::string> want;
        if (c.warning) want.emplace_back(c.warning);
        EXPECT_EQ(o.heard.texts, want);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, SrcEmbeddedProfile,
    ::testing::Values(ProfileCase{"png_icc.png", true, nullptr}, ProfileCase{"tif_icc.tif", true, nullptr},
                      // three segments stored out of order
                      ProfileCase{"jpg_icc.jpg", true, nullptr},
                      ProfileCase{"png_whole.png", false, nullptr},
                      ProfileCase{"tif_private_tag.tif", false, nullptr},
                      ProfileCase{"jpg_icc_missing_part.jpg", false, kIncompleteProfile},
                      ProfileCase{"jpg_icc_duplicate_part.jpg", false, kIncompleteProfile},
                      ProfileCase{"jpg_icc_bad_count.jpg", false, kIncompleteProfile},
                      ProfileCase{"jpg_icc_truncated.jpg", false, kBadProfile},
                      ProfileCase{"jpg_icc_huge_tag_count.jpg", false, kBadProfile},
                      ProfileCase{"jpg_icc_huge_grid.jpg", false, kBadProfile},
                      ProfileCase{"png_junk_icc.png", false, kBadProfile},
                      ProfileCase{"tif_junk_icc.tif", false, kBadProfile}),
    [](const ::testing::TestParamInfo<ProfileCase> &p) {
        std::string n = p.param.file;
        for (char &ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

// The profile whose colour table claims a grid of 255 points a side would
// make Little CMS take about half a gigabyte before it found the data
// short; the check bounds every block by the profile's size, so opening the
// file, in a child process, grows it by a few megabytes at most.
TEST(SrcEmbeddedProfileCheck, TakesBoundedMemoryForAHugeGrid) {
    NEED_FILES();
    const std::string path = files().file("jpg_icc_huge_grid.jpg");
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        SrcImage image = nullptr;
        const uint16_t st = SrcOpenImage(path.c_str(), &image);
        if (image) SrcCloseImage(image);
        _exit(st == SRC_OK ? 0 : 1);
    }
    int status = 0;
    rusage child{};
    ASSERT_EQ(wait4(pid, &status, 0, &child), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // ru_maxrss in KiB; the child starts with this process's pages
    EXPECT_LT(child.ru_maxrss - before.ru_maxrss, 64L << 10) << "KiB beyond the parent's peak";
}

TEST(SrcSetIccProfile, CopiesReplacesAndRemoves) {
    const std::vector<uint8_t> grey(16, 128);
    ImageGuard g;
    ASSERT_EQ(SrcCreateImage(4, 4, SRC_FORMAT_GREY, grey.data(), 4, &g.image), SRC_OK);
    const void *data = nullptr;
    uint32_t size = 1;
    EXPECT_EQ(SrcGetIccProfile(g.image, &data, &size), SRC_ERR_NO_INFO);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    ASSERT_EQ(SrcSetIccProfile(g.image, bytes.data(), 5), SRC_OK);
    bytes[0] = 99;  // the image holds its own copy
    ASSERT_EQ(SrcGetIccProfile(g.image, &data, &size), SRC_OK);
    ASSERT_EQ(size, 5u);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t *>(data), static_cast<const uint8_t *>(data) + 5),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(SrcSetIccProfile(g.image, bytes.data(), 2), SRC_OK);
    ASSERT_EQ(SrcGetIccProfile(g.image, &data, &size), SRC_OK);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(static_cast<const uint8_t *>(data)[0], 99);
    EXPECT_EQ(SrcSetIccProfile(g.image, bytes.data(), 0), SRC_OK);
    EXPECT_EQ(SrcGetIccProfile(g.image, &data, &size), SRC_ERR_NO_INFO);
    ASSERT_EQ(SrcSetIccProfile(g.image, bytes.data(), 3), SRC_OK);
    EXPECT_EQ(SrcSetIccProfile(g.image, nullptr, 3), SRC_OK);
    EXPECT_EQ(SrcGetIccProfile(g.image, &data, &size), SRC_ERR_NO_INFO);
    EXPECT_EQ(SrcGetIccProfile(nullptr, &data, &size), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcGetIccProfile(g.image, nullptr, &size), SRC_ERR_ARGUMENT);
    EXPECT_EQ(SrcSetIccProfile(nullptr, bytes.data(), 3), SRC_ERR_ARGUMENT);
}

}  // namespace
