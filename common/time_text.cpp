/*
 * Turns dates and times into fixed-width text and converts between civil dates and day numbers.
 * The longer patterns are built from the shorter ones, and the numbers go through appendNumber, so
 * padding is decided in one place. Weekdays are derived from daysFromCivil, whose inverse is
 * civilFromDays.
 */
#include "common/time_text.h"

#include <charconv>

namespace kavix {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun",
                                 "Mon", "Tue", "Wed"};  // from 1970-01-01

// Zero-padded to `width` digits; no locale involved.
void appendNumber(std::string& out, int value, int width) {
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, value < 0 ? -value : value);
    if (value < 0) out += '-';
    // The width counts digits only, not the sign: -5 at width 2 gives "-05". A longer number is
    // not cut.
    for (auto n = r.ptr - buf; n < width; ++n) out += '0';
    out.append(buf, r.ptr);
}

}  // namespace

const char* monthAbbrev(int month) {
    return (month >= 1 && month <= 12) ? kMonths[month - 1] : "???";
}

const char* dayAbbrev(const Date& d) {
    long n = daysFromCivil(d) % 7;
    // The remainder is negative before 1970: 1969-12-31 is day -1, which becomes index 6, "Wed".
    if (n < 0) n += 7;
    return kDays[n];
}

std::string formatHns(const Time& t, const RegionalFormat& f) {
    std::string out;
    appendNumber(out, t.hour, 2);
    out += f.timeSeparator;
    appendNumber(out, t.minute, 2);
    out += f.timeSeparator;
    appendNumber(out, t.second, 2);
    return out;
}

std::string formatYmdHns(const Timestamp& t, const RegionalFormat& f) {
    std::string out;
    appendNumber(out, t.date.year, 4);
    out += '-';
    appendNumber(out, t.date.month, 2);
    out += '-';
    appendNumber(out, t.date.day, 2);
    out += ' ';
    return out + formatHns(t.time, f);
}

std::string formatYMonD(const Date& d, const RegionalFormat& f) {
    std::string out;
    appendNumber(out, d.year, 4);
    out += '-';
    out += (d.month >= 1 && d.month <= 12) ? f.shortMonthNames[d.month - 1] : "???";
    out += '-';
    appendNumber(out, d.day, 2);
    return out;
}

std::string formatYMonDHns(const Timestamp& t, const RegionalFormat& f) {
    return formatYMonD(t.date, f) + " " + formatHns(t.time, f);
}

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    // The month must be at least 1, or the index falls before the table.
    return kLen[(month - 1) % 12];
}

// Howard Hinnant's civil-calendar algorithms (proleptic Gregorian).
long daysFromCivil(const Date& d) {
    // Years are counted from March, so that a leap day comes last and shifts no later month of its
    // year.
    long y = d.year - (d.month <= 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // March is 0 and February 11. For 2019-07-22, mp is 4, doy 143, doe 7082 and the result 18099.
    const long mp = (d.month + 9) % 12;
    const long doy = (153 * mp + 2) / 5 + d.day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civilFromDays(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // The corrections take out leap days before dividing; the last one keeps the final day of an
    // era in year 399, not 400.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Back from March-based months: 10 and 11 are January and February, which belong to the next
    // civil year.
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return Date{year, month, day};
}

}  // namespace kavix
