/*
 * Turns the date texts of servers into seconds since 1970 UTC. Each parser walks the text once
 * with a Reader, whose failure flag stays set, so the fields are read without checks in between
 * and one AtEnd test at the end covers them all. The fields then pass a range check and become a
 * day count plus the time of day. Text left over, a misfit field or an impossible date gives
 * kUnknownTime.
 */
#include "ServerTime.h"

#include <array>
#include <cctype>
#include <ctime>

namespace quennet {
namespace {

// A cursor over the text that reads fixed fields and fails for good once
// one does not fit.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {
        while (!text_.empty() && IsBlank(text_.front())) text_.remove_prefix(1);
        while (!text_.empty() && IsBlank(text_.back())) text_.remove_suffix(1);
    }
    bool ok() const { return ok_; }
    bool AtEnd() const { return ok_ && at_ == text_.size(); }
    // The '\0' at the end of the text matches no character the parsers ask for, so Char and
    // Optional need no bounds check of their own.
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    // Exactly `count` digits when count > 0; otherwise one to `-count` digits.
    int64_t Digits(int count) {
        const size_t want = static_cast<size_t>(count < 0 ? -count : count);
        int64_t value = 0;
        size_t n = 0;
        while (n < want && at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            value = value * 10 + (text_[at_++] - '0');
            ++n;
        }
        // Digits(2) refuses "6 " because one digit is too few, while Digits(-2) takes it as 6.
        // Digits beyond the limit stay unread for the next field to trip over.
        if (n == 0 || (count > 0 && n != want)) ok_ = false;
        return value;
    }
    void Char(char c) {
        if (Peek() == c) {
            ++at_;
        } else {
            ok_ = false;
        }
    }
    bool Optional(char c) {
        if (Peek() != c) return false;
        ++at_;
        return true;
    }
    // Letters up to the next non-letter.
    std::string_view Word() {
        const size_t from = at_;
        while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
        if (at_ == from) ok_ = false;
        // The result points into the caller's text and is valid only as long as that text is.
        return text_.substr(from, at_ - from);
    }
    // The month of a three-letter name, 1 to 12, in any letter case.
    unsigned Month() {
        static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
        const std::string_view word = Word();
        if (word.size() == 3) {
            for (size_t m = 0; m < kMonths.size(); ++m) {
                bool same = true;
                for (size_t i = 0; i < 3; ++i)
                    same = same && std::tolower(static_cast<unsigned char>(word[i])) == kMonths[m][i];
                if (same) return static_cast<unsigned>(m + 1);
            }
        }
        ok_ = false;
        // A valid month number even on failure; the flag is what rejects the date.
        return 1;
    }
    void Fail() { ok_ = false; }

private:
    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    std::string_view text_;
    size_t at_ = 0;
    bool ok_ = true;
};

bool LeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be 1 to 12, as it indexes the table.
unsigned DaysInMonth(int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

// Seconds since 1970 of a checked UTC date and time; kUnknownTime when a
// field is out of range. A leap second (60) is read as the next second.
int64_t Seconds(int64_t year, unsigned month, unsigned day, int64_t hour, int64_t minute, int64_t second) {
    // The month is tested before the day because DaysInMonth relies on it. Hour, minute and second
    // need no lower bound: Digits reads no sign, so they cannot be negative.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 60)
        return kUnknownTime;
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

int64_t CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

void Clock(Reader& r, int64_t& hour, int64_t& minute, int64_t& second) {
    hour = r.Digits(2);
    r.Char(':');
    minute = r.Digits(2);
    r.Char(':');
    second = r.Digits(2);
}

}  // namespace

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
    // Counting from March makes the leap day the last of a year.
    year -= month <= 2 ? 1 : 0;
    // Division rounds toward zero, so negative years are shifted to round down: year -1 belongs to
    // era -1 as its year 399.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    // The days before a month, counted from March, come from integer division: March gives 2 / 5 =
    // 0, April 155 / 5 = 31, May 308 / 5 = 61.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 moves day 0 to 1970-01-01. That date counts
    // as year 1969, era 4, year of era 369, day of year 306: 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// The comma after the day name tells the first two forms from asctime, and the length of that name
// tells the two apart from each other.
int64_t ParseHttpDate(std::string_view text) {
    Reader r(text);
    const std::string_view dayName = r.Word();
    int64_t year = 0, hour = 0, minute = 0, second = 0;
    unsigned month = 1, day = 1;
    if (r.Optional(',')) {
        r.Char(' ');
        day = static_cast<unsigned>(r.Digits(2));
        if (dayName.size() == 3) {
            // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
            r.Char(' ');
            month = r.Month();
            r.Char(' ');
            year = r.Digits(4);
        } else {
            // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year
            // that looks more than 50 years ahead lies in the past.
            r.Char('-');
            month = r.Month();
            r.Char('-');
            const int64_t thisYear = CurrentYear();
            year = thisYear - thisYear % 100 + r.Digits(2);
            // If this year is 2026, "94" first gives 2094, which is past 2076 and becomes 1994;
            // "30" stays 2030.
            if (year > thisYear + 50) year -= 100;
        }
        r.Char(' ');
        Clock(r, hour, minute, second);
        r.Char(' ');
        if (r.Word() != "GMT") r.Fail();
    } else {
        // asctime: "Sun Nov  6 08:49:37 1994"
        if (dayName.size() != 3) r.Fail();
        r.Char(' ');
        month = r.Month();
        r.Char(' ');
        // asctime pads a one-digit day with a second blank, so "Nov  6" and "Nov 16" both pass.
        r.Optional(' ');
        day = static_cast<unsigned>(r.Digits(-2));
        r.Char(' ');
        Clock(r, hour, minute, second);
        r.Char(' ');
        year = r.Digits(4);
    }
    if (!r.AtEnd()) return kUnknownTime;
    return Seconds(year, month, day, hour, minute, second);
}

int64_t ParseIsoTime(std::string_view text) {
    Reader r(text);
    const int64_t year = r.Digits(4);
    r.Char('-');
    const auto month = static_cast<unsigned>(r.Digits(2));
    r.Char('-');
    const auto day = static_cast<unsigned>(r.Digits(2));
    if (!r.Optional('T')) r.Char('t');
    int64_t hour = 0, minute = 0, second = 0;
    Clock(r, hour, minute, second);
    // The fraction is read and dropped. Eighteen digits are the most that surely fit in int64_t; a
    // longer fraction leaves digits over and fails the parse.
    if (r.Optional('.') || r.Optional(',')) r.Digits(-18);
    int64_t offset = 0;
    if (!r.Optional('Z') && !r.Optional('z')) {
        // Without a minus a plus is required: Char fails the reader when it is absent, and the
        // comma expression still yields 1.
        const int sign = r.Optional('-') ? -1 : (r.Char('+'), 1);
        const int64_t offsetHours = r.Digits(2);
        r.Optional(':');
        const int64_t offsetMinutes = r.Digits(2);
        if (offsetHours > 23 || offsetMinutes > 59) r.Fail();
        offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
    }
    if (!r.AtEnd()) return kUnknownTime;
    const int64_t seconds = Seconds(year, month, day, hour, minute, second);
    // The offset is how far local time is ahead of UTC, so 10:00:00+01:00 becomes 09:00:00.
    // kUnknownTime is passed through untouched, as subtracting from the smallest int64_t would
    // overflow.
    return seconds == kUnknownTime ? kUnknownTime : seconds - offset;
}

}  // namespace quennet
