#pragma once
// The tables and columns of LBR2 and SITEBASE: one description that every engine builds from.
#include <string>
#include <vector>

#include "common/column.h"

namespace kavix::db {

struct ColumnDef {
    std::string name;  // upper case
    SqlType type;
    int size = 0;  // CHAR/VARCHAR length, DECIMAL precision
    int scale = 0;
    bool notNull = false;
};

struct TableDef {
    std::string schema;  // "LBR2" or "SITEBASE"
    std::string name;    // upper case
    std::vector<ColumnDef> columns;
    std::vector<std::string> primaryKey;  // empty: no key
};

// Secondary indexes for the catalogue's lookups of work rows; engines may create them or not.
struct IndexDef {
    std::string schema;
    std::string table;
    std::string name;
    std::vector<std::string> columns;
};

const std::vector<TableDef>& kavixSchema();
const std::vector<IndexDef>& kavixIndexes();
const TableDef* findTable(std::string_view schema, std::string_view name);

}  // namespace kavix::db
