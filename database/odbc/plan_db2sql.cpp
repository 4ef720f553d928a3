#include "common/errors.h"
#include "database/odbc/statement_plan.h"

namespace kavix::db::odbc {
namespace {

// The front end words its errors for the embedded engine; here they belong to the ODBC engine,
// so that nobody looks for a fault in an embedded database that the site does not have.
EDatabaseError relabelled(const EDatabaseError& e) {
    static constexpr std::string_view kEmbedded = "[Kavix][Embedded] ";
    static constexpr std::string_view kEmbeddedEngine = "The embedded engine";
    std::string message = e.what();
    if (message.rfind(kEmbedded, 0) == 0) message.replace(0, kEmbedded.size(), "[Kavix][ODBC] ");
    if (auto at = message.find(kEmbeddedEngine); at != std::string::npos)
        message.replace(at, kEmbeddedEngine.size(), "The ODBC engine");
    return EDatabaseError(message, e.sqlState());
}

}  // namespace

std::optional<MarkerType> markerType(const db2sql::ParamSlot& slot) {
    if (slot.type.untyped) return std::nullopt;
    return MarkerType{slot.type.type, slot.type.size, slot.type.scale};
}

StatementPlan planDb2Statement(std::string_view db2Sql, ServerKind server,
                               const std::string& serverName) {
    if (server == ServerKind::Other)
        throw EDatabaseError("The database server \"" + serverName +
                                 "\" is not supported: the ODBC engine serves DB2 and PostgreSQL.",
                             "08004");
    const bool db2 = server == ServerKind::Db2;
    StatementPlan plan;
    try {
        plan.statement =
            db2sql::translateSql(db2Sql, db2 ? db2sql::Target::Db2 : db2sql::Target::PostgreSql);
    } catch (const EDatabaseError& e) {
        throw relabelled(e);
    }
    // DB2 runs the statement as written and describes its own result; PostgreSQL runs the
    // rendering, whose columns carry the DB2 types that the front end inferred.
    plan.describe = db2;
    return plan;
}

StatementPlan planNativeStatement(std::string sql) {
    StatementPlan plan;
    plan.statement.sql = std::move(sql);
    plan.describe = true;
    return plan;
}

}  // namespace kavix::db::odbc
