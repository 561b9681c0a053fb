// Allocation and write failure sweeps over every export kind. A successful
// export is run once with a hook that records every allocation, lock and
// write of the platform layer; then each of them is made to fail in turn.
// Whatever fails, the export must end with the status its kind of failure
// calls for, hand back every block, library and descriptor, and set the
// image's pixel format, orientation and progress callback back.
#include <dlfcn.h>

#include <cstdio>

#include "rel_util.h"

using lmvrel::ExportKind;
using lmvrel::Owner;

namespace {

constexpr int kWidth = 40;   // small images keep the sweeps short; 40 keeps
constexpr int kHeight = 16;  // band, colour-map and header sizes apart

// Each kind is swept with the whole image in one band, and in bands of four
// rows, where two band buffers take turns and a second thread writes.
struct SweepCase {
    ExportKind kind;
    int bandRows;
};
void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.kind.name << " bands of " << c.bandRows; }

std::vector<SweepCase> sweepCases() {
    std::vector<SweepCase> cases;
    for (int rows : {kHeight, 4})
        for (const ExportKind &k : lmvrel::allKinds()) cases.push_back({k, rows});
    return cases;
}
std::string sweepName(const ::testing::TestParamInfo<SweepCase> &info) {
    return std::string(info.param.kind.name) + (info.param.bandRows == kHeight ? "" : "BandsOfFour");
}

struct Call {
    LmvFaultPoint point;
    size_t size;
    Owner owner;
};

// Counts (and, while recording, describes) the calls at the points it
// watches, and fails the failAt-th of them with the given result.
struct Sweep {
    bool allocs = true;  // watch ALLOC and LOCK; otherwise WRITE
    bool record = false;
    long failAt = 0;
    long result = LMV_FAULT_FAIL;
    long seen = 0;
    std::vector<Call> calls;

    static long hook(LmvFaultPoint p, size_t size, const char *, void *ctx) {
        auto *s = static_cast<Sweep *>(ctx);
        bool watched = s->allocs ? (p == LMV_FAULT_ALLOC || p == LMV_FAULT_LOCK) : p == LMV_FAULT_WRITE;
        if (!watched) return LMV_FAULT_PASS;
        ++s->seen;
        if (s->record) s->calls.push_back({p, size, lmvrel::callerOfPlatform()});
        return s->seen == s->failAt ? s->result : LMV_FAULT_PASS;
    }
};

int bytesPerPixel(const ExportKind &k) {
    if (k.variant == LMV_VARIANT_CMYK) return 4;
    if (k.variant == LMV_VARIANT_YCC) return 3;
    return k.format == SRC_FORMAT_RGB ? 3 : 1;
}

