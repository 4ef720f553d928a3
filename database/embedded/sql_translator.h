#pragma once
// Binds a parsed DB2 statement to the tables of schema.h, gives every result column its DB2
// name and type, and renders the statement as SQLite SQL that keeps DB2's semantics (see
// storage.h for how each type travels inside SQLite). Done once per prepared statement.
#include <string>
#include <string_view>
#include <vector>

#include "common/column.h"
#include "database/embedded/sql_ast.h"
#include "database/embedded/sql_types.h"

namespace kavix::db::embedded {

struct ParamSlot {
    std::string name;
    DbType type = DbType::unknown();  // untyped: bound as the value's own type
    bool assignment = false;          // assigned to a column: lengths checked, CHAR padded
};

struct Translation {
    std::string sql;  // SQLite text; markers are ?1..?n in the order they stand
    bool isQuery = false;
    std::vector<ColumnDesc> columns;
    std::vector<DbType> columnTypes;
    std::vector<ParamSlot> params;
    // SQLite parameter numbers of the special registers, 0 when the statement has none. They are
    // bound from one clock reading per execution.
    int currentDate = 0;
    int currentTime = 0;
    int currentTimestamp = 0;
};

Translation translate(const Statement& statement);
Translation translateSql(std::string_view db2Sql);

}  // namespace kavix::db::embedded
