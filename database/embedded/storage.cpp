/*
 * Turns the engine's DB2 table definitions into SQLite tables and carries values between DB2 types
 * and SQLite's few storage classes. createSchemaTables builds the tables first and then their
 * indexes, with column types chosen by affinity. At run time bindValue converts a parameter to the
 * form its column stores, and readValue turns a result column back into a value of the declared
 * DB2 type. The two must agree on that form: decimals, dates, times and timestamps travel as text,
 * integers and doubles as SQLite numbers. Failed conversions surface as DB2 errors with an SQL
 * code and an SQLSTATE.
 */
#include "database/embedded/storage.h"

#include <climits>
#include <cmath>
#include <string_view>

#include "common/number_text.h"
#include "database/embedded/db2_values.h"
#include "database/embedded/front_end.h"
#include "database/embedded/sqlite_connection.h"

namespace kavix::db::embedded {
namespace {

// Quoting lets a name that is also an SQL keyword stand as an identifier. The name is wrapped as
// it is, so it must not contain a double quote itself.
std::string quote(const std::string& name) {
    return "\"" + name + "\"";
}

// DECIMAL and the date and time types fall to the default, TEXT, which keeps a decimal's digits
// exact where REAL would round them. RTRIM makes trailing blanks irrelevant in comparisons, so a
// CHAR(5) stored as "AB   " equals "AB".
const char* affinity(SqlType t) {
    switch (t) {
        case SqlType::Smallint:
        case SqlType::Integer:
        case SqlType::Bigint:
            return "INTEGER";
        case SqlType::Double:
            return "REAL";
        case SqlType::Blob:
            return "BLOB";
        case SqlType::Char:
        case SqlType::Varchar:
        case SqlType::Clob:
            return "TEXT COLLATE RTRIM";
        default:
            return "TEXT";
    }
}

// Names the parameter and the two types but not the value itself. Being noreturn, it can end a
// switch case without a break.
[[noreturn]] void badParameter(const std::string& name, const Value& v, const DbType& t) {
    throw db2Error("SQL0301N",
                   "The value of parameter \"" + name + "\" (" + valueTypeName(v.type()) +
                       ") cannot be used as " + typeText(t) + ".",
                   "07006");
}

// Common path for integer and decimal targets. A double goes through its decimal text, not its
// binary expansion. Dates, times, timestamps, blobs and nulls have no numeric reading and throw
// EConvertError, which bindValue turns into SQL0301N.
Decimal decimalOfValue(const Value& v) {
    switch (v.type()) {
        case ValueType::Boolean:
            return decimalFromInt(v.get<bool>() ? 1 : 0);
        case ValueType::Int32:
            return decimalFromInt(v.get<std::int32_t>());
        case ValueType::Int64:
            return decimalFromInt(v.get<std::int64_t>());
        case ValueType::Decimal:
            return v.get<Decimal>();
        case ValueType::Double:
            return decimalFromText(doubleText(v.get<double>()));
        case ValueType::String:
            return decimalFromText(v.get<std::string>());
        default:
            throw EConvertError("not a number");
    }
}

// Takes the connection from the statement, so the bind helpers need no handle of their own.
void checkBound(sqlite3_stmt* stmt, int rc) {
    if (rc != SQLITE_OK) throwSqliteError(sqlite3_db_handle(stmt), rc);
}

// SQLite binds NULL for a null data pointer, and an empty vector's may be null: zero bytes are
// bound as a value of zero length, never left to the pointer.
void bindText(sqlite3_stmt* stmt, int index, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns. bindValue passes
    // temporaries and local strings that are gone by the time the statement runs, so a static
    // binding would leave a dangling pointer. Only the empty literal may be bound as static.
    checkBound(stmt, s.empty() ? sqlite3_bind_text(stmt, index, "", 0, SQLITE_STATIC)
                               : sqlite3_bind_text64(stmt, index, s.data(), s.size(),
                                                     SQLITE_TRANSIENT, SQLITE_UTF8));
}

// Copies the bytes for the same reason as bindText. The size is passed apart from the pointer, so
// zero bytes inside the data are kept.
void bindBytes(sqlite3_stmt* stmt, int index, const void* data, std::size_t size) {
    checkBound(stmt, size == 0 ? sqlite3_bind_zeroblob(stmt, index, 0)
                               : sqlite3_bind_blob64(stmt, index, data, size, SQLITE_TRANSIENT));
}

// The text is fetched before its length: sqlite3_column_text may convert the value, and
// sqlite3_column_bytes then counts the converted UTF-8 bytes. Using that length keeps embedded
// zero characters. NULL comes back as an empty string, so callers that care must test for it
// first.
std::string columnText(sqlite3_stmt* stmt, int column) {
    const unsigned char* t = sqlite3_column_text(stmt, column);
    return t ? std::string(reinterpret_cast<const char*>(t),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string();
}

// The form this engine stores, "yyyy-mm-dd hh:mm:ss.ffffff", read straight from SQLite's text:
// a large read spends much of its time here. Anything else (24:00:00, older forms) goes the
// general way.
bool storedTimestamp(sqlite3_stmt* stmt, int column, Timestamp& out) {
    // In this pattern "d" means any digit and every other character must match exactly, 26
    // characters in all.
    static constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd.dddddd";
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    // The length test comes first, so the loop and the fixed offsets below stay within the text.
    if (!t || sqlite3_column_bytes(stmt, column) != static_cast<int>(kShape.size())) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = t[i] >= '0' && t[i] <= '9';
        if (kShape[i] == 'd' ? !digit : t[i] != kShape[i]) return false;
    }
    // Needs no checks of its own because the loop above has proved these positions to be digits.
    // For "2024-02-29 ...", number(5, 2) gives 2.
    const auto number = [t](int from, int length) {
        int n = 0;
        for (int i = from; i < from + length; ++i) n = n * 10 + (t[i] - '0');
        return n;
    };
    const Date d{number(0, 4), number(5, 2), number(8, 2)};
    // The Gregorian rule: 2000 and 2024 are leap years, 1900 and 2023 are not.
    const bool leap = d.year % 4 == 0 && (d.year % 100 != 0 || d.year % 400 == 0);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month range is tested before kDays is indexed with it; reordering these tests would read
    // outside the array. "2023-02-29" fails here, since 29 is more than 28 + 0, while "2024-02-29"
    // passes with 28 + 1.
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > kDays[d.month - 1] + (d.month == 2 && leap ? 1 : 0))
        return false;
    const Time c{number(11, 2), number(14, 2), number(17, 2)};
    if (c.hour > 23 || c.minute > 59 || c.second > 59) return false;
    // `out` is written only on success, so a caller can go on to the general parser with it
    // untouched. The six fraction digits are read as a whole number: ".000250" gives 250.
    out = Timestamp{d, c, number(20, 6)};
    return true;
}

// The reading counterpart of badParameter: here the text came out of the database, so the message
// quotes it.
[[noreturn]] void badStored(const std::string& text, const DbType& t) {
    throw db2Error("SQL0180N",
                   "The stored value \"" + text + "\" is not a valid " + typeText(t) + ".",
                   "22007");
}

}  // namespace

