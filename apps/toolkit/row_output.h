#pragma once
// Rows as the command-line tools print them: an aligned table, CSV (RFC 4180) or JSON.
//   table: one line per row, columns aligned by display width; null as "-", a text that could
//          be read as null or as a quoted text ("-", or starting with '"') in double quotes with
//          inner quotes doubled; line breaks shown as \n; binary values as x'hex', shortened.
//   csv:   a header line, CRLF line ends; null as an empty unquoted field, the empty text as "";
//          binary values whole, in hexadecimal.
//   json:  {"columns": [names], "rows": [objects]}, so the names stay when there are no rows;
//          numbers and decimals as JSON numbers, null as null, binary values whole in hexadecimal,
//          dates and times as text. Bytes that are not UTF-8 become U+FFFD.
#include <ostream>
#include <string>
#include <vector>

#include "common/value.h"

namespace kavix::tools {

enum class RowFormat { Table, Csv, Json };

// Throws Exception for a word other than table, csv, json.
RowFormat parseRowFormat(const std::string& word);

struct TableLayout {
    std::vector<std::string> types;  // when given, a second header line under the names
    std::string gap = "  ";          // between columns
};

// The table form prints no row count: each tool adds its own line.
void printRows(std::ostream& out, RowFormat format, const std::vector<std::string>& names,
               const std::vector<Row>& rows, const TableLayout& layout = {});

// One value as a table cell shows it.
std::string tableCell(const Value& v);

// A text as a JSON string, in quotes; bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

// Binary data as upper-case hexadecimal.
std::string hexText(const Blob& b);

}  // namespace kavix::tools
