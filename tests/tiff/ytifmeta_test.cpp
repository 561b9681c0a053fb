// The metadata step of the YCC TIFF module, built from its own sources: the
// capture texts exactly as formatted, the copyright path text with its
// backslashes, and the copyright file handed over or refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tiffcheck.h"
#include "ytifmeta.h"

namespace {

using namespace ytif;
using tifftest::Record;

// The test framework builds a new fixture for each test, so each starts from a zeroed block and a
// fresh record. Bytes a test leaves unset therefore give empty texts and zeros.
class CaptureTexts : public ::testing::Test {
protected:
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockLength, 0);
    Record rec;
    // Reads the text as a C string, up to its first NUL, so comparing the result also checks that
    // the text ends where expected.
    std::string at(uint32_t offset) const { return reinterpret_cast<const char *>(block.data() + offset); }
    // The low byte of the version goes before the point and the high byte after it, so the default
    // 0x0502 stands for 2.5.
    void run(uint32_t version = 0x0502) { writeCaptureTexts(block.data(), rec.bytes, version); }
};

TEST_F(CaptureTexts, MakeCutAfterEighteenCharacters) {
    rec.put(SRCINFO_VENDOR, "ABCDEFGHIJKLMNOPQRST");
    rec.put(SRCINFO_SPID, "next field");
    run();
    EXPECT_EQ(at(kMakeAt), "ABCDEFGHIJKLMNOPQR");
}

TEST_F(CaptureTexts, MakeOfSpacesIsEmpty) {
    rec.put(SRCINFO_VENDOR, std::string(20, ' '));
    run();
    EXPECT_EQ(at(kMakeAt), "");
    // Checking the first byte alone would let through spaces copied behind a leading NUL; the
    // whole area has to be zero.
    EXPECT_TRUE(tifftest::allZero(block, kMakeAt, kMakeAt + kMakeLength));
}

TEST_F(CaptureTexts, MakeTrailingSpacesRemoved) {
    rec.put(SRCINFO_VENDOR, "ACME" + std::string(16, ' '));
    run();
    EXPECT_EQ(at(kMakeAt), "ACME");
}

TEST_F(CaptureTexts, ModelCarriesTheFieldsAndSps) {
    // The explicit length 9 keeps the NUL after the eight letters in the string; built from the
    // literal alone it would stop before it.
    rec.put(SRCINFO_SPID, std::string("FilmScan\0", 9));
    rec.put(SRCINFO_SFRL, std::string("2\0", 2));
    rec.put(SRCINFO_SFRD, std::string("Rev1\0", 5));
    rec.put(SRCINFO_SSN, std::string("SN42\0", 5));
    // Each byte holds two decimal digits and is printed as two hexadecimal ones: 0x12 is 12,
    // printed 0C, and 0x34 is 34, printed 22.
    rec.bytes[SRCINFO_SPS] = 0x12;
    rec.bytes[SRCINFO_SPS + 1] = 0x34;
    run();
    EXPECT_EQ(at(kModelAt), "IPISTART SPID=\"FilmScan\" SFRL=\"2\" SFRD=\"Rev1\" SSN=\"SN42\" SPS=0C22 IPISTOP");
}

TEST_F(CaptureTexts, SpsZeroAndNinetyNine) {
    rec.bytes[SRCINFO_SPS] = 0x00;
    rec.bytes[SRCINFO_SPS + 1] = 0x99;
    run();
    EXPECT_EQ(at(kModelAt), "IPISTART SPID=\"\" SFRL=\"\" SFRD=\"\" SSN=\"\" SPS=0063 IPISTOP");
}

