// What the library's decoders share, built into the library and into its
// codec module: the size check, the information record's fields and the
// date parsing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "srcimage.h"

namespace srclib {

uint16_t checkSize(int64_t width, int64_t height, int bpp) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return SRC_ERR_TOO_LARGE;
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                           static_cast<uint64_t>(bpp);
    if (bytes > static_cast<uint64_t>(PTRDIFF_MAX) / 2) return SRC_ERR_TOO_LARGE;
    return SRC_OK;
}

uint16_t refuse(Decoded *out, uint16_t status, const char *words) {
    std::snprintf(out->refusal, sizeof out->refusal, "%s", words ? words : "");
    return status;
}

void infoSetText(SrcImageInfo &info, int offset, int width, const char *text, size_t length) {
    std::memset(info.bytes + offset, 0, static_cast<size_t>(width));
    // trailing NULs and spaces of a file's text carry nothing
    while (length > 0 && (text[length - 1] == '\0' || text[length - 1] == ' ')) --length;
    std::memcpy(info.bytes + offset, text, std::min(length, static_cast<size_t>(width)));
}

void setDensity(double x, double y, double perInch, Decoded *out) {
    const double dx = x * perInch, dy = y * perInch;
    // a density beyond a million pixels per inch is no scan's
    if (!(dx > 0 && dy > 0 && dx < 1e6 && dy < 1e6)) return;
    out->xDpi = dx;
    out->yDpi = dy;
}

void infoSetTime(SrcImageInfo &info, int64_t seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds > INT32_MAX) seconds = INT32_MAX;
    const uint32_t v = static_cast<uint32_t>(seconds);
    info.bytes[SRCINFO_IMAGE_TIME] = static_cast<uint8_t>(v);
    info.bytes[SRCINFO_IMAGE_TIME + 1] = static_cast<uint8_t>(v >> 8);
    info.bytes[SRCINFO_IMAGE_TIME + 2] = static_cast<uint8_t>(v >> 16);
    info.bytes[SRCINFO_IMAGE_TIME + 3] = static_cast<uint8_t>(v >> 24);
}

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
