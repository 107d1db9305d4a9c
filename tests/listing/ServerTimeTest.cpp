// The times servers write: HTTP dates and ISO 8601, read to the second,
// with anything malformed or out of range refused rather than guessed.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "ServerTime.h"

namespace quennet {
namespace {

constexpr int64_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(ServerTime, HttpDatesInTheirThreeForms) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
        {"Sun Nov  6 08:49:37 1994", k1994},
        {"Sun Nov 06 08:49:37 1994", k1994},
        {"  Sun, 06 Nov 1994 08:49:37 GMT\r\n", k1994},
        {"Mon, 06 Nov 1994 08:49:37 GMT", k1994},  // a wrong day name: the date counts
        {"sun, 06 NOV 1994 08:49:37 GMT", k1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
        {"Wednesday, 16-Dec-26 10:00:00 GMT", 1797415200},
        {"Thursday, 06-Nov-25 00:00:00 GMT", 1762387200},  // within 50 years of now: this century
        // Refused: a field out of range or malformed, a zone other than GMT, leftovers.
        {"Sun, 29 Feb 1900 08:49:37 GMT", kUnknownTime},
        {"Sun, 31 Apr 1994 08:49:37 GMT", kUnknownTime},
        {"Sun, 06 Nov 1994 24:00:00 GMT", kUnknownTime},
        {"Sun, 06 Nov 1994 08:60:00 GMT", kUnknownTime},
        {"Sun, 06 Nov 1994 08:49:37 UTC", kUnknownTime},
        {"Sun, 06 Nov 1994 08:49:37 +0000", kUnknownTime},
        {"Sun, 6 Nov 1994 08:49:37 GMT", kUnknownTime},
        {"Sun, 06 Nov 94 08:49:37 GMT", kUnknownTime},
        {"Sun, 06 Nov 1994 08:49 GMT", kUnknownTime},
        {"Sun, 06 Nov 1994 08:49:37 GMT x", kUnknownTime},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", kUnknownTime},
        {"Sun, 00 Nov 1994 08:49:37 GMT", kUnknownTime},
        {"1994-11-06T08:49:37Z", kUnknownTime},
        {"", kUnknownTime},
        {"GMT", kUnknownTime},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.expected) << c.text;
}

TEST(ServerTime, IsoTimesWithFractionsAndOffsets) {
    const struct {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"1994-11-06T08:49:37Z", k1994},
        {"1994-11-06t08:49:37z", k1994},
        {"1994-11-06T08:49:37.123456Z", k1994},
        {"1994-11-06T09:49:37+01:00", k1994},
        {"1994-11-06T03:19:37-0530", k1994},
        {"1970-01-01T00:00:00Z", 0},
        {"2026-12-16T10:00:00Z", 1797415200},
        {"1994-11-06T08:49:37", kUnknownTime},  // no zone: which time it means is unknown
        {"1994-11-06 08:49:37Z", kUnknownTime},
        {"1994-13-06T08:49:37Z", kUnknownTime},
        {"1994-11-06T08:49:37+24:00", kUnknownTime},
        {"1994-11-06T08:49:37.Z", kUnknownTime},
        {"94-11-06T08:49:37Z", kUnknownTime},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kUnknownTime},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseIsoTime(c.text), c.expected) << c.text;
}

// libcurl's date reader takes far more forms than a server may send, but
// where a server's form is read by both, both must agree on the second.
TEST(ServerTime, AgreesWithLibcurlOnEveryDayOfFourCenturies) {
    static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int checked = 0;
    // Days since 1970 from 1900 to 2299, a prime step apart, at varying times.
    for (int64_t day = -25567; day < 120000; day += 37) {
        const int64_t seconds = day * 86400 + ((day * 7919) % 86400 + 86400) % 86400;
        // The civil date of `day`, counted independently of the reader.
        int64_t z = day + 719468;
        const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const int64_t doe = z - era * 146097;
        const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const int64_t mp = (5 * doy + 2) / 153;
        const int64_t d = doy - (153 * mp + 2) / 5 + 1;
        const int64_t m = mp < 10 ? mp + 3 : mp - 9;
        const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
        const int64_t inDay = seconds - day * 86400;
        char text[64];
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                      kDays[((day % 7) + 7) % 7], static_cast<int>(d), kMonths[m - 1], static_cast<int>(y),
                      static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
        EXPECT_EQ(ParseHttpDate(text), seconds) << text;
        const time_t curl = curl_getdate(text, nullptr);
        if (curl != -1) {
            EXPECT_EQ(ParseHttpDate(text), static_cast<int64_t>(curl)) << text;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);  // libcurl read most of them
}

}  // namespace
}  // namespace quennet
