// Module hygiene: each built library exports exactly its entries and holds
// no UNIQUE symbol (such a symbol keeps a module mapped after it is
// released, so its static storage would not start at zero on the next
// export); a module is unmapped once an export returns; and a module loaded
// a second time in one process starts from zero, as a fresh process does.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "rel_util.h"

namespace {

struct Exports {
    const char *file;
    std::set<std::string> names;
};

void PrintTo(const Exports &e, std::ostream *os) { *os << e.file; }

std::string soName(const char *file) { return std::string(LMV_LIB_DIR) + "/" + file; }

// Calls each(entry, strings) for every entry of the first section of the
// given type of a 64-bit ELF file, strings being the string table the
// section links to; false when the file has no such section or is cut short.
struct StringTable {
    const char *base;
    size_t size;
    // The NUL-ended string at offset, bounded by the table.
    std::string at(size_t offset) const {
        if (offset >= size) return {};
        return std::string(base + offset, strnlen(base + offset, size - offset));
    }
};
template <class Entry, class Each>
bool eachEntry(const std::string &path, uint32_t type, Each each) {
    std::vector<uint8_t> f = lmvtest::readFile(path);
    if (f.size() < sizeof(Elf64_Ehdr)) return false;
    Elf64_Ehdr eh;
    std::memcpy(&eh, f.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    if (eh.e_shoff + static_cast<size_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > f.size()) return false;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    std::memcpy(sh.data(), f.data() + eh.e_shoff, sh.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &s : sh) {
        if (s.sh_type != type || s.sh_link >= sh.size()) continue;
        const Elf64_Shdr &str = sh[s.sh_link];
        if (s.sh_offset + s.sh_size > f.size() || str.sh_offset + str.sh_size > f.size()) return false;
        const StringTable strings{reinterpret_cast<const char *>(f.data() + str.sh_offset), str.sh_size};
        for (size_t off = s.sh_offset; off + sizeof(Entry) <= s.sh_offset + s.sh_size; off += sizeof(Entry)) {
            Entry e;
            std::memcpy(&e, f.data() + off, sizeof e);
            each(e, strings);
        }
        return true;
    }
    return false;
}

// The defined global, weak and unique symbols of a shared object's dynamic
// symbol table; UNIQUE ones are also listed in unique.
bool dynamicSymbols(const std::string &path, std::set<std::string> *names, std::set<std::string> *unique) {
    return eachEntry<Elf64_Sym>(path, SHT_DYNSYM, [&](const Elf64_Sym &sym, const StringTable &strings) {
        const unsigned bind = ELF64_ST_BIND(sym.st_info);
        if (sym.st_shndx == SHN_UNDEF || sym.st_name == 0 || sym.st_name >= strings.size) return;
        if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) return;
        const std::string name = strings.at(sym.st_name);
        names->insert(name);
        if (bind == STB_GNU_UNIQUE) unique->insert(name);
    });
}

std::string join(const std::set<std::string> &s) {
    std::string out;
    for (const std::string &n : s) out += (out.empty() ? "" : " ") + n;
    return out;
}

class ExportedSymbols : public ::testing::TestWithParam<Exports> {};

TEST_P(ExportedSymbols, OnlyTheEntriesAndNoUniqueSymbol) {
    std::string path = soName(GetParam().file);
    ASSERT_TRUE(lmvtest::fileExists(path)) << path;
    std::set<std::string> names, unique;
    ASSERT_TRUE(dynamicSymbols(path, &names, &unique)) << "no dynamic symbol table in " << path;
    EXPECT_EQ(join(names), join(GetParam().names));
    EXPECT_TRUE(unique.empty()) << "UNIQUE symbols: " << join(unique);
}

// Every module of the system serves wide rows (the optional servesWideRows);
// the RGB and colour-mapped TIFF module also says which rows it copies
// unchanged (rowConversion).
const std::set<std::string> kEpsEntries = {"startExport", "getHeaderSize", "getHeader", "convertImageBytes",
                                           "getFooterSize", "getFooter", "servesWideRows"};
const std::set<std::string> kTifEntries = {"startExport",   "getHeaderSize", "getHeader",      "convertImageBytes",
                                           "getFooterSize", "getFooter",     "servesWideRows", "rowConversion"};
const std::set<std::string> kNoConvertEntries = {"startExport", "getHeaderSize", "getHeader", "getFooterSize",
                                                 "getFooter", "servesWideRows"};

INSTANTIATE_TEST_SUITE_P(
    Reliability, ExportedSymbols,
    ::testing::Values(Exports{"lmv4tif.so", kTifEntries}, Exports{"lmv4tifk.so", kNoConvertEntries},
                      Exports{"lmv4ytif.so", kNoConvertEntries}, Exports{"lmv4eps.so", kEpsEntries},
                      Exports{"lmv4epsk.so", kEpsEntries}, Exports{"liblmv4exp.so", {"LMVIexport", "LMVIstopExport"}},
                      Exports{"qxapi32.so",
                              {"QxmRegisterProgress", "QxmActivateXform", "QxmEvaluateXform",
                               "QxmRegisterProfileXform", "QxmRegisterTransform", "QxmXformKeepsCmyk"}}),
    [](const ::testing::TestParamInfo<Exports> &i) {
        std::string n = i.param.file;
        n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
                n.end());
        return n;
    });

