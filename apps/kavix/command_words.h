#pragma once
// Words of a kavix command: script lines split like a shell does, typed values from text.
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "protocol/messages.h"

namespace kavix::cli {

// Splits at blanks; '...' is literal, "..." takes \" and \\, a backslash outside quotes takes
// the next character. Throws Exception for an unclosed quote.
std::vector<std::string> splitWords(std::string_view line);

// The text converted to a remote method input of `type` (String, Int32 or Timestamp).
// Throws EConvertError naming the text and the type.
Value methodInput(const std::string& text, ValueType type);

// NAME=TYPE:VALUE, TYPE one of string, widestring, integer, bigint, double, decimal, date, time,
// datetime, untyped, null. An empty VALUE of a type other than string gives a null value.
protocol::Param providerParam(const std::string& word);

// Type words as providerParam takes them, for printing parameter lists.
std::string typeWord(ValueType type);

}  // namespace kavix::cli
