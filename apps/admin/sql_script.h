#pragma once
// Statements read from a script, and results printed the way an operator reads them.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/column.h"
#include "common/value.h"

namespace kavix::admin {

// Splits at semicolons outside quotes and comments; blank statements are dropped. Text after
// the last semicolon counts as a statement too.
std::vector<std::string> splitStatements(std::string_view script);

// "INTEGER", "VARCHAR(30)", "DECIMAL(31,19)", "CHAR(8)" ...
std::string typeText(const ColumnDesc& column);

// A table: column names, their types, a rule, the rows, and "N record(s) selected.".
void printResult(std::ostream& out, const std::vector<ColumnDesc>& columns,
                 const std::vector<Row>& rows);

// One value as printed: "-" for null, blobs as x'hex' (shortened), others as their text.
std::string cellText(const Value& v);

}  // namespace kavix::admin