// Builds, for example, CREATE TABLE "S"."T" ("A" INTEGER NOT NULL, "B" TEXT COLLATE RTRIM, PRIMARY
// KEY ("A")). Lengths, precision and scale are not part of the statement, so SQLite does not
// enforce them; bindValue applies them to assigned parameters.
std::string createTableSql(const TableDef& table) {
    std::string sql = "CREATE TABLE " + quote(table.schema) + "." + quote(table.name) + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const ColumnDef& c = table.columns[i];
        sql += i ? ", " : "";
        sql += quote(c.name) + " " + affinity(c.type);
        if (c.notNull) sql += " NOT NULL";
    }
    // The key is a table constraint so that it can span several columns. A key of one INTEGER
    // column becomes SQLite's rowid alias. Other SQLite primary keys accept nulls, so their
    // columns need notNull to refuse them.
    if (!table.primaryKey.empty()) {
        sql += ", PRIMARY KEY (";
        for (std::size_t i = 0; i < table.primaryKey.size(); ++i) {
            sql += i ? ", " : "";
            sql += quote(table.primaryKey[i]);
        }
        sql += ")";
    }
    return sql + ")";
}

// Creates what the definitions list for this schema and skips the rest; a schema they do not
// mention gets nothing. There is no IF NOT EXISTS, so a table or index that already exists raises
// SQL0601N. No transaction is opened here: without one from the caller, each statement commits on
// its own.
void createSchemaTables(sqlite3* db, const std::string& schema) {
    const auto run = [db](const std::string& sql, const std::string& what) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied before sqlite3_free, because SQLite allocated it and the
            // exception outlives it.
            std::string msg = err ? err : "unknown error";
            sqlite3_free(err);
            throw db2Error("SQL0601N", what + " could not be created: " + msg, "42710");
        }
    };
    for (const auto& t : kavixSchema()) {
        if (t.schema == schema) run(createTableSql(t), "Table " + t.schema + "." + t.name);
    }
    for (const auto& ix : kavixIndexes()) {
        if (ix.schema != schema) continue;
        // SQLite takes the schema on the index name only. The table after ON must stand
        // unqualified and is looked up in that same schema.
        std::string sql = "CREATE INDEX " + quote(ix.schema) + "." + quote(ix.name) + " ON " +
                          quote(ix.table) + " (";
        for (std::size_t i = 0; i < ix.columns.size(); ++i)
            sql += (i ? ", " : "") + quote(ix.columns[i]);
        run(sql + ")", "Index " + ix.schema + "." + ix.name);
    }
}

