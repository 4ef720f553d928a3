#pragma once
// Where generated rows go: a database connection, or a counter in tests.
#include <map>
#include <memory>

#include "common/value.h"
#include "database/database.h"
#include "database/schema.h"

namespace kavix::admin {

class RowSink {
  public:
    virtual ~RowSink() = default;
    // `values` follow the column order of `table`.
    virtual void insert(const db::TableDef& table, const Row& values) = 0;
};

// Inserts through a connection with one prepared INSERT per table. The caller owns the
// transaction around the whole load.
class ConnectionSink final : public RowSink {
  public:
    explicit ConnectionSink(db::Connection& connection) : connection_(connection) {}
    void insert(const db::TableDef& table, const Row& values) override;

  private:
    db::Connection& connection_;
    std::map<const db::TableDef*, std::unique_ptr<db::PreparedStatement>> statements_;
};

}  // namespace kavix::admin
