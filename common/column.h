#pragma once
// Description of a result column or declared field, shared by database, catalogue and clients.
#include <string>

#include "common/value.h"

namespace kavix {

// DB2's data types as reported for result columns.
enum class SqlType {
    Smallint,
    Integer,
    Bigint,
    Decimal,
    Double,
    Char,
    Varchar,
    Clob,
    Blob,
    Date,
    Time,
    Timestamp
};

struct ColumnDesc {
    std::string name;
    SqlType type = SqlType::Varchar;
    int size = 0;   // length of strings, precision of decimals
    int scale = 0;  // decimals only
    bool nullable = true;
    bool operator==(const ColumnDesc&) const = default;
};

const char* sqlTypeName(SqlType t);  // "INTEGER", "VARCHAR", "DECIMAL", ...
ValueType valueTypeOf(SqlType t);    // the Value alternative that carries such a column

}  // namespace kavix