bool mapped(const char *file) {
    std::string path = std::string(LMV_LIB_DIR) + "/" + file;
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// The module, and for CMYK the colour-management library, are gone once the
// export returns.
bool moduleMapped(const ExportKind &k) {
    return mapped(k.module) || (k.variant == LMV_VARIANT_CMYK && mapped("qxapi32.so"));
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    void SetUp() override {
        job_ = std::make_unique<lmvrel::Job>(kind(), kWidth, kHeight);
        ASSERT_NE(job_->image(), nullptr);
        golden_ = job_->scratch("golden");
        SrcSetBlockLimit(static_cast<uint32_t>(bandBytes()));
    }
    void TearDown() override { SrcSetBlockLimit(1u << 20); }

    const ExportKind &kind() const { return GetParam().kind; }
    size_t bandBytes() const { return static_cast<size_t>(bytesPerPixel(kind())) * kWidth * GetParam().bandRows; }

    // Runs the export with the sweep's hook installed; checks what every
    // run must hand back.
    uint16_t runWith(Sweep *sweep, const std::string &out) {
        lmvrel::Snapshot before = lmvrel::snapshot(job_->image());
        uint16_t status;
        {
            lmvtest::FaultScope scope(Sweep::hook, sweep);
            status = job_->run(out);
        }
        lmvrel::Snapshot after = lmvrel::snapshot(job_->image());
        EXPECT_TRUE(lmvrel::handedBack(before, after)) << "failing call " << sweep->failAt << ", status " << status;
        EXPECT_FALSE(moduleMapped(kind())) << "module still mapped after failing call " << sweep->failAt;
        return status;
    }

    std::unique_ptr<lmvrel::Job> job_;
    std::string golden_;
};

using AllocSweep = FaultSweep;
using WriteSweep = FaultSweep;

// What failing one allocation or lock must give, by who asked for it:
//  - the driver's first band buffer: the band halves and the export
//    succeeds, with the very file of a run without the failure;
//  - any other block of the driver (the second band buffer, the output
//    buffers, the span table), or its lock of a block (the bitmap info
//    included): 4000;
//  - a block of the source library: the library's own status, passed up by
//    the driver unchanged (SrcGetBitmapInfo, SrcReadBlock); 4000 where a
//    module needs the block (the EPS module's palette of a palette image);
//    or the export goes on, with the same file, where nothing depends on it
//    (the colour decision of a 24-bit image reads no palette);
//  - a module's lock of a library block: 4000;
//  - a block of the colour-management library: 5000 + its status.
TEST_P(AllocSweep, EveryAllocationAndLockFailsCleanly) {
    Sweep base;
    base.record = true;
    ASSERT_EQ(runWith(&base, golden_), 0);
    std::vector<uint8_t> golden = lmvtest::readFile(golden_);
    ASSERT_FALSE(golden.empty());
    ASSERT_FALSE(base.calls.empty());

    std::printf("[ sweep    ] %s: %zu allocations and locks\n", sweepName({GetParam(), 0}).c_str(),
                base.calls.size());
    const size_t bandBytes = this->bandBytes();
    bool bandSeen = false;
    for (size_t i = 0; i < base.calls.size(); ++i) {
        const Call &c = base.calls[i];
        SCOPED_TRACE(::testing::Message() << "failing call " << i + 1 << " of " << base.calls.size() << ": "
                                          << (c.point == LMV_FAULT_ALLOC ? "allocation" : "lock") << " of "
                                          << c.size << " bytes by the " << lmvrel::ownerName(c.owner));
        Sweep s;
        s.failAt = static_cast<long>(i + 1);
        std::string out = job_->scratch("out" + std::to_string(i));
        uint16_t status = runWith(&s, out);
        ASSERT_GE(s.seen, s.failAt) << "the failing call was not reached again";
        bool band = c.owner == Owner::Driver && c.point == LMV_FAULT_ALLOC && c.size == bandBytes && !bandSeen;
        if (band) {
            bandSeen = true;
            EXPECT_EQ(status, 0) << "a failed band allocation halves the band";
            EXPECT_EQ(lmvtest::readFile(out), golden) << "the halved band gives another file";
        } else if (c.owner == Owner::Driver) {
            EXPECT_EQ(status, LMV_ERR_MEMORY);
        } else if (c.owner == Owner::Library) {
            EXPECT_TRUE(status == SRC_ERR_MEMORY || status == LMV_ERR_MEMORY || status == 0) << "status " << status;
            if (status == 0) {
                EXPECT_EQ(lmvtest::readFile(out), golden) << "an export that goes on gives another file";
            }
        } else if (c.owner == Owner::Module) {
            EXPECT_EQ(status, LMV_ERR_MEMORY) << "a module's lock of a library block";
        } else if (c.owner == Owner::Cms) {
            EXPECT_TRUE(status > LMV_ERR_CMS && status <= LMV_ERR_CMS + 32) << "status " << status;
        } else {
            ADD_FAILURE() << "a platform call by the " << lmvrel::ownerName(c.owner) << ", status " << status;
        }
    }
    EXPECT_TRUE(bandSeen) << "no band buffer of " << bandBytes << " bytes was allocated";
}

// For each write of the export (header, appended file, colour map, each row
// or batch of strips, trailer): one byte short and failing outright both give
// 4004, and the file holds exactly the bytes accepted up to then. A write of
// a patch (the strip tables written again at the end) failing gives 4004
// too, the file then whole in length and nothing written after it.
TEST_P(WriteSweep, ShortAndFailingWritesGive4004) {
    Sweep base;
    base.allocs = false;
    base.record = true;
    ASSERT_EQ(runWith(&base, golden_), 0);
    std::vector<uint8_t> golden = lmvtest::readFile(golden_);
    // The writes up to the patches add up to the file.
    size_t total = 0, firstPatch = base.calls.size();
    for (size_t i = 0; i < base.calls.size(); ++i) {
        if (total == golden.size() && kind().patches && base.calls[i].size != 0) {
            firstPatch = i;
            break;
        }
        total += base.calls[i].size;
    }
    ASSERT_EQ(total, golden.size()) << "the writes do not add up to the file";
    EXPECT_EQ(firstPatch < base.calls.size(), kind().patches);
    // Before its patches a file holds the bytes of an export whose first
    // patch failed: the strip tables still zero.
    std::vector<uint8_t> unpatched = golden;
    if (firstPatch < base.calls.size()) {
        Sweep s;
        s.allocs = false;
        s.failAt = static_cast<long>(firstPatch + 1);
        ASSERT_EQ(runWith(&s, job_->scratch("unpatched")), LMV_ERR_WRITE);
        unpatched = lmvtest::readFile(job_->scratch("unpatched"));
        ASSERT_EQ(unpatched.size(), golden.size());
    }
    // Header and one write a band (a module of strips: a batch); plus the appended file, the colour map or the
    // trailer where the kind has one.
    const size_t bands = kind().strips ? 1 : static_cast<size_t>(kHeight / GetParam().bandRows);
    ASSERT_GE(base.calls.size(), 1 + bands);

    std::printf("[ sweep    ] %s: %zu writes, each short and failing\n", sweepName({GetParam(), 0}).c_str(),
                base.calls.size());
    size_t before = 0;
    for (size_t i = 0; i < base.calls.size(); ++i) {
        const Call &c = base.calls[i];
        for (int mode = 0; mode < 2; ++mode) {
            if (mode == 0 && c.size == 0) continue;
            SCOPED_TRACE(::testing::Message() << "write " << i + 1 << " of " << base.calls.size() << " ("
                                              << c.size << " bytes) " << (mode == 0 ? "one byte short" : "failing"));
            Sweep s;
            s.allocs = false;
            s.failAt = static_cast<long>(i + 1);
            s.result = mode == 0 ? static_cast<long>(c.size - 1) : LMV_FAULT_FAIL;
            std::string out = job_->scratch("out");
            EXPECT_EQ(runWith(&s, out), LMV_ERR_WRITE);
            EXPECT_EQ(s.seen, s.failAt) << "writes went on after the failed one";
            if (i >= firstPatch) {
                EXPECT_EQ(lmvtest::fileSize(out), static_cast<long>(golden.size())) << "a patch changes no length";
                continue;
            }
            size_t accepted = before + (mode == 0 ? c.size - 1 : 0);
            std::vector<uint8_t> got = lmvtest::readFile(out);
            ASSERT_EQ(got.size(), accepted);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), unpatched.begin())) << "the bytes accepted differ";
        }
        before += c.size;
    }
}

