// SrcOpenImage: recognises a file by its first bytes and hands it to the
// decoder of its kind; also the date parsing shared by the decoders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "icc.h"
#include "messages.h"
#include "srcimage.h"

namespace srclib {

namespace {

bool digits(const char *p, int n, int *value) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *value = v;
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool validFields(int y, int mo, int d, int h, int mi, int s) {
    return y >= 1 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 &&
           mi <= 59 && s >= 0 && s <= 60;
}

// A zone suffix: "Z", "GMT", "UTC", "+HH", "+HHMM" or "+HH:MM" (or with -),
// as seconds east of UTC; 0 when there is none.
int64_t zoneOffset(const char *p) {
    while (*p == ' ') ++p;
    if (*p == '.')  // fractions of a second
        for (++p; *p >= '0' && *p <= '9'; ++p) {
        }
    while (*p == ' ') ++p;
    if (*p != '+' && *p != '-') return 0;
    const int sign = *p == '-' ? -1 : 1;
    int hh = 0, mm = 0;
    if (!digits(p + 1, 2, &hh)) return 0;
    const char *m = p + 3;
    if (*m == ':') ++m;
    if (!digits(m, 2, &mm)) mm = 0;
    if (hh > 23 || mm > 59) return 0;
    return sign * (hh * 3600 + mm * 60);
}

}  // namespace

bool parseDate(const char *text, size_t length, int64_t *seconds) {
    char buf[64];
    if (length >= sizeof(buf)) length = sizeof(buf) - 1;
    std::memcpy(buf, text, length);
    buf[length] = '\0';
    const char *p = buf;
    while (*p == ' ') ++p;
    const size_t n = std::strlen(p);
    int y, mo, d, h = 0, mi = 0, s = 0;
    // "YYYY:MM:DD HH:MM:SS" (TIFF) and "YYYY-MM-DD[T ]HH:MM:SS" (ISO 8601)
    if (n >= 10 && digits(p, 4, &y) && (p[4] == ':' || p[4] == '-') && digits(p + 5, 2, &mo) &&
        p[7] == p[4] && digits(p + 8, 2, &d)) {
        int64_t zone = 0;
        if (n >= 19 && (p[10] == ' ' || p[10] == 'T') && digits(p + 11, 2, &h) && p[13] == ':' &&
            digits(p + 14, 2, &mi) && p[16] == ':' && digits(p + 17, 2, &s)) {
            zone = zoneOffset(p + 19);
        } else {
            h = mi = s = 0;
        }
        if (!validFields(y, mo, d, h, mi, s)) return false;
        *seconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - zone;
        return true;
    }
    // RFC 1123, as PNG's tIME text suggests: "Mon, 02 Jan 2006 15:04:05 +0000"
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char *q = std::strchr(p, ',');
    q = q ? q + 1 : p;
    while (*q == ' ') ++q;
    char mon[4] = {};
    int used = 0;
    if (std::sscanf(q, "%2d %3s %4d %2d:%2d:%2d%n", &d, mon, &y, &h, &mi, &s, &used) == 6) {
        for (int i = 0; i < 12; ++i) {
            if (std::strcmp(mon, months[i]) == 0) {
                if (!validFields(y, i + 1, d, h, mi, s)) return false;
                *seconds = daysFromCivil(y, i + 1, d) * 86400 + h * 3600 + mi * 60 + s - zoneOffset(q + used);
                return true;
            }
        }
    }
    return false;
}

}  // namespace srclib

namespace {

uint16_t openImage(const char *path, SrcImage *image) {
    if (!image) return SRC_ERR_ARGUMENT;
    *image = nullptr;
    if (!path) return SRC_ERR_ARGUMENT;
    // Only a regular file is read: the open does not wait on a FIFO or a
    // device, and a folder is refused here.
    unsigned char head[8] = {};
    ssize_t got = 0;
    {
        const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return SRC_ERR_OPEN;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return SRC_ERR_OPEN;
        }
        got = ::read(fd, head, sizeof(head));
        ::close(fd);
        if (got < 0) return SRC_ERR_OPEN;
    }
    try {
        srclib::Decoded d;
        uint16_t st;
        if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
            st = srclib::decodePng(path, &d);
        } else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
            st = srclib::decodeJpeg(path, &d);
        } else if (got >= 4 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                                (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42) ||
                                (head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0) ||
                                (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43))) {
            st = srclib::decodeTiff(path, &d);
        } else if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6') {
            st = srclib::decodePnm(path, &d);
        } else if (got >= 2 && head[0] == 'P' && head[1] == '7') {
            return SRC_ERR_UNSUPPORTED;  // PAM
        } else if (got == 0) {
            return SRC_ERR_CORRUPT;
        } else {
            return SRC_ERR_UNKNOWN_FILE;
        }
        if (st != SRC_OK) return st;
        srclib::checkProfile(&d);
        return srclib::makeImage(std::move(d), image);
    } catch (...) {
        return SRC_ERR_MEMORY;
    }
}

}  // namespace

uint16_t SrcOpenImage(const char *path, SrcImage *image) {
    const uint16_t st = openImage(path, image);
    srclib::deliverWarnings();
    return st;
}