// `type` is the DB2 type the marker stands for, and `assignment` tells storing from comparing.
// When storing, the value is fitted to the column's length, precision and scale. When comparing,
// text and decimals keep their full value, so an overlong string simply matches nothing instead of
// raising an error.
void bindValue(sqlite3_stmt* stmt, int index, const Value& v, const DbType& type, bool assignment,
               const std::string& markerName) {
    if (v.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    try {
        // With no declared type the value's own type decides. Decimals, dates and times still go
        // in as the text the columns hold, so they can be compared with them.
        if (type.untyped) {
            switch (v.type()) {
                case ValueType::Boolean:
                    sqlite3_bind_int(stmt, index, v.get<bool>() ? 1 : 0);
                    return;
                case ValueType::Int32:
                    sqlite3_bind_int64(stmt, index, v.get<std::int32_t>());
                    return;
                case ValueType::Int64:
                    sqlite3_bind_int64(stmt, index, v.get<std::int64_t>());
                    return;
                case ValueType::Double:
                    sqlite3_bind_double(stmt, index, v.get<double>());
                    return;
                case ValueType::Decimal:
                    bindText(stmt, index, decimalText(v.get<Decimal>()));
                    return;
                case ValueType::String:
                    bindText(stmt, index, v.get<std::string>());
                    return;
                case ValueType::Date:
                    bindText(stmt, index, dateText(v.get<Date>()));
                    return;
                case ValueType::Time:
                    bindText(stmt, index, timeText(v.get<Time>()));
                    return;
                case ValueType::Timestamp:
                    bindText(stmt, index, timestampText(v.get<Timestamp>()));
                    return;
                case ValueType::Blob: {
                    const Blob& b = v.get<Blob>();
                    bindBytes(stmt, index, b.data(), b.size());
                    return;
                }
                case ValueType::Null:
                    break;
            }
            sqlite3_bind_null(stmt, index);
            return;
        }
        switch (type.type) {
            case SqlType::Smallint:
            case SqlType::Integer:
            case SqlType::Bigint: {
                if (v.type() == ValueType::Date || v.type() == ValueType::Time ||
                    v.type() == ValueType::Timestamp || v.type() == ValueType::Blob)
                    badParameter(markerName, v, type);
                // The fraction is dropped before the range test: 32767.9 fits a SMALLINT as 32767,
                // while 32768 raises SQL0413N.
                Decimal d = decimalTruncated(decimalOfValue(v), 0);
                // The limits and the value are compared as 128-bit numbers, so one beyond BIGINT
                // is caught before the cast to 64 bits could wrap it.
                Int128 lo = type.type == SqlType::Smallint  ? -32768
                            : type.type == SqlType::Integer ? INT32_MIN
                                                            : INT64_MIN;
                Int128 hi = type.type == SqlType::Smallint  ? 32767
                            : type.type == SqlType::Integer ? INT32_MAX
                                                            : INT64_MAX;
                if (d.unscaled < lo || d.unscaled > hi)
                    throw db2Error(
                        "SQL0413N",
                        "Overflow occurred during numeric data type conversion of parameter \"" +
                            markerName + "\".",
                        "22003");
                sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(d.unscaled));
                return;
            }
            case SqlType::Decimal: {
                if (v.type() == ValueType::Date || v.type() == ValueType::Time ||
                    v.type() == ValueType::Timestamp || v.type() == ValueType::Blob)
                    badParameter(markerName, v, type);
                Decimal d = decimalOfValue(v);
                // A comparison keeps all digits: 1.239 against a DECIMAL(5,2) column is bound as
                // 1.239 and not fitted to two places.
                if (assignment) d = decimalAssign(d, type.size, type.scale);
                bindText(stmt, index, decimalText(d));
                return;
            }
            case SqlType::Double:
                sqlite3_bind_double(stmt, index, v.toDouble());
                return;
            case SqlType::Char:
            case SqlType::Varchar:
            case SqlType::Clob: {
                if (v.type() == ValueType::Blob) badParameter(markerName, v, type);
                std::string s;
                switch (v.type()) {
                    case ValueType::Date:
                        s = dateText(v.get<Date>());
                        break;
                    case ValueType::Time:
                        s = timeText(v.get<Time>());
                        break;
                    case ValueType::Timestamp:
                        s = timestampText(v.get<Timestamp>());
                        break;
                    case ValueType::Decimal:
                        s = decimalText(v.get<Decimal>());
                        break;
                    default:
                        s = v.toText();
                        break;
                }
                if (assignment) {
                    // The length is counted in bytes of the string, not characters, so a two-byte
                    // UTF-8 letter uses two of the column's places.
                    std::size_t n = static_cast<std::size_t>(type.size);
                    if (type.type != SqlType::Clob && s.size() > n) {
                        // Only blanks may be cut off. For VARCHAR(3), "ABC  " is stored as "ABC",
                        // but "ABCD" has a non-blank at position 3 and raises SQL0302N.
                        if (s.find_first_not_of(' ', n) != std::string::npos)
                            throw db2Error("SQL0302N",
                                           "The value of parameter \"" + markerName +
                                               "\" is too long for " + typeText(type) + ".",
                                           "22001");
                        s.resize(n);
                    }
                    // CHAR values are stored at full width, so "AB" in a CHAR(5) gains three
                    // blanks and reads back at its declared length.
                    if (type.type == SqlType::Char && s.size() < n) s.append(n - s.size(), ' ');
                }
                bindText(stmt, index, s);
                return;
            }
            case SqlType::Date:
            case SqlType::Time:
            case SqlType::Timestamp: {
                // Every accepted source ends up in `ts` or, when it is a bare time, in `tm` with
                // `isTime` set. The target type then picks the part it needs.
                Timestamp ts;
                bool isTime = false;
                Time tm;
                switch (v.type()) {
                    case ValueType::Date:
                        ts.date = v.get<Date>();
                        break;
                    case ValueType::Timestamp:
                        ts = v.get<Timestamp>();
                        break;
                    case ValueType::Time:
                        tm = v.get<Time>();
                        isTime = true;
                        break;
                    case ValueType::String: {
                        const std::string& s = v.get<std::string>();
                        if (type.type == SqlType::Time) {
                            if (!parseTime(s, tm)) badParameter(markerName, v, type);
                            isTime = true;
                        } else if (!parseTimestamp(s, ts)) {
                            // DATE targets are parsed here too: the string is read as a timestamp
                            // and only its date is bound below.
                            badParameter(markerName, v, type);
                        }
                        break;
                    }
                    default:
                        badParameter(markerName, v, type);
                }
                if (type.type == SqlType::Time) {
                    bindText(stmt, index, timeText(isTime ? tm : ts.time));
                } else if (isTime) {
                    // A bare time has no date to offer, so DATE and TIMESTAMP refuse it.
                    badParameter(markerName, v, type);
                } else if (type.type == SqlType::Date) {
                    bindText(stmt, index, dateText(ts.date));
                } else {
                    bindText(stmt, index, timestampText(ts));
                }
                return;
            }
            case SqlType::Blob: {
                if (v.type() == ValueType::Blob) {
                    const Blob& b = v.get<Blob>();
                    bindBytes(stmt, index, b.data(), b.size());
                } else if (v.type() == ValueType::String) {
                    const std::string& s = v.get<std::string>();
                    // A string becomes a blob byte for byte, with no decoding.
                    bindBytes(stmt, index, s.data(), s.size());
                } else {
                    badParameter(markerName, v, type);
                }
                return;
            }
        }
    } catch (const EConvertError&) {
        // Conversion failures deep in the helpers carry no parameter name; catching them here adds
        // it and gives the caller an SQL0301N.
        badParameter(markerName, v, type);
    }
}

