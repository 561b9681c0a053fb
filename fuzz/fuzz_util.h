// Small helpers shared by the fuzz targets: a reader that takes typed values
// from the fuzz input (zeros once it runs dry), a check that stops the
// process with a message (the fuzzer takes it for a crash and keeps the
// input), and the binding of a format module by the name the driver uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lmv4bind.h"
#include "lmvplat.h"

namespace lmvfuzz {

class Reader {
public:
    Reader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_ - pos_; }
    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    bool flag() { return (u8() & 1) != 0; }
    // A value in 0 .. n - 1 (n > 0).
    uint32_t below(uint32_t n) { return n <= 256 ? u8() % n : u32() % n; }
    // Copies up to n bytes into out, zero-filling what the input lacks.
    void bytes(void *out, size_t n) {
        auto *o = static_cast<uint8_t *>(out);
        size_t take = n < left() ? n : left();
        if (take) std::memcpy(o, data_ + pos_, take);
        if (take < n) std::memset(o + take, 0, n - take);
        pos_ += take;
    }
    // What is left of the input, as is.
    const uint8_t *rest(size_t *n) {
        *n = left();
        const uint8_t *p = data_ + pos_;
        pos_ = size_;
        return p;
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Stops the process when an invariant fails: under libFuzzer this is a crash
// that keeps the input; in the replay program it fails the test.
#define LMVFUZZ_CHECK(cond, ...)                                                  \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d): ", #cond, __FILE__, \
                         __LINE__);                                               \
            std::fprintf(stderr, __VA_ARGS__);                                    \
            std::fprintf(stderr, "\n");                                           \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

// Open descriptors of the process.
int openFds();

// A format module bound by its Windows-style file name, with every entry of
// the contract. The module stays mapped for the life of the process (the
// fuzz build keeps libraries mapped: unloading instrumented code every run is
// not safe), so resetState gives it the state of a fresh load before each
// run: through its lmvFuzzReset entry where a module has one, otherwise by
// zeroing the module's zero-initialised static storage (the part of its
// writable segment that the file does not hold), which is exactly what a
// fresh load starts from.
struct Module : LmvModuleEntries {
    Module() : LmvModuleEntries() {}
    LMVHMODULE handle = nullptr;
    void (*reset)(void) = nullptr;

    bool bind(const char *fileName);
    void resetState() const;
};

// Zeroes the zero-initialised static storage of a loaded library.
void zeroStaticStorage(LMVHMODULE module);

// Gives every format module that is mapped the state of a fresh load.
void resetMappedModules();

// Makes a fresh folder under the temporary folder; returns its path.
std::string makeScratchDir(const char *stem);

}  // namespace lmvfuzz
