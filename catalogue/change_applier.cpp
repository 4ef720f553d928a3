// Applying a client's change set: one generated statement per row, in one transaction, each row
// behind a savepoint of its own.
#include <strings.h>

#include "catalogue/provider.h"
#include "catalogue/sql_connection.h"
#include "catalogue/sql_statement.h"
#include "catalogue/update_sql.h"
#include "common/errors.h"

namespace kavix::catalogue {
namespace {

// The change rows' columns, each one of the delivered fields (a client never names a column of
// its own choosing in generated SQL).
std::vector<ColumnDesc> changeColumns(const std::vector<ColumnDesc>& delivered,
                                      const std::vector<std::string>& names) {
    if (names.empty()) return delivered;
    std::vector<ColumnDesc> out;
    for (const std::string& n : names) {
        const ColumnDesc* found = nullptr;
        for (const ColumnDesc& c : delivered) {
            if (strcasecmp(c.name.c_str(), n.c_str()) == 0) found = &c;
        }
        if (!found) throw EDatabaseError("Field '" + n + "' not found");
        out.push_back(*found);
    }
    return out;
}

void applyRow(db::Connection& session, const UpdateTarget& target, const RowChange& change) {
    GeneratedStatement g = generateChange(target, change);
    if (g.sql.empty()) return;
    auto stmt = session.prepare(g.sql);
    long n = stmt->execute(g.values);
    if (change.kind != ChangeKind::Insert && n == 0) {
        throw EDatabaseError("Record not found or changed by another user");
    }
    if (change.kind != ChangeKind::Insert && n > 1) {
        throw EDatabaseError("Record not unique: " + std::to_string(n) + " rows matched");
    }
}

}  // namespace

ApplyResult Provider::applyUpdates(const ChangeSet& changes) {
    refuseCommandText(changes.commandText);
    if (entry_.readOnly) throw EDatabaseError("Cannot apply updates to a ReadOnly provider");
    // Nothing to apply: accepted as it stands, also where the statement has no one table that
    // rows could be written back to.
    if (changes.rows.empty()) return {{}, true};

    UpdateTarget target;
    auto table = targetTable(statement_.text());
    if (!table) throw EDatabaseError("Unable to find the table to update for " + name());
    target.table = *table;
    target.columns = changeColumns(statement_.describe(), changes.fieldNames);
    db::Connection& session = statement_.connection().session();
    target.quote = entry_.quoteIdentifiers ? session.identifierQuote() : 0;

    ApplyResult result;
    const auto tooMany = [&] {
        return changes.maxErrors >= 0 &&
               result.errors.size() > static_cast<std::size_t>(changes.maxErrors);
    };
    // Each row is all or nothing: an update that matched two rows has changed both before it
    // is refused, so a failed row is undone to its savepoint.
    static constexpr const char* kRowSavepoint = "KAVIX_CHANGE_ROW";
    session.beginTransaction();
    try {
        for (std::size_t i = 0; i < changes.rows.size() && !tooMany(); ++i) {
            session.savepoint(kRowSavepoint);
            try {
                applyRow(session, target, changes.rows[i]);
            } catch (const std::exception& e) {
                result.errors.push_back({i, std::string(errorKind(e)), e.what()});
                session.rollbackToSavepoint(kRowSavepoint);
            }
            session.releaseSavepoint(kRowSavepoint);
        }
        if (tooMany()) {
            session.rollback();
        } else {
            session.commit();
            result.committed = true;
        }
    } catch (...) {
        try {
            session.rollback();
        } catch (...) {
        }
        throw;
    }
    return result;
}

}  // namespace kavix::catalogue