// Nibbles above 9 end the number being read; a number not read counts as 0.
TEST_F(CaptureTexts, SpsThatIsNotBcd) {
    // A bad nibble stops the reading of both numbers, not just its own. With 0x1A 0x23 the first
    // number keeps the digit 1 and the second is not read, giving 0100; with 0x12 0x3A the first
    // is 12 and the second keeps 3, giving 0C03.
    const struct {
        uint8_t a, b;
        const char *sps;
    } cases[] = {{0xA1, 0x23, "SPS=0000"}, {0x1A, 0x23, "SPS=0100"}, {0x12, 0xA3, "SPS=0C00"},
                 {0x12, 0x3A, "SPS=0C03"}};
    for (const auto &c : cases) {
        rec.bytes[SRCINFO_SPS] = c.a;
        rec.bytes[SRCINFO_SPS + 1] = c.b;
        run();
        EXPECT_NE(at(kModelAt).find(c.sps), std::string::npos) << at(kModelAt);
    }
}

TEST_F(CaptureTexts, FullWidthFieldsGiveTheLongestModel) {
    // One string fills four adjacent fields of 16, 4, 8 and 20 characters with no NUL between
    // them, so only the field widths can separate them.
    rec.put(SRCINFO_SPID, std::string(16, 'a') + std::string(4, 'b') + std::string(8, 'c') + std::string(20, 'd'));
    rec.bytes[SRCINFO_SPS] = 0x99;
    rec.bytes[SRCINFO_SPS + 1] = 0x99;
    run();
    const std::string model = at(kModelAt);
    // The fields give 16 + 4 + 8 + 20 = 48 characters, and the fixed words, quotes and the four
    // SPS digits the other 56.
    EXPECT_EQ(model.size(), 104u);
    EXPECT_EQ(model, "IPISTART SPID=\"" + std::string(16, 'a') + "\" SFRL=\"" + std::string(4, 'b') + "\" SFRD=\"" +
                         std::string(8, 'c') + "\" SSN=\"" + std::string(20, 'd') + "\" SPS=6363 IPISTOP");
}

TEST_F(CaptureTexts, DescriptionWithMoirAndPtor) {
    rec.bytes[SRCINFO_MOIR] = 3;
    rec.put(SRCINFO_PTOR, std::string(20, 'P'));
    // The description must not pick up this letter: the closing quote has to come right after the
    // twenty characters of PTOR.
    rec.put(SRCINFO_VENDOR, "V");
    run();
    EXPECT_EQ(at(kDescriptionAt), "IPISTART MOIR=3 PTOR=\"" + std::string(20, 'P') + "\" IPISTOP");
    // The byte is widened with its sign and printed as an unsigned 16-bit number, so 0xFF becomes
    // 65535 while 3 stays 3. That makes the text 14 + 5 + 7 + 20 + 9 = 55 characters long.
    rec.bytes[SRCINFO_MOIR] = 0xFF;
    run();
    EXPECT_EQ(at(kDescriptionAt).substr(0, 21), "IPISTART MOIR=65535 P");
    EXPECT_EQ(at(kDescriptionAt).size(), 55u);
}

TEST_F(CaptureTexts, DatesInUtc) {
    // 2147483647 is the largest signed 32-bit time and still gives its own date. From 0x80000000
    // upwards the value would be negative as a signed number, and the text falls back to the start
    // of 1970.
    const struct {
        uint32_t time;
        const char *text;
    } cases[] = {{820454400u, "1996:01:01 00:00:00"}, {2147483647u, "2038:01:19 03:14:07"},
                 {0u, "1970:01:01 00:00:00"}, {0x80000000u, "1970:01:01 00:00:00"},
                 {0xFFFFFFFFu, "1970:01:01 00:00:00"}};
    for (const auto &c : cases) {
        rec.put32(SRCINFO_IMAGE_TIME, c.time);
        run();
        EXPECT_EQ(at(kDateTimeAt), c.text) << c.time;
    }
}

TEST_F(CaptureTexts, SoftwareCarriesTheVersion) {
    run(0x0102);
    EXPECT_EQ(at(kSoftwareAt), "VELOR Lumavue Access, version 2.1");
    // Both bytes at 255 give the longest text: 30 fixed characters and the seven of "255.255".
    run(0xFFFF);
    EXPECT_EQ(at(kSoftwareAt), "VELOR Lumavue Access, version 255.255");
    EXPECT_EQ(at(kSoftwareAt).size(), 37u);
}

