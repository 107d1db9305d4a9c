// The values servers write in headers and listings, read from hostile
// bytes: HTTP dates, ISO 8601 times, byte counts and Content-Range. Each
// reader is held to a plain reference written here, and where libcurl's date
// reader takes the same form, to libcurl too; what is read formats back to
// itself.
#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "FolderSource.h"
#include "ServerTime.h"
#include "UrlDownload.h"

using namespace quennet;

namespace {

void Check(bool condition, const char* what, const std::string& input) {
    if (!condition) {
        std::fprintf(stderr, "property broken: %s for [%s]\n", what, input.c_str());
        std::abort();
    }
}

// strftime writes years below 1000 in fewer than four digits.
std::tm Utc(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

std::string ImfDate(int64_t seconds) {
    const std::tm utc = Utc(seconds);
    char head[16], tail[32];
    std::strftime(head, sizeof head, "%a, %d %b ", &utc);
    std::snprintf(tail, sizeof tail, "%04d %02d:%02d:%02d GMT", utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return std::string(head) + tail;
}

// The IMF-fixdate alone, field by field, as RFC 9110 spells it.
int64_t ReferenceImfDate(const std::string& text) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.compare(25, 4, " GMT") != 0)
        return kUnknownTime;
    for (size_t i : {0, 1, 2})
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) return kUnknownTime;
    auto digits = [&](size_t at, size_t n, int& value) {
        value = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int day, year, hour, minute, second, month = -1;
    for (int m = 0; m < 12; ++m)
        if (strncasecmp(text.c_str() + 8, kMonths[m], 3) == 0) month = m;
    if (month < 0 || !digits(5, 2, day) || !digits(12, 4, year) || !digits(17, 2, hour) || !digits(20, 2, minute) ||
        !digits(23, 2, second))
        return kUnknownTime;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = month == 1 && leap ? 29 : kDays[month];
    if (year < 1 || day < 1 || day > days || hour > 23 || minute > 59 || second > 60) return kUnknownTime;
    return DaysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
           minute * 60 + second;
}

void CheckHttpDate(const std::string& text) {
    const int64_t read = ParseHttpDate(text);
    // Every IMF-fixdate the reference takes, the reader takes alike.
    const int64_t reference = ReferenceImfDate(text);
    if (reference != kUnknownTime) Check(read == reference, "IMF-fixdate read otherwise than the reference", text);
    if (read == kUnknownTime) return;
    Check(read >= DaysFromCivil(1, 1, 1) * 86400 && read < DaysFromCivil(10000, 1, 1) * 86400, "a date out of range",
          text);
    // What was read formats back to a date that reads the same (a leap second is the next one).
    const std::string again = ImfDate(read);
    Check(ParseHttpDate(again) == read, "the date does not read back", text);
    // libcurl takes the four-digit forms too; two-digit years it reads its own way.
    if (reference != kUnknownTime && read >= 0 && read < (int64_t{1} << 31)) {
        const time_t curl = curl_getdate(text.c_str(), nullptr);
        if (curl != -1) Check(static_cast<int64_t>(curl) == read, "libcurl reads another time", text);
    }
}

void CheckIsoTime(const std::string& text) {
    const int64_t read = ParseIsoTime(text);
    if (read == kUnknownTime) return;
    const std::tm utc = Utc(read);
    char again[64];
    std::snprintf(again, sizeof again, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    // An offset may move a time across year 1 or 9999: then it need not format back.
    if (utc.tm_year + 1900 >= 1 && utc.tm_year + 1900 <= 9999)
        Check(ParseIsoTime(again) == read, "the time does not read back", text);
}

// Digits with blanks around them, and no more than fits.
int64_t ReferenceByteCount(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return kUnknownSize;
    const size_t end = text.find_last_not_of(" \t\r\n") + 1;
    const std::string digits = text.substr(begin, end - begin);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return kUnknownSize;
    errno = 0;
    char* stop = nullptr;
    const long long value = std::strtoll(digits.c_str(), &stop, 10);
    return errno == ERANGE ? kUnknownSize : static_cast<int64_t>(value);
}

void CheckByteCount(const std::string& text) {
    const std::u16string wide(text.begin(), text.end());
    Check(ParseByteCount(wide) == ReferenceByteCount(text), "a byte count read otherwise than the reference", text);
}

// Content-Range as RFC 9110 spells it, by a regular expression; numbers
// beyond 64 bits are no numbers.
bool ReferenceContentRange(const std::string& text, uint64_t& first, uint64_t& last, uint64_t& total) {
    static const std::regex form("bytes ([0-9]+)-([0-9]+)/([0-9]+|\\*)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return false;
    auto number = [](const std::string& digits, uint64_t& value) {
        errno = 0;
        value = std::strtoull(digits.c_str(), nullptr, 10);
        return errno == 0;
    };
    if (!number(m[1], first) || !number(m[2], last) || first > last) return false;
    if (m[3] == "*") {
        total = 0;
        return true;
    }
    return number(m[3], total) && total > last;
}

void CheckContentRange(const std::string& text) {
    uint64_t first = 0, last = 0, total = 0, a = 0, b = 0, c = 0;
    const bool read = ParseContentRange(text, first, last, total);
    const bool reference = ReferenceContentRange(text, a, b, c);
    Check(read == reference, read ? "a Content-Range the reference refuses" : "a Content-Range refused", text);
    if (!read) return;
    Check(first == a && last == b && total == c, "a Content-Range read otherwise than the reference", text);
    const std::string again = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                              (total == 0 ? std::string("*") : std::to_string(total));
    Check(ParseContentRange(again, a, b, c) && a == first && b == last && c == total,
          "the Content-Range does not read back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 256) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: CheckHttpDate(text); break;
        case 1: CheckIsoTime(text); break;
        case 2: CheckByteCount(text); break;
        default: CheckContentRange(text); break;
    }
    return 0;
}
