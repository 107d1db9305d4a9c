// The times servers give for files: HTTP dates (Last-Modified, WebDAV's
// getlastmodified, nginx's json index) and ISO 8601 times (nginx's xml
// index). Both read into seconds since 1970 UTC, or kUnknownTime.
#pragma once

#include <cstdint>
#include <string_view>

namespace quennet {

constexpr int64_t kUnknownTime = INT64_MIN;

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994", with blanks around; the day name is not
// checked against the date (servers get it wrong), everything else is.
int64_t ParseHttpDate(std::string_view text);

// "2026-12-16T10:00:00Z", with fractions of a second and an offset
// ("+01:00", "-0530") allowed in place of "Z".
int64_t ParseIsoTime(std::string_view text);

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace quennet
