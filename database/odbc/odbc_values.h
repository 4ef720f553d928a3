#pragma once
// Values across the ODBC boundary: parameter buffers with their C and SQL types, result columns
// read into Values of the kinds the embedded engine gives, and driver types mapped to DB2's.
#include <memory>
#include <optional>
#include <vector>

#include "common/column.h"
#include "common/value.h"
#include "database/odbc/odbc_api.h"
#include "database/odbc/statement_plan.h"

namespace kavix::db::odbc {

// One bound parameter. The buffer must stay where it is until the execution has finished.
struct ParamBuffer {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    std::vector<unsigned char> data;
    SQLLEN indicator = 0;
};

// `v` for a marker of DB2 type `type` (none: as the value's own kind).
ParamBuffer paramBuffer(const Value& v, const std::optional<MarkerType>& type, ServerKind server);
// Binds `p` as parameter `index` (1-based); throws EDatabaseError with the driver's text.
void bindParam(SQLHSTMT stmt, SQLUSMALLINT index, ParamBuffer& p);

// Column `index` (1-based) of the current row, read whole, as a Value of `column`'s DB2 type.
Value readColumn(SQLHSTMT stmt, SQLUSMALLINT index, const ColumnDesc& column);

// A query's rows fetched in blocks into bound buffers, one array per column: one driver call per
// block instead of one per value. For results of numbers, dates, times and bounded text; a value
// longer than its buffer is read again whole from the driver's row.
class RowBlock {
  public:
    // None when a column cannot be bound (large objects).
    static std::unique_ptr<RowBlock> make(const std::vector<ColumnDesc>& columns);
    // Binds the buffers to `stmt`; they stay bound for every later execution.
    void bind(SQLHSTMT stmt);
    // The next block's rows; 0 at the end. `fetch` runs the driver's fetch (so that the caller
    // can watch it) and throws on failure.
    template <class Fetch>
    std::size_t next(Fetch fetch) {
        fetched_ = 0;
        if (!fetch()) return 0;
        return static_cast<std::size_t>(fetched_);
    }
    // Row `r` of the current block.
    void read(SQLHSTMT stmt, std::size_t r, Row& row);

  private:
    struct Column {
        ColumnDesc desc;
        SQLSMALLINT cType = SQL_C_CHAR;
        std::size_t width = 0;  // bytes per value
        std::unique_ptr<unsigned char[]> data;
        std::unique_ptr<SQLLEN[]> indicators;
    };
    std::vector<Column> columns_;
    std::unique_ptr<SQLUSMALLINT[]> status_;
    SQLULEN fetched_ = 0;
};

// The server's description of result column `index`, as the DB2 type closest to it.
ColumnDesc describeColumn(SQLHSTMT stmt, SQLUSMALLINT index);

}  // namespace kavix::db::odbc