// The library search paths (DT_RUNPATH and DT_RPATH) of an ELF file, each
// entry as it stands; false when the file has no dynamic section.
bool searchPaths(const std::string &path, std::vector<std::string> *out) {
    return eachEntry<Elf64_Dyn>(path, SHT_DYNAMIC, [&](const Elf64_Dyn &d, const StringTable &strings) {
        if (d.d_tag != DT_RUNPATH && d.d_tag != DT_RPATH) return;
        const std::string list = strings.at(d.d_un.d_val);
        size_t start = 0;
        for (;;) {
            const size_t colon = list.find(':', start);
            out->push_back(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    });
}

// Every library, module and program of the build finds its libraries only
// relative to its own folder: no empty entry (the loader would search the
// current directory, so a library planted where the command is run would be
// loaded) and no absolute build path.
TEST(LibrarySearchPath, OnlyBesideTheFileItself) {
    const std::vector<std::string> files = {
        soName("liblmv4exp.so"), soName("liblmvlib32.so"), soName("liblmvplat.so"), soName("lmv4tif.so"),
        soName("lmv4tifk.so"),   soName("lmv4ytif.so"),    soName("lmv4eps.so"),    soName("lmv4epsk.so"),
        soName("qxapi32.so"),    LMV_BIN_DIR "/rel_export"};
    for (const std::string &f : files) {
        std::vector<std::string> paths;
        ASSERT_TRUE(searchPaths(f, &paths)) << f;
        for (const std::string &p : paths)
            EXPECT_EQ(p.rfind("$ORIGIN", 0), 0u) << f << " searches \"" << p << "\"";
    }
}

// A library the driver loads and unloads per export holds no C++ runtime of
// its own: a runtime linked into it would set up its exception emergency
// pool (71 KiB) at every load and never give it back. It either uses the
// shared runtime or borrows the one in liblmvcxxrt.so, which is never
// unloaded; its own symbol table (where the build keeps one) defines none
// of the runtime's entries.
TEST(PerExportLibraries, CarryNoRuntimeOfTheirOwn) {
    const char *const runtimeEntries[] = {"__cxa_allocate_exception", "__gxx_personality_v0", "_Znwm",
                                          "__cxa_guard_acquire"};
    for (const char *file : {"lmv4tif.so", "lmv4tifk.so", "lmv4ytif.so", "lmv4eps.so", "lmv4epsk.so", "qxapi32.so"}) {
        const std::string path = soName(file);
        std::set<std::string> defined;
        const bool haveTable = eachEntry<Elf64_Sym>(path, SHT_SYMTAB, [&](const Elf64_Sym &sym, const StringTable &st) {
            if (sym.st_shndx != SHN_UNDEF && sym.st_name != 0) defined.insert(st.at(sym.st_name));
        });
        if (!haveTable) continue;  // stripped: nothing to tell
        for (const char *entry : runtimeEntries)
            EXPECT_EQ(defined.count(entry), 0u) << file << " carries its own " << entry;
    }
}

// The runtime carrier exports only under its own version, so that no
// program or library outside the system binds to its copy.
TEST(PerExportLibraries, RuntimeCarrierExportsUnderItsOwnVersion) {
    const std::string path = soName("liblmvcxxrt.so");
    if (!lmvtest::fileExists(path)) {
        GTEST_SKIP() << "built with the shared C++ runtime";
    }
    std::set<std::string> names, unique;
    ASSERT_TRUE(dynamicSymbols(path, &names, &unique));
    EXPECT_TRUE(names.count("__gxx_personality_v0"));
    EXPECT_TRUE(unique.empty()) << "UNIQUE symbols: " << join(unique);
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_NE(dlvsym(h, "__gxx_personality_v0", "LMV_CXXRT_1"), nullptr);
    dlclose(h);
    // -z nodelete: still there after its last user let go
    void *again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(again, nullptr);
    if (again) dlclose(again);
}

class ModuleLifetime : public ::testing::TestWithParam<lmvrel::ExportKind> {};

// After an export the module, and for CMYK the colour-management library,
// are no longer mapped.
TEST_P(ModuleLifetime, UnmappedAfterExport) {
    lmvrel::Job job(GetParam(), 16, 8);
    ASSERT_EQ(job.run(job.scratch("out")), 0);
    std::vector<std::string> files = {GetParam().module};
    if (GetParam().variant == LMV_VARIANT_CMYK) files.push_back("qxapi32.so");
    for (const std::string &f : files) {
        void *h = dlopen(soName(f.c_str()).c_str(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_EQ(h, nullptr) << f << " is still mapped";
        if (h) dlclose(h);
    }
}

// A first export with every text at its longest, then one with short texts:
// the second file is byte for byte the file of the second export run alone
// in a fresh process. Nothing of the first export's module state is left.
TEST_P(ModuleLifetime, SecondExportStartsFromZero) {
    const lmvrel::ExportKind &k = GetParam();
    lmvrel::Job job(k, 32, 16);
    std::vector<uint8_t> longTexts = lmvrel::textRecord("long", k.appendsFile);
    std::vector<uint8_t> shortTexts = lmvrel::textRecord("short", k.appendsFile);
    // The first export also covers a larger region, so the EPS prolog's
    // numbers and the TIFF strip values are longer than the second's.
    lmvrel::Job big(k, 400, 12);
    SrcSetImageInfo(big.image(), longTexts.data());
    ASSERT_EQ(big.run(big.scratch("first")), 0);
    SrcSetImageInfo(job.image(), shortTexts.data());
    ASSERT_EQ(job.run(job.scratch("second")), 0);

    std::string alone = job.scratch("alone");
    lmvtest::CommandResult r = lmvtest::runCommand(lmvtest::shellQuote(LMV_BIN_DIR "/rel_export") + " " + k.name +
                                                   " " + lmvtest::shellQuote(alone) + " short 32 16");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<uint8_t> second = lmvtest::readFile(job.scratch("second"));
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(second == lmvtest::readFile(alone)) << "the second export differs from the same export alone";
}

INSTANTIATE_TEST_SUITE_P(Reliability, ModuleLifetime, ::testing::ValuesIn(lmvrel::allKinds()), lmvrel::kindName);

}  // namespace

namespace {

// With a relative LD_LIBRARY_PATH the loader names the libraries by paths
// relative to the folder the program started in. A program that then
// changes folder still gets the codec module, the format modules and the
// colour-management library from the libraries' own folder, never from the
// same relative path under its new current folder, where a foreign copy of
// each is planted.
TEST(LibraryLookup, BesideTheLibraryAfterAChangeOfFolder) {
    lmvtest::ScratchDir dir;
    const std::string elsewhere = dir.file("elsewhere");
    ASSERT_EQ(lmvtest::runCommand("mkdir -p " + lmvtest::shellQuote(elsewhere + "/lib")).exitCode, 0);
    for (const char *f : {"lmvlib32codecs.so", "lmv4tif.so", "lmv4tifk.so", "qxapi32.so"})
        lmvtest::writeFile(elsewhere + "/lib/" + f, lmvtest::readFile(soName("rel_foreign.so")));
    const std::string png = std::string(LMV_SOURCE_DIR) + "/assets/sample.png";
    const lmvtest::CommandResult r = lmvtest::runCommand(
        "cd " + lmvtest::shellQuote(LMV_BINARY_DIR) + " && LD_LIBRARY_PATH=lib bin/rel_chdir " +
        lmvtest::shellQuote(elsewhere) + " " + lmvtest::shellQuote(png) + " " +
        lmvtest::shellQuote(dir.file("rgb.tif")) + " " + lmvtest::shellQuote(dir.file("cmyk.tif")));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "rgb 0 cmyk 0\n") << r.err;
    EXPECT_GT(lmvtest::fileSize(dir.file("cmyk.tif")), 0);
}

}  // namespace
