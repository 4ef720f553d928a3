#pragma once
// Rows a client inserted, changed or deleted among the rows it read, and the outcome of applying
// them.
#include <optional>
#include <string>
#include <vector>

#include "common/value.h"

namespace kavix::catalogue {

enum class ChangeKind { Insert, Update, Delete };

struct RowChange {
    ChangeKind kind = ChangeKind::Update;
    Row oldValues;  // update, delete: the row as delivered
    Row newValues;  // insert, update: the row as the client wants it
};

struct ChangeSet {
    // Names of the columns of oldValues/newValues, each one of the provider's delivered fields.
    // Empty: all delivered fields in delivered order.
    std::vector<std::string> fieldNames;
    std::vector<RowChange> rows;
    int maxErrors = -1;  // rows allowed to fail before everything is rolled back; -1: any
    std::optional<std::string> commandText;
};

struct RowError {
    std::size_t row = 0;  // index in ChangeSet::rows
    std::string kind;     // error kind name, e.g. "EDatabaseError"
    std::string message;
};

struct ApplyResult {
    std::vector<RowError> errors;
    bool committed = false;
};

}  // namespace kavix::catalogue
