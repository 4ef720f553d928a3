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

inline std::vector<Row> readAll(PreparedStatement& s, const std::vector<Value>& params = {}) {
    auto cursor = s.open(params);
    std::vector<Row> rows;
    Row row;
    while (cursor->next(row)) rows.push_back(row);
    return rows;
}

}  // namespace kavix::db::testing
