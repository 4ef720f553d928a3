#pragma once
// The system's time-stamp patterns. What is sent or stored uses the English conventions (month
// names "Jan" to "Dec", a colon between hours, minutes and seconds); the console's own texts pass
// the user's. None depends on the process's C locale.
#include <string>

#include "common/regional_format.h"
#include "common/value.h"

namespace kavix {

// "yyyy-MM-dd HH:nn:ss"  2019-07-22 14:05:09
std::string formatYmdHns(const Timestamp& t, const RegionalFormat& f = englishFormat());
// "yyyy-MMM-dd"          2019-Jul-22
std::string formatYMonD(const Date& d, const RegionalFormat& f = englishFormat());
// "yyyy-MMM-dd HH:nn:ss" 2019-Jul-22 14:05:09
std::string formatYMonDHns(const Timestamp& t, const RegionalFormat& f = englishFormat());
// "HH:nn:ss"             14:05:09
std::string formatHns(const Time& t, const RegionalFormat& f = englishFormat());
const char* monthAbbrev(int month);    // 1 -> "Jan"
const char* dayAbbrev(const Date& d);  // "Mon"

// Calendar arithmetic shared by the engines.
bool isLeapYear(int year);
int daysInMonth(int year, int month);
long daysFromCivil(const Date& d);  // days since 1970-01-01
Date civilFromDays(long days);

}  // namespace kavix
