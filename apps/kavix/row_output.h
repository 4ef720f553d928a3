#pragma once
// Rows as kavix prints them: an aligned table, CSV (RFC 4180) or JSON (an array of objects).
#include <ostream>
#include <string>
#include <vector>

#include "common/value.h"

namespace kavix::cli {

enum class RowFormat { Table, Csv, Json };

// Throws Exception for a word other than table, csv, json.
RowFormat parseRowFormat(const std::string& word);

void printRows(std::ostream& out, RowFormat format, const std::vector<std::string>& names,
               const std::vector<Row>& rows);

}  // namespace kavix::cli
