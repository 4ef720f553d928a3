#include "common/time_text.h"

#include <cstdio>

namespace kavix {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun",
                                 "Mon", "Tue", "Wed"};  // from 1970-01-01

std::string printf2(const char* fmt, int a, int b, int c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

}  // namespace

const char* monthAbbrev(int month) {
    return (month >= 1 && month <= 12) ? kMonths[month - 1] : "???";
}

const char* dayAbbrev(const Date& d) {
    long n = daysFromCivil(d) % 7;
    if (n < 0) n += 7;
    return kDays[n];
}

std::string formatHns(const Time& t) {
    return printf2("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

std::string formatYmdHns(const Timestamp& t) {
    return printf2("%04d-%02d-%02d ", t.date.year, t.date.month, t.date.day) + formatHns(t.time);
}

std::string formatYMonD(const Date& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%s-%02d", d.year, monthAbbrev(d.month), d.day);
    return buf;
}

std::string formatYMonDHns(const Timestamp& t) {
    return formatYMonD(t.date) + " " + formatHns(t.time);
}

bool isLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    return kLen[(month - 1) % 12];
}

// Howard Hinnant's civil-calendar algorithms (proleptic Gregorian).
long daysFromCivil(const Date& d) {
    long y = d.year - (d.month <= 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long mp = (d.month + 9) % 12;
    const long doy = (153 * mp + 2) / 5 + d.day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civilFromDays(long z) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    return Date{year, month, day};
}

}  // namespace kavix