INSTANTIATE_TEST_SUITE_P(Reliability, AllocSweep, ::testing::ValuesIn(sweepCases()), sweepName);
INSTANTIATE_TEST_SUITE_P(Reliability, WriteSweep, ::testing::ValuesIn(sweepCases()), sweepName);

}  // namespace

namespace {

// The appended copyright file read short or failing: 4004, the file holds
// the header block alone, and the copyright file is closed all the same.
TEST(ReliabilityReads, AppendedFileReadShortOrFailingGives4004) {
    lmvrel::Job job(lmvrel::kindNamed("TifYcc"), kWidth, kHeight);
    for (long result : {static_cast<long>(LMV_FAULT_FAIL), 0L, static_cast<long>(lmvrel::kCopyrightBytes - 1)}) {
        SCOPED_TRACE(::testing::Message() << "read result " << result);
        lmvtest::NthFault fault{LMV_FAULT_READ, 1};
        fault.sticky = true;
        fault.result = result;
        std::string out = job.scratch("out");
        lmvrel::Snapshot before = lmvrel::snapshot(job.image());
        uint16_t status;
        {
            lmvtest::FaultScope scope(lmvtest::NthFault::hook, &fault);
            status = job.run(out);
        }
        EXPECT_EQ(status, LMV_ERR_WRITE);
        EXPECT_GE(fault.seen, 1);
        EXPECT_TRUE(lmvrel::handedBack(before, lmvrel::snapshot(job.image())));
        EXPECT_EQ(lmvtest::fileSize(out), 2382);
    }
}

}  // namespace
