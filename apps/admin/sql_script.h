#pragma once
// Statements read from a script, run on a database, and results printed the way an operator
// reads them (table) or a program does (csv, json).
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "apps/toolkit/row_output.h"
#include "common/column.h"
#include "common/value.h"
#include "database/database.h"
#include "protocol/messages.h"

namespace kavix::admin {

// Splits at semicolons outside quotes and comments; blank statements are dropped. Text after
// the last semicolon counts as a statement too.
std::vector<std::string> splitStatements(std::string_view script);

// "INTEGER", "VARCHAR(30)", "DECIMAL(31,19)", "CHAR(8)" ...
std::string typeText(const ColumnDesc& column);

// Rows of one query. Table: column names, their types, a rule, the rows, and
// "N record(s) selected."; csv and json as kavix prints them.
void printResult(std::ostream& out, const std::vector<ColumnDesc>& columns,
                 const std::vector<Row>& rows, tools::RowFormat format = tools::RowFormat::Table);

// The values for a statement's :NAME markers, in marker order, taken by name (case-insensitive)
// from `params`; `used` marks each param that was taken. Throws Exception naming a marker
// without a value.
std::vector<Value> markerValues(const std::vector<std::string>& markers,
                                const std::vector<protocol::Param>& params,
                                std::vector<bool>& used);

struct SqlRun {
    tools::RowFormat format = tools::RowFormat::Table;
    std::vector<protocol::Param> params;  // values for parameter markers, by name
};

// Runs every statement of `script`, one after another, each committed by itself. Rows go to
// `out`; errors ("Statement N failed: ...") to `err`, and in csv and json the lines about
// statements without rows too, so that `out` holds only data. A failed statement does not stop
// the others. Before the first runs, every statement is prepared and `run.params` matched to
// the markers: a marker without a value or a value that no marker takes runs nothing. False when
// a statement failed or nothing ran.
bool runSqlScript(db::Connection& connection, std::string_view script, const SqlRun& run,
                  std::ostream& out, std::ostream& err);

}  // namespace kavix::admin
