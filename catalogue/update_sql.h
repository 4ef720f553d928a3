#pragma once
// Statements generated to apply a change set: one insert, update or delete per row, every value
// bound as a parameter.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/change_set.h"
#include "common/column.h"

namespace kavix::catalogue {

// The table a statement reads or writes: the first table of the outermost FROM clause of a
// query, or the target of insert, update and delete. None when that is a nested table expression.
std::optional<std::string> targetTable(std::string_view sql);

struct GeneratedStatement {
    std::string sql;  // markers :P1, :P2, ...
    std::vector<Value> values;
};

struct UpdateTarget {
    std::string table;                // as written in the statement, e.g. "lbr2.employee"
    std::vector<ColumnDesc> columns;  // the columns of the change rows
    char quote = 0;                   // 0: identifiers unquoted
};

// Updated and deleted rows are found by all their columns (NULL-safe: IS NULL for a null value);
// large values cannot be compared and are left out of the search condition. An update sets only
// the columns whose value changed; an insert names only the columns that have a value.
// Empty sql: nothing to do (an update that changes nothing).
GeneratedStatement generateChange(const UpdateTarget& target, const RowChange& change);

// An identifier as it stands in a generated statement: quoted names fold to upper case, as
// unquoted names do in the database, and embedded quotes are doubled.
std::string identifier(std::string_view name, char quote);

}  // namespace kavix::catalogue
