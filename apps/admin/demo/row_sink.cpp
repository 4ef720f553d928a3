/*
 * Turns each generated row into an INSERT with named markers, preparing the statement at the first
 * row of a table and reusing it afterwards.
 */
#include "apps/admin/demo/row_sink.h"

namespace kavix::admin {

void ConnectionSink::insert(const db::TableDef& table, const Row& values) {
    // The key is the address of the definition, so a table must keep its address while the sink is
    // in use.
    auto& stmt = statements_[&table];
    if (!stmt) {
        std::string cols, markers;
        for (const auto& c : table.columns) {
            if (!cols.empty()) {
                cols += ", ";
                markers += ", ";
            }
            cols += c.name;
            markers += ":" + c.name;
        }
        stmt = connection_.prepare("INSERT INTO " + table.schema + "." + table.name + " (" + cols +
                                   ") VALUES (" + markers + ")");
    }
    stmt->execute(values);
}

}  // namespace kavix::admin
