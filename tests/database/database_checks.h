#pragma once
// Checks shared by the engine tests: the database error a call raises, and all rows of a query.
#include <gtest/gtest.h>

#include <vector>

#include "common/errors.h"
#include "database/database.h"

namespace kavix::db::testing {

template <class F>
EDatabaseError databaseFailure(F&& f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e;
    }
    ADD_FAILURE() << "no EDatabaseError";
    return EDatabaseError("none");
}

// A budget of `limit` bytes that counts what it holds, as a caller's of rows read ahead does.
class CountingBudget final : public RowBudget {
  public:
    explicit CountingBudget(std::size_t limit) : limit_(limit) {}
    void take(std::size_t bytes) override {
        if (bytes > limit_ - used) throw EDatabaseError("over the budget", "57011");
        used += bytes;
    }
    void give(std::size_t bytes) noexcept override { used -= bytes; }
    std::size_t used = 0;

  private:
    std::size_t limit_;
};

inline std::vector<Row> readAll(PreparedStatement& s, const std::vector<Value>& params = {}) {
    auto cursor = s.open(params);
    std::vector<Row> rows;
    Row row;
    while (cursor->next(row)) rows.push_back(row);
    return rows;
}

}  // namespace kavix::db::testing
