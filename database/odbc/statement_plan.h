#pragma once
// What the engine needs to know of a statement before it prepares it: the DB2 front end's
// translation (text for the server, markers, result columns, special registers) and whether the
// server is to describe the result instead.
#include <optional>
#include <string>
#include <string_view>

#include "common/column.h"
#include "database/db2sql/translate.h"
#include "database/odbc/odbc_engine.h"

namespace kavix::db::odbc {

// How a value is bound to a marker that has a DB2 type.
struct MarkerType {
    SqlType type = SqlType::Varchar;
    int size = 0;   // length of strings, precision of decimals
    int scale = 0;  // decimals
};

// The marker's type; none for an untyped marker, bound as the value's own kind.
std::optional<MarkerType> markerType(const db2sql::ParamSlot& slot);

struct StatementPlan {
    // Markers are plain ? in the order of `statement.params`, then one per special register in
    // use (PostgreSQL; their numbers are in the translation, 0 when none).
    db2sql::Translation statement;
    // The result's columns and whether it is a query are asked of the server at prepare (DB2,
    // native statements) rather than taken from the translation.
    bool describe = true;
};

// A DB2 statement made ready for `server` (DB2: unchanged; PostgreSQL: rendered). Throws
// EDatabaseError for a statement outside the dialect, or for another server.
StatementPlan planDb2Statement(std::string_view db2Sql, ServerKind server,
                               const std::string& serverName);

// A statement in the server's own SQL, taken as it is; the server counts its ? markers and
// describes its result at prepare.
StatementPlan planNativeStatement(std::string sql);

}  // namespace kavix::db::odbc
