// Binding format modules with lmv4bind.h: for each test module (one with
// every row entry, siblings that each lack one, the strip stand-in and its
// siblings that lack an entry another needs), the example third-party module
// and the product's modules, the entries found and whether the module can be
// served; the same answer from C++ and from a C program that has the header
// alone (bind_from_c.c), both read through bind_listing.h.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bind_listing.h"
#include "testutil.h"
#include "xrec.h"

namespace {

std::string libPath(const std::string &file) { return std::string(LMV_LIB_DIR) + "/" + file; }

std::string listing(const LmvModuleEntries &e, int usable) {
    char text[1024];
    const size_t length = bindListing(&e, usable, text, sizeof text);
    EXPECT_LT(length, sizeof text);
    return text;
}

std::string cListing(const std::string &file) {
    const std::string program = std::string(LMV_BIN_DIR) + "/bind_from_c";
    const lmvtest::CommandResult r =
        lmvtest::runCommand(lmvtest::shellQuote(program) + " " + lmvtest::shellQuote(libPath(file)));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// A module opened by path for the test, closed with the object.
class Opened {
public:
    explicit Opened(const std::string &file) : handle_(dlopen(libPath(file).c_str(), RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    ~Opened() {
        if (handle_) dlclose(handle_);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    void *handle() const { return handle_; }

private:
    void *handle_;
};

struct BindCase {
    const char *file;
    std::vector<std::string> entries;  // in the contract's order
    int usable;
};

std::ostream &operator<<(std::ostream &os, const BindCase &c) { return os << c.file; }

const std::vector<std::string> kRowEntries = {"startExport", "getHeaderSize", "getHeader", "convertImageBytes",
                                              "getFooterSize", "getFooter"};
const std::vector<std::string> kRecorder = {"startExport",   "getHeaderSize", "getHeader",    "convertImageBytes",
                                            "getFooterSize", "getFooter",     "finishExport", "servesWideRows"};

std::vector<std::string> without(std::vector<std::string> names, const std::string &gone) {
    for (auto it = names.begin(); it != names.end(); ++it)
        if (*it == gone) {
            names.erase(it);
            break;
        }
    return names;
}

std::vector<std::string> with(std::vector<std::string> names, const std::string &more) {
    names.push_back(more);
    return names;
}

const std::vector<std::string> kStrip = {
    "startExport",    "getHeaderSize", "getHeader",    "getFooterSize", "getFooter", "setExportOptions",
    "getStripLayout", "encodeStrip",   "stripWritten", "getPatchSize",  "getPatch"};

class ModuleBind : public ::testing::TestWithParam<BindCase> {};

TEST_P(ModuleBind, FindsTheEntriesAndJudgesTheModule) {
    const BindCase &c = GetParam();
    Opened module(c.file);
    ASSERT_NE(module.handle(), nullptr);
    LmvModuleEntries e;
    const int usable = lmvBindModuleEntries(module.handle(), &e);
    EXPECT_EQ(usable, c.usable);
    EXPECT_EQ(lmvModuleEntriesUsable(&e), c.usable);
    std::string expected;
    for (const std::string &name : c.entries) expected += name + "\n";
    expected += "usable " + std::to_string(c.usable) + "\n";
    EXPECT_EQ(listing(e, usable), expected);
    // Every entry found is the module's own symbol of that name.
    for (const std::string &name : c.entries)
        EXPECT_EQ(lmvModuleEntry(module.handle(), name.c_str()), dlsym(module.handle(), name.c_str())) << name;
    // C, with the header alone, binds the same.
    EXPECT_EQ(cListing(c.file), expected);
}

INSTANTIATE_TEST_SUITE_P(
    TestModules, ModuleBind,
    ::testing::Values(
        // the example third-party module: the six row entries, nothing optional
        BindCase{"lmv4ppm.so", kRowEntries, 1},
        BindCase{"lmv4xrec.so", kRecorder, 1},
        BindCase{"lmv4xrcopy.so", with(kRecorder, "rowConversion"), 1},
        // startExport and convertImageBytes may be left out
        BindCase{"lmv4xnost.so", without(kRecorder, "startExport"), 1},
        BindCase{"lmv4xnocv.so", without(kRecorder, "convertImageBytes"), 1},
        // each of the four required entries may not
        BindCase{"lmv4xnohs.so", without(kRecorder, "getHeaderSize"), 0},
        BindCase{"lmv4xnohd.so", without(kRecorder, "getHeader"), 0},
        BindCase{"lmv4xnofs.so", without(kRecorder, "getFooterSize"), 0},
        BindCase{"lmv4xnoft.so", without(kRecorder, "getFooter"), 0},
        BindCase{"lmv4xstrip.so", kStrip, 1},
        // strips without their layout, a patch without its size or its bytes
        BindCase{"lmv4xsnolay.so", without(kStrip, "getStripLayout"), 0},
        BindCase{"lmv4xsnosiz.so", without(kStrip, "getPatchSize"), 0},
        BindCase{"lmv4xsnopat.so", without(kStrip, "getPatch"), 0},
        // stripWritten without encodeStrip reports on nothing: it is dropped
        BindCase{"lmv4xsnoenc.so", without(without(kStrip, "encodeStrip"), "stripWritten"), 1}));

// The product's modules all bind, from C++ and C alike (which optional
// entries each has is their own tests' business).
TEST(ModuleBindProduct, EveryShippedModuleIsUsableAndCSeesTheSame) {
    for (const char *file : {"lmv4tif.so", "lmv4tifk.so", "lmv4ytif.so", "lmv4eps.so", "lmv4epsk.so"}) {
        SCOPED_TRACE(file);
        Opened module(file);
        ASSERT_NE(module.handle(), nullptr);
        LmvModuleEntries e;
        const int usable = lmvBindModuleEntries(module.handle(), &e);
        EXPECT_EQ(usable, 1);
        EXPECT_EQ(cListing(file), listing(e, usable));
    }
}

// A null module finds nothing (dlsym would search the global scope for it:
// the test program itself, which links the driver's neighbours).
TEST(ModuleBindProduct, ANullModuleHasNoEntries) {
    EXPECT_EQ(lmvModuleEntry(nullptr, "getHeaderSize"), nullptr);
    EXPECT_EQ(lmvModuleEntry(nullptr, "SrcGetFormat"), nullptr);
    LmvModuleEntries e;
    std::memset(&e, 0xA5, sizeof e);
    EXPECT_EQ(lmvBindModuleEntries(nullptr, &e), 0);
    EXPECT_EQ(listing(e, 0), "usable 0\n");
}

// servesWideRows is asked only through lmvModuleServesWideRows, which gives
// the module's answer; a module without the entry serves none.
TEST(ModuleBindProduct, WideRowsAreTheModulesAnswer) {
    Opened recorder("lmv4xrec.so");
    ASSERT_NE(recorder.handle(), nullptr);
    auto configure = reinterpret_cast<XrecConfigureFn>(dlsym(recorder.handle(), "xrecConfigure"));
    ASSERT_NE(configure, nullptr);
    LmvModuleEntries e;
    ASSERT_EQ(lmvBindModuleEntries(recorder.handle(), &e), 1);
    for (const uint16_t answer : {0, 1, 0x100}) {
        XrecConfig config{};
        config.wideRows = answer;
        configure(&config);
        EXPECT_EQ(lmvModuleServesWideRows(&e), answer != 0 ? 1 : 0) << answer;
    }
    Opened ppm("lmv4ppm.so");
    ASSERT_EQ(lmvBindModuleEntries(ppm.handle(), &e), 1);
    EXPECT_EQ(lmvModuleServesWideRows(&e), 0);
}

}  // namespace
