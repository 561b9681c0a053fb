// Readers of the TIFF header blocks for the tests: the directory as a list
// of entries, text values wherever they stand, and a module loaded the way
// the driver loads it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lmv4bind.h"
#include "lmvplat.h"
#include "testutil.h"

namespace tifftest {

using lmvtest::le16;
using lmvtest::le32;

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t value = 0;
    size_t at = 0;  // offset of the entry in the block
};

inline std::vector<Entry> directory(const std::vector<uint8_t> &block) {
    std::vector<Entry> out;
    if (block.size() < 10) return out;
    const uint16_t n = le16(block, 8);
    for (uint16_t i = 0; i < n; ++i) {
        const size_t at = 10 + 12u * i;
        out.push_back({le16(block, at), le16(block, at + 2), le32(block, at + 4), le32(block, at + 8), at});
    }
    return out;
}

inline const Entry *findTag(const std::vector<Entry> &dir, uint16_t tag) {
    for (const Entry &e : dir)
        if (e.tag == tag) return &e;
    return nullptr;
}

// The bytes of an ASCII or UNDEFINED value: from the entry when count <= 4,
// else from the block at the value offset.
inline std::string rawValue(const std::vector<uint8_t> &block, const Entry &e) {
    if (e.count <= 4) return std::string(reinterpret_cast<const char *>(block.data() + e.at + 8), e.count);
    if (e.value + e.count > block.size()) return std::string();
    return std::string(reinterpret_cast<const char *>(block.data() + e.value), e.count);
}

// An ASCII value without its terminating NUL (which must be there).
inline std::string text(const std::vector<uint8_t> &block, const Entry &e) {
    std::string v = rawValue(block, e);
    EXPECT_FALSE(v.empty());
    EXPECT_EQ(v.back(), '\0') << "tag " << e.tag;
    if (!v.empty()) v.pop_back();
    return v;
}

inline bool allZero(const std::vector<uint8_t> &block, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (block[i] != 0) return false;
    return true;
}

// A module loaded afresh, as the driver loads one for each export, with its
// entries bound (lmv4bind.h).
class Module : public LmvModuleEntries {
public:
    explicit Module(const char *name) : LmvModuleEntries(), handle_(lmv_LoadLibrary(name)) {
        if (handle_) lmvBindModuleEntries(handle_, this);
    }
    ~Module() {
        if (handle_) lmv_FreeLibrary(handle_);
    }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    bool loaded() const {
        return handle_ && startExport4 && getHeaderSize && getHeader && getFooterSize && getFooter;
    }

    // The block as getHeader hands it out.
    std::vector<uint8_t> block() const {
        std::vector<uint8_t> b(getHeaderSize(nullptr));
        EXPECT_EQ(getHeader(nullptr, b.data()), b.size());
        return b;
    }

private:
    LMVHMODULE handle_;
};

// A 360-byte information record with helpers to place fields.
struct Record {
    uint8_t bytes[360] = {};
    void put(size_t at, const std::string &s) { std::memcpy(bytes + at, s.data(), s.size()); }
    void put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

}  // namespace tifftest
