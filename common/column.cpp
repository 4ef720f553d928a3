/*
 * Maps each SqlType to its printed name and to the Value alternative that carries its data. The
 * switches have no default label, so a compiler that warns about unhandled enumerators points at
 * both when a type is added. The returns after them serve values outside the enumeration.
 */
#include "common/column.h"

namespace kavix {

const char* sqlTypeName(SqlType t) {
    switch (t) {
        case SqlType::Smallint:
            return "SMALLINT";
        case SqlType::Integer:
            return "INTEGER";
        case SqlType::Bigint:
            return "BIGINT";
        case SqlType::Decimal:
            return "DECIMAL";
        case SqlType::Double:
            return "DOUBLE";
        case SqlType::Char:
            return "CHAR";
        case SqlType::Varchar:
            return "VARCHAR";
        case SqlType::Clob:
            return "CLOB";
        case SqlType::Blob:
            return "BLOB";
        case SqlType::Date:
            return "DATE";
        case SqlType::Time:
            return "TIME";
        case SqlType::Timestamp:
            return "TIMESTAMP";
    }
    return "UNKNOWN";
}

ValueType valueTypeOf(SqlType t) {
    switch (t) {
        case SqlType::Smallint:
        case SqlType::Integer:
            // Smallint has no alternative of its own and is carried as Int32.
            return ValueType::Int32;
        case SqlType::Bigint:
            return ValueType::Int64;
        case SqlType::Decimal:
            return ValueType::Decimal;
        case SqlType::Double:
            return ValueType::Double;
        case SqlType::Char:
        case SqlType::Varchar:
        case SqlType::Clob:
            // A Clob is carried as a string like the shorter character types, whereas a Blob has
            // its own alternative.
            return ValueType::String;
        case SqlType::Blob:
            return ValueType::Blob;
        case SqlType::Date:
            return ValueType::Date;
        case SqlType::Time:
            return ValueType::Time;
        case SqlType::Timestamp:
            return ValueType::Timestamp;
    }
    return ValueType::Null;
}

}  // namespace kavix