// Reads by the declared type, not by what SQLite happens to hold, since an expression can yield
// another storage class than a column would. A NULL gives an empty Value for any type.
Value readValue(sqlite3_stmt* stmt, int column, const DbType& type) {
    // The storage class is read before any value: SQLite leaves it undefined once a column read
    // has converted the value.
    int st = sqlite3_column_type(stmt, column);
    if (st == SQLITE_NULL) return Value();
    if (type.untyped) {
        switch (st) {
            case SQLITE_INTEGER:
                return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt, column)));
            case SQLITE_FLOAT:
                return Value(sqlite3_column_double(stmt, column));
            case SQLITE_BLOB: {
                const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
                // For a zero-length blob SQLite returns a null pointer and a size of 0, which
                // makes an empty range and so an empty Blob, distinct from NULL.
                return Value(Blob(p, p + sqlite3_column_bytes(stmt, column)));
            }
            default:
                return Value(columnText(stmt, column));
        }
    }
    switch (type.type) {
        case SqlType::Smallint:
        case SqlType::Integer:
        case SqlType::Bigint: {
            sqlite3_int64 v;
            if (st == SQLITE_INTEGER) {
                v = sqlite3_column_int64(stmt, column);
            } else {
                // A whole-number result may arrive as text or floating point. It is read as a
                // decimal and loses its fraction: "12.50" gives 12.
                Decimal d = decimalTruncated(decimalFromText(columnText(stmt, column)), 0);
                v = static_cast<sqlite3_int64>(d.unscaled);
            }
            if (type.type == SqlType::Bigint) return Value(static_cast<std::int64_t>(v));
            // SMALLINT and INTEGER share the 32-bit value type, so a larger result, such as a sum
            // of 3000000000, raises SQL0802N instead of wrapping.
            if (v > INT32_MAX || v < INT32_MIN)
                throw db2Error("SQL0802N",
                               "Arithmetic overflow or other arithmetic exception occurred.",
                               "22003");
            return Value(static_cast<std::int32_t>(v));
        }
        case SqlType::Decimal: {
            Decimal d;
            if (st == SQLITE_INTEGER)
                d = decimalFromInt(sqlite3_column_int64(stmt, column));
            else
                d = decimalFromText(columnText(stmt, column));
            // Extra places are cut to the declared scale, so "3.14159" read as DECIMAL(9,2) gives
            // 3.14. The declared precision then replaces the one derived from the digits.
            d = decimalTruncated(d, type.scale);
            d.precision = type.size;
            return Value(d);
        }
        case SqlType::Double:
            return Value(sqlite3_column_double(stmt, column));
        case SqlType::Char:
        case SqlType::Varchar:
        case SqlType::Clob:
            return Value(columnText(stmt, column));
        case SqlType::Date: {
            std::string s = columnText(stmt, column);
            Date d;
            if (!parseDate(s, d)) badStored(s, type);
            return Value(d);
        }
        case SqlType::Time: {
            std::string s = columnText(stmt, column);
            Time t;
            if (!parseTime(s, t)) badStored(s, type);
            return Value(t);
        }
        case SqlType::Timestamp: {
            Timestamp t;
            // The quick reader goes first; when it declines, the same column is parsed in full,
            // and only a failure there is an error.
            if (storedTimestamp(stmt, column, t)) return Value(t);
            std::string s = columnText(stmt, column);
            if (!parseTimestamp(s, t)) badStored(s, type);
            return Value(t);
        }
        case SqlType::Blob: {
            const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
            int n = sqlite3_column_bytes(stmt, column);
            return Value(Blob(p, p + n));
        }
    }
    return Value();
}

}  // namespace kavix::db::embedded
