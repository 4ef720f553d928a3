#pragma once
// A provider publishes one catalogue statement to the session's client under a fixed name, and
// keeps where its latest read stands. Used by one session thread at a time.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/change_set.h"
#include "catalogue/param.h"
#include "catalogue/read_resume.h"
#include "common/column.h"

namespace kavix::catalogue {

class SqlStatement;

struct ReadRequest {
    std::optional<std::vector<Param>> params;  // none: the values the statement holds
    int maxRows = -1;                          // -1: all rows
    std::optional<std::string> commandText;    // always refused
    // Start at the first row even where the previous read stopped part-way; otherwise a read
    // continues after the last row that the previous one delivered.
    bool restart = false;
    // The largest answer the caller can send, in the bytes that `answerHeadBytes` (the answer
    // without rows) and `answerBytes` (each row) count, at least what they will take on the way
    // (0 and null: no limit). A read whose rows pass it stops there with an error naming
    // `answerSetting`, before it reads on.
    std::size_t maxAnswerBytes = 0;
    std::size_t (*answerHeadBytes)(const std::vector<ColumnDesc>& fields) = nullptr;
    std::size_t (*answerBytes)(const Row&) = nullptr;
    const char* answerSetting = "";
};

struct ReadResult {
    std::vector<ColumnDesc> fields;  // name, type, size, required (= not nullable)
    std::vector<Row> rows;
    bool atEnd = false;  // fewer rows were left than requested
};

struct ExecuteRequest {
    std::optional<std::vector<Param>> params;
    std::optional<std::string> commandText;
};

class Provider {
  public:
    Provider(const CatalogueEntry& entry, SqlStatement& statement);

    const std::string& name() const { return entry_.provider; }
    const CatalogueEntry& entry() const { return entry_; }
    SqlStatement& statement() { return statement_; }

    ReadResult read(const ReadRequest& request);
    // Returns the number of rows the statement changed (0 for a query).
    long execute(const ExecuteRequest& request);
    std::vector<Param> parameters(const std::optional<std::string>& commandText = std::nullopt);
    ApplyResult applyUpdates(const ChangeSet& changes);

  private:
    void takeParams(const std::optional<std::vector<Param>>& params);
    StatementAt at() const;
    void apply(ReadResume::Step step);

    const CatalogueEntry& entry_;
    SqlStatement& statement_;
    ReadResume resume_;  // whether the next read continues
};

// EDatabaseError "CommandText changes are not allowed" when a request carries statement text:
// every provider operation refuses it here, before anything changes.
void refuseCommandText(const std::optional<std::string>& commandText);

}  // namespace kavix::catalogue
