#pragma once
// The system's time-stamp patterns, English month names and a colon as time separator.
#include <string>

#include "common/value.h"

namespace kavix {

std::string formatYmdHns(const Timestamp& t);    // "yyyy-MM-dd HH:nn:ss"  2019-07-22 14:05:09
std::string formatYMonD(const Date& d);          // "yyyy-MMM-dd"          2019-Jul-22
std::string formatYMonDHns(const Timestamp& t);  // "yyyy-MMM-dd HH:nn:ss" 2019-Jul-22 14:05:09
std::string formatHns(const Time& t);            // "HH:nn:ss"             14:05:09
const char* monthAbbrev(int month);              // 1 -> "Jan"
const char* dayAbbrev(const Date& d);            // "Mon"

// Calendar arithmetic shared by the engines.
bool isLeapYear(int year);
int daysInMonth(int year, int month);
long daysFromCivil(const Date& d);  // days since 1970-01-01
Date civilFromDays(long days);

}  // namespace kavix
