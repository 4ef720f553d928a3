#pragma once
// Errors of the embedded engine carry the DB2 message number and SQLSTATE of the matching DB2
// error, in wording of our own: "[Kavix][Embedded] SQLnnnnN  text  SQLSTATE=xxxxx".
#include <string>
#include <string_view>

#include "common/errors.h"

namespace kavix::db::db2sql {

// Builds the error; `messageId` like "SQL0803N".
EDatabaseError db2Error(std::string_view messageId, std::string_view text,
                        std::string_view sqlState);

// A construct of DB2 SQL that the front end does not handle: never run as something else.
[[noreturn]] void throwUnsupported(std::string_view construct);
[[noreturn]] void throwSyntax(std::string_view token, std::size_t offset,
                              std::string_view expected);
[[noreturn]] void throwUndefinedName(std::string_view name);    // SQL0204N, 42704
[[noreturn]] void throwUndefinedColumn(std::string_view name);  // SQL0206N, 42703
[[noreturn]] void throwAmbiguousColumn(std::string_view name);  // SQL0203N, 42702
[[noreturn]] void throwIncompatible(std::string_view what);     // SQL0401N, 42818
// Nesting deeper than kMaxNesting (sql_ast.h): SQL0101N, 54001.
[[noreturn]] void throwTooComplex();
[[noreturn]] void throwInvalidValue(
    std::string_view what);  // SQL0180N-like conversion, 22007/22018

}  // namespace kavix::db::db2sql