TEST_F(CaptureTexts, PrivateBlockCopiedUnchanged) {
    // The values step by 7 modulo 256, so neighbouring bytes differ and a copy shifted by one byte
    // would not compare equal.
    for (int i = 0; i < SRCINFO_PRIVATE_LEN; ++i) rec.bytes[SRCINFO_PRIVATE + i] = static_cast<uint8_t>(i * 7 + 1);
    run();
    EXPECT_EQ(std::memcmp(block.data() + kPrivateAt, rec.bytes + SRCINFO_PRIVATE, kPrivateLength), 0);
    EXPECT_EQ(block[kPrivateAt - 1], 0);
    EXPECT_EQ(block[kPrivateAt + kPrivateLength], 0) << "the Make area begins right after";
}

TEST_F(CaptureTexts, NoRecordGivesEmptyTextsAndZeroBlock) {
    // Without a record even the software text is left out, although the version it needs is
    // passed.
    writeCaptureTexts(block.data(), nullptr, 0x0502);
    EXPECT_TRUE(tifftest::allZero(block, 0, block.size()));
}

// ---- The copyright path --------------------------------------------------------------

struct PathCase {
    const char *name;
    const char *dir;
    std::string file;  // as it stands in the record's field
    bool ok;
    // Compared only when ok is true; the refused cases leave it empty.
    std::string path;
};

class CopyrightPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CopyrightPath, Built) {
    const PathCase &c = GetParam();
    Record rec;
    // The name is cut to the field's width so that a long one cannot spill into the record bytes
    // behind it; 300 characters become 33.
    rec.put(SRCINFO_COPYRIGHT_FILE, c.file.substr(0, SRCINFO_COPYRIGHT_FILE_LEN));
    char path[kPathLength];
    // With the buffer full of x, a path lacking its NUL would show up as extra characters instead
    // of ending by luck on a zero byte.
    std::memset(path, 'x', sizeof path);
    size_t sep = 999;
    const bool ok = buildCopyrightPath(path, c.dir, rec.bytes + SRCINFO_COPYRIGHT_FILE, &sep);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
        EXPECT_EQ(std::string(path), c.path);
        // On success sep is the index of the backslash that joins directory and name, which equals
        // the directory's length. For a directory that already ends in a backslash it is the
        // second of the two, index 9 for "C:\COPYR\".
        EXPECT_EQ(path[sep], '\\');
        EXPECT_EQ(sep, std::strlen(c.dir));
    }
}

// The directory is taken as it stands, even empty or with its own trailing backslash. The name is
// refused when it is empty, holds a slash of either kind, or has two dots in a row anywhere, so
// "a..b" fails while ".hidden.txt" passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyrightPath,
    ::testing::Values(PathCase{"Plain", "C:\\COPYR", "IMG0001.TXT", true, "C:\\COPYR\\IMG0001.TXT"},
                      PathCase{"DirEndingInBackslash", "C:\\COPYR\\", "IMG0001.TXT", true,
                               "C:\\COPYR\\\\IMG0001.TXT"},
                      PathCase{"EmptyDir", "", "IMG0001.TXT", true, "\\IMG0001.TXT"},
                      PathCase{"ParentName", "/srv/c", "../secret", false, ""},
                      PathCase{"DotsInside", "/srv/c", "a..b", false, ""},
                      PathCase{"AbsoluteName", "/srv/c", "/etc/passwd", false, ""},
                      PathCase{"BackslashName", "/srv/c", "sub\\f.txt", false, ""},
                      PathCase{"SlashName", "/srv/c", "sub/f.txt", false, ""},
                      PathCase{"EmptyName", "/srv/c", "", false, ""},
                      PathCase{"SingleDotsAllowed", "/srv/c", ".hidden.txt", true, "/srv/c\\.hidden.txt"},
                      // 33 characters fill the field: the name is bounded by it.
                      PathCase{"NameFillsTheField", "d", std::string(300, 'n'), true,
                               "d\\" + std::string(33, 'n')}),

    [](const ::testing::TestParamInfo<PathCase> &i) { return std::string(i.param.name); });

