// The image turned and flipped upright (see orient.h).
//
// Stored pixel (x, y) of a W x H image lands at upright (u, v):
//   1 (x, y)          2 (W-1-x, y)        3 (W-1-x, H-1-y)    4 (x, H-1-y)
//   5 (y, x)          6 (H-1-y, x)        7 (H-1-y, W-1-x)    8 (y, W-1-x)
// so 5 to 8 are H x W upright. A stripe of stored rows y0 .. y0+n-1 of a
// quarter turn fills n neighbouring columns of every upright row: each
// upright row gets one piece of n pixels per stripe.
#include "orient.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lmvlib32.h"
#include "srctest.h"

namespace srclib {

namespace {

// The bound the tests lower (SrcTestSetHoldBound) to take small images
// through the temporary file; 0: kHoldBytes.
std::atomic<size_t> gTestHoldBytes{0};

size_t holdBound() {
    const size_t n = gTestHoldBytes.load();
    return n > 0 ? n : OrientedSource::kHoldBytes;
}

// A temporary file no other process can open: unnamed where the file
// system allows it, else named and unlinked at once. In TMPDIR, else /tmp.
int openTemporary() {
    const char *dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? dir : "/tmp";
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = folder + "/.lmvlib32-XXXXXX";
    fd = ::mkostemp(&name[0], O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

void reversePixels(uint8_t *row, int32_t count, int bpp) {
    for (int32_t a = 0, b = count - 1; a < b; ++a, --b)
        for (int k = 0; k < bpp; ++k) std::swap(row[static_cast<size_t>(a) * bpp + k], row[static_cast<size_t>(b) * bpp + k]);
}

}  // namespace

OrientedSource::OrientedSource(std::unique_ptr<RowSource> inner, int32_t orientation, int32_t width, int32_t height,
                               int bpp)
    : inner_(std::move(inner)), orientation_(orientation), width_(width), height_(height), bpp_(bpp) {}

OrientedSource::~OrientedSource() { dropStore(); }

void OrientedSource::dropStore() {
    memory_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    filled_ = false;
}

void OrientedSource::setUpright(bool upright) {
    if (upright == upright_) return;
    upright_ = upright;
    dropStore();
    next_ = 0;
}

bool OrientedSource::put(uint64_t offset, const uint8_t *data, size_t n) {
    if (memory_) {
        std::memcpy(memory_.get() + offset, data, n);
        return true;
    }
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

bool OrientedSource::get(uint64_t offset, uint8_t *data, size_t n) const {
    if (memory_) {
        std::memcpy(data, memory_.get() + offset, n);
        return true;
    }
    while (n > 0) {
        const ssize_t r = ::pread(fd_, data, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data += r;
        n -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

// Decodes the whole stored image into the store, in the upright order.
uint16_t OrientedSource::fill() {
    const size_t storedRow = static_cast<size_t>(width_) * bpp_;
    const uint64_t total = static_cast<uint64_t>(storedRow) * static_cast<uint64_t>(height_);
    const bool inMemory = total <= holdBound();
    if (inMemory) {
        memory_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(total)]);
        if (!memory_) return SRC_ERR_MEMORY;
    } else {
        fd_ = openTemporary();
        if (fd_ < 0) return SRC_ERR_MEMORY;
    }
    const bool quarter = turnsQuarter(orientation_);
    const int32_t uprightWidth = quarter ? height_ : width_;
    const size_t uprightRow = static_cast<size_t>(uprightWidth) * bpp_;
    const size_t stripeBytes = inMemory ? kStripeBytesMemory : kStripeBytesFile;
    const int32_t stripeRows =
        static_cast<int32_t>(std::clamp<size_t>(stripeBytes / std::max<size_t>(storedRow, 1), 1, height_));
    std::vector<uint8_t> stripe(static_cast<size_t>(stripeRows) * storedRow);
    std::vector<uint8_t> turned(quarter ? stripe.size() : storedRow);
    for (int32_t y0 = 0; y0 < height_;) {
        const int32_t n = std::min(stripeRows, height_ - y0);
        int32_t done = 0;
        if (const uint16_t st = inner_->read(stripe.data(), storedRow, n, &done)) return st;
        if (!quarter) {
            // 3 and 4: stored row y is upright row H-1-y, mirrored for 3
            for (int32_t i = 0; i < n; ++i) {
                const int32_t y = y0 + i;
                const uint8_t *row = stripe.data() + static_cast<size_t>(i) * storedRow;
                if (orientation_ == 3) {
                    std::memcpy(turned.data(), row, storedRow);
                    reversePixels(turned.data(), width_, bpp_);
                    row = turned.data();
                }
                if (!put(static_cast<uint64_t>(height_ - 1 - y) * uprightRow, row, storedRow)) return SRC_ERR_MEMORY;
            }
        } else {
            // upright row v takes stored column x of each stripe row, in the
            // order its columns u run
            const bool downward = orientation_ == 5 || orientation_ == 8;  // u = y, else u = H-1-y
            const bool sameColumn = orientation_ == 5 || orientation_ == 6;  // x = v, else x = W-1-v
            const int32_t firstU = downward ? y0 : height_ - y0 - n;
            const size_t piece = static_cast<size_t>(n) * bpp_;
            for (int32_t v = 0; v < width_; ++v) {
                const int32_t x = sameColumn ? v : width_ - 1 - v;
                uint8_t *out = turned.data() + static_cast<size_t>(v) * piece;
                const uint8_t *in = stripe.data() + static_cast<size_t>(x) * bpp_;
                for (int32_t i = 0; i < n; ++i) {
                    const int32_t row = downward ? i : n - 1 - i;
                    std::memcpy(out + static_cast<size_t>(i) * bpp_, in + static_cast<size_t>(row) * storedRow, bpp_);
                }
                if (!put(static_cast<uint64_t>(v) * uprightRow + static_cast<uint64_t>(firstU) * bpp_, out, piece))
                    return SRC_ERR_MEMORY;
            }
        }
        y0 += n;
    }
    filled_ = true;
    next_ = 0;
    return SRC_OK;
}

uint16_t OrientedSource::read(uint8_t *dst, size_t stride, int32_t count, int32_t *done) {
    *done = 0;
    if (!upright_ || orientation_ == 1) return inner_->read(dst, stride, count, done);
    if (orientation_ == 2) {
        const uint16_t st = inner_->read(dst, stride, count, done);
        for (int32_t i = 0; i < *done; ++i) reversePixels(dst + static_cast<size_t>(i) * stride, width_, bpp_);
        return st;
    }
    if (!filled_) {
        const uint16_t st = fill();
        if (st != SRC_OK) {
            dropStore();
            return st;
        }
    }
    const int32_t uprightWidth = turnsQuarter(orientation_) ? height_ : width_;
    const size_t rowBytes = static_cast<size_t>(uprightWidth) * bpp_;
    if (stride == rowBytes) {
        if (!get(static_cast<uint64_t>(next_) * rowBytes, dst, rowBytes * static_cast<size_t>(count)))
            return SRC_ERR_CORRUPT;
    } else {
        for (int32_t i = 0; i < count; ++i)
            if (!get(static_cast<uint64_t>(next_ + i) * rowBytes, dst + static_cast<size_t>(i) * stride, rowBytes))
                return SRC_ERR_CORRUPT;
    }
    next_ += count;
    *done = count;
    return SRC_OK;
}

uint16_t OrientedSource::rewind() {
    next_ = 0;
    if (held() && filled_) return SRC_OK;
    dropStore();
    return inner_->rewind();
}

}  // namespace srclib

void SrcTestSetHoldBound(uint64_t bytes) { srclib::gTestHoldBytes.store(static_cast<size_t>(bytes)); }
