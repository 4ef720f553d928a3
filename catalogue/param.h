#pragma once
// A statement parameter as it is held, filled, sent and bound.
#include <string>
#include <vector>

#include "catalogue/catalogue_entry.h"
#include "common/value.h"

namespace kavix::catalogue {

struct Param {
    std::string name;
    ParamType type = ParamType::Untyped;
    int size = 0;  // strings: at most this many characters; 0 = any length
    Value value;   // null until filled
};

// Same name, type and value: the comparison that decides whether sent values replace held ones.
bool sameParams(const std::vector<Param>& a, const std::vector<Param>& b);

// The value handed to the database for a parameter: converted to its type (EConvertError when
// impossible). A string longer than its size is refused with an EDatabaseError (SQLSTATE 22001),
// as the database refuses an over-long value, rather than cut short silently.
Value bindValue(const Param& p);

// Number of characters (code points) of a UTF-8 text.
std::size_t characterCount(const std::string& utf8);

}  // namespace kavix::catalogue