TEST(CopyrightPathLength, TwoHundredSixtyWithTheNulAndNoMore) {
    Record rec;
    rec.put(SRCINFO_COPYRIGHT_FILE, std::string(32, 'n'));
    char path[kPathLength];
    size_t sep = 0;
    // 226 characters of directory, one backslash and 32 of name make 259, and the NUL fills the
    // buffer's last byte. One more directory character, as in tooLong, has to be refused.
    const std::string fits(259 - 1 - 32, 'd');
    EXPECT_TRUE(buildCopyrightPath(path, fits.c_str(), rec.bytes + SRCINFO_COPYRIGHT_FILE, &sep));
    EXPECT_EQ(std::strlen(path), 259u);
    const std::string tooLong(259 - 32, 'd');
    EXPECT_FALSE(buildCopyrightPath(path, tooLong.c_str(), rec.bytes + SRCINFO_COPYRIGHT_FILE, &sep));
}

// ---- The copyright file --------------------------------------------------------------

class CopyrightFile : public ::testing::Test {
protected:
    lmvtest::ScratchDir dir;
    std::vector<uint8_t> block = std::vector<uint8_t>(kBlockLength, 0);
    Record rec;
    // Members are initialised in the order they are declared, so this count is taken after the
    // scratch directory exists and includes anything that holds open.
    int fdsBefore = lmvtest::countOpenFds();

    void SetUp() override { rec.bytes[SRCINFO_COPYRIGHT_FLAG] = 1; }
    // The added NUL ends the name inside its field, since put is given only the bytes to store.
    void name(const std::string &n) { rec.put(SRCINFO_COPYRIGHT_FILE, n + std::string(1, '\0')); }
    // The default limit is far above the size of the files written here, so length matters only in
    // the test that passes its own limit.
    CopyrightResult run(const char *d, uint32_t maxLength = 0x7FFFFFFF) {
        return gatherCopyright(block.data(), rec.bytes, d, maxLength);
    }
    std::string copyrightText() const { return reinterpret_cast<const char *>(block.data() + kCopyrightAt); }
    // Each failure with the flag set must look the same to the caller: no handle, length 0, the
    // fixed text in the block and no descriptor left behind.
    void expectNotFound(const CopyrightResult &r) {
        EXPECT_EQ(r.file, -1);
        EXPECT_EQ(r.length, 0u);
        EXPECT_EQ(copyrightText(), "No copyright file found, but copyright specified.");
        EXPECT_EQ(lmvtest::countOpenFds(), fdsBefore) << "nothing left open";
    }
};

TEST_F(CopyrightFile, NoCopyrightFlag) {
    rec.bytes[SRCINFO_COPYRIGHT_FLAG] = 0;
    name("c.txt");
    // The file does exist, so the missing flag alone decides the result.
    lmvtest::writeFile(dir.file("c.txt"), std::string(10, 'c'));
    CopyrightResult r = run(dir.path().c_str());
    EXPECT_EQ(r.file, -1);
    EXPECT_EQ(copyrightText(), "No copyright info specified.");
}

TEST_F(CopyrightFile, NoDirectory) {
    name("c.txt");
    expectNotFound(run(nullptr));
}

TEST_F(CopyrightFile, MissingFile) {
    name("absent.txt");
    expectNotFound(run(dir.path().c_str()));
}

