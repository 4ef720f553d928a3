#pragma once
// DB2's scalar semantics in plain C++: exact decimal arithmetic, VARCHAR_FORMAT, DIGITS, date
// arithmetic with labelled durations, and the text forms in which the embedded engine keeps
// dates and times. The SQLite functions of the front end are thin wrappers around these.
#include <string>
#include <string_view>

#include "common/value.h"

namespace kavix::db::embedded {

// ---- decimals (at most 31 digits; overflow raises SQL0802N)
Decimal decimalFromText(std::string_view text);  // throws EDatabaseError (22018) when not a number
Decimal decimalFromInt(std::int64_t v);
Decimal decimalTruncated(const Decimal& d,
                         int scale);        // extra fraction digits are cut, as DB2 assigns
std::string decimalText(const Decimal& d);  // "-7.50"; exactly `scale` fraction digits
int decimalCompare(const Decimal& a, const Decimal& b);
Decimal decimalAdd(const Decimal& a, const Decimal& b, int scale);
Decimal decimalSubtract(const Decimal& a, const Decimal& b, int scale);
Decimal decimalMultiply(const Decimal& a, const Decimal& b, int scale);
Decimal decimalDivide(const Decimal& a, const Decimal& b,
                      int scale);  // truncates; SQL0801N on zero
// Assignment to DECIMAL(p,s): truncates the fraction, SQL0413N when the integer part does not fit.
Decimal decimalAssign(const Decimal& d, int precision, int scale);

// ---- functions
// VARCHAR_FORMAT(number, format): elements 9 0 . , and a leading S or trailing MI; rounds half
// away from zero; overflow gives '#' characters.
std::string varcharFormatNumber(const Decimal& value, std::string_view format);
// VARCHAR_FORMAT(timestamp, format) with the en_US names.
std::string varcharFormatTimestamp(const Timestamp& t, std::string_view format);
std::string digitsOf(const Decimal& value, int width);  // DIGITS: no sign, no point, zero-padded

// ---- dates and times
Date addMonths(const Date& d, long months);  // month-end rule: Mar 31 - 1 MONTH = Feb 28/29
Date addDays(const Date& d, long days);
Date addDuration(const Date& d, long amount, std::string_view unit);  // YEARS, MONTHS, DAYS
Time addDuration(const Time& t, long amount, std::string_view unit);  // HOURS, MINUTES, SECONDS
Timestamp addDuration(const Timestamp& t, long amount, std::string_view unit);  // any unit

// Storage text: "2019-07-22", "14:05:09", "2019-07-22 14:05:09.000000" (sorts in time order).
std::string dateText(const Date& d);
std::string timeText(const Time& t);
std::string timestampText(const Timestamp& t);
// Accept the storage forms and DB2's string forms ("2019-07-22-14.05.09.123456", "14.05.09");
// a timestamp also from a date alone. False when the text is no valid value.
bool parseDate(std::string_view text, Date& out);
bool parseTime(std::string_view text, Time& out);
bool parseTimestamp(std::string_view text, Timestamp& out);
// Only the storage forms, exactly, without copying or trimming: large reads go this way first
// and fall back to the parse* functions. False for anything else (24:00:00 included).
bool storedDate(std::string_view text, Date& out);
bool storedTime(std::string_view text, Time& out);
bool storedTimestamp(std::string_view text, Timestamp& out);

}  // namespace kavix::db::embedded