TEST_F(CopyrightFile, ThousandBytesHandedOverAtOffsetZero) {
    std::string content(1000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + i % 26);
    lmvtest::writeFile(dir.file("IMG0001.TXT"), content);
    name("IMG0001.TXT");
    CopyrightResult r = run(dir.path().c_str());
    ASSERT_GE(r.file, 0);
    EXPECT_EQ(r.length, 1000u);
    // Finding the length must not leave the position moved, because whoever receives the handle
    // reads from where it stands.
    EXPECT_EQ(lmv_llseek(r.file, 0, LMV_FILE_CURRENT), 0);
    EXPECT_TRUE(tifftest::allZero(block, kCopyrightAt, kCopyrightAt + kCopyrightLength)) << "the area stays zero";
    char first[3] = {};
    EXPECT_EQ(lmv_lread(r.file, first, 2), 2u);
    EXPECT_STREQ(first, "AB");
    // The handle belongs to the caller after a successful call, so the test closes it.
    lmv_lclose(r.file);
}

TEST_F(CopyrightFile, FourBytesOrFewerAreAlsoTheEntryValue) {
    lmvtest::writeFile(dir.file("s.txt"), std::string("(c)"));
    name("s.txt");
    CopyrightResult r = run(dir.path().c_str());
    ASSERT_GE(r.file, 0);
    EXPECT_EQ(r.length, 3u);
    // The three characters are followed by a zero byte that fills up the four-byte value.
    EXPECT_EQ(std::memcmp(r.inlineValue, "(c)\0", 4), 0);
    EXPECT_EQ(lmv_llseek(r.file, 0, LMV_FILE_CURRENT), 0) << "back at the start for the driver";
    lmv_lclose(r.file);
}

TEST_F(CopyrightFile, EmptyFileIsHandedOverWithLengthZero) {
    lmvtest::writeFile(dir.file("e.txt"), std::string());
    name("e.txt");
    CopyrightResult r = run(dir.path().c_str());
    // Length 0 is also what a failure reports; only the handle tells an empty file from a missing
    // one.
    ASSERT_GE(r.file, 0);
    EXPECT_EQ(r.length, 0u);
    lmv_lclose(r.file);
}

TEST_F(CopyrightFile, TooLongForThirtyTwoBitOffsets) {
    lmvtest::writeFile(dir.file("big.txt"), std::string(100, 'b'));
    name("big.txt");
    // The file has 100 bytes, one more than the limit given here.
    expectNotFound(run(dir.path().c_str(), 99));
}

TEST_F(CopyrightFile, DirectoryIsNotAFile) {
    // On POSIX systems a directory can be opened for reading, so a successful open alone does not
    // prove that the name is a file.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    name("sub");
    expectNotFound(run(dir.path().c_str()));
}

TEST_F(CopyrightFile, FifoDoesNotBlock) {
    // Nothing writes to this pipe, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    name("pipe");
    expectNotFound(run(dir.path().c_str()));
}

// A record from outside: nothing beyond the directory is opened.
TEST_F(CopyrightFile, MaliciousNamesOpenNothing) {
    lmvtest::ScratchDir outside;
    lmvtest::writeFile(outside.file("secret"), std::string("top secret"));
    // The directory handed over lies one level below the secret file, so "../secret" would reach a
    // real file if it were followed.
    const std::string inner = outside.path() + "/inner";
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    const std::string names[] = {"../secret", outside.file("secret"), std::string(300, 'n'), "..", "\\..\\secret"};
    for (const std::string &n : names) {
        // The field is cleared first because the names differ in length: ".." would otherwise be
        // followed by the rest of the long name before it.
        rec.put(SRCINFO_COPYRIGHT_FILE, std::string(SRCINFO_COPYRIGHT_FILE_LEN, '\0'));
        rec.put(SRCINFO_COPYRIGHT_FILE, n.substr(0, SRCINFO_COPYRIGHT_FILE_LEN));
        LmvPlatStats before, after;
        lmv_GetPlatStats(&before);
        CopyrightResult r = run(inner.c_str());
        lmv_GetPlatStats(&after);
        EXPECT_EQ(r.file, -1) << n;
        // The count of opens also shows a file that was opened and closed again, which the
        // descriptor count in expectNotFound would miss.
        EXPECT_EQ(after.opens, before.opens) << n;
        expectNotFound(r);
    }
}

}  // namespace
