#include "catalogue/provider.h"

#include <algorithm>
#include <string>
#include <utility>

#include "catalogue/sql_statement.h"
#include "common/errors.h"

namespace kavix::catalogue {
namespace {

constexpr std::size_t kReservedRows = 4096;  // a packet size is a client's number: reserve less

// The rows of the answer being built count with what the session holds, from the first row to
// the end of the read, whichever way it ends (the caller then sends them).
class AnswerRows {
  public:
    AnswerRows(HeldRows& held, const ReadRequest& request, const std::vector<ColumnDesc>& fields)
        : held_(held), request_(request) {
        if (request_.answerHeadBytes && request_.answerBytes)
            wire_ = request_.answerHeadBytes(fields);
    }
    ~AnswerRows() { held_.giveAnswer(bytes_); }
    AnswerRows(const AnswerRows&) = delete;
    AnswerRows& operator=(const AnswerRows&) = delete;

    // Before the row joins the answer: throws when it cannot.
    void count(const Row& row) {
        if (request_.answerBytes && request_.maxAnswerBytes > 0) {
            wire_ += request_.answerBytes(row);
            if (wire_ > request_.maxAnswerBytes) {
                throw Exception("The rows do not fit in one answer of at most " +
                                std::to_string(request_.maxAnswerBytes) + " bytes (setting \"" +
                                request_.answerSetting + "\"): read them in packets (a row count)");
            }
        }
        const std::size_t bytes = heldBytes(row);
        held_.takeAnswer(bytes);
        bytes_ += bytes;
    }

  private:
    HeldRows& held_;
    const ReadRequest& request_;
    std::size_t bytes_ = 0;
    std::size_t wire_ = 0;
};

}  // namespace

void refuseCommandText(const std::optional<std::string>& commandText) {
    if (commandText) throw EDatabaseError("CommandText changes are not allowed");
}

Provider::Provider(const CatalogueEntry& entry, SqlStatement& statement)
    : entry_(entry), statement_(statement) {}

void Provider::takeParams(const std::optional<std::vector<Param>>& params) {
    if (params && !sameParams(*params, statement_.params())) {
        statement_.setParams(*params);
        statement_.close();
    }
}

StatementAt Provider::at() const {
    return {statement_.openCount(), statement_.isOpen()};
}

void Provider::apply(ReadResume::Step step) {
    switch (step) {
        case ReadResume::Step::Keep:
            break;
        case ReadResume::Step::Close:
            statement_.close();
            break;
        case ReadResume::Step::Reopen:
            statement_.reopen();  // it runs when the next read asks for its first row
            break;
    }
}

ReadResult Provider::read(const ReadRequest& request) {
    refuseCommandText(request.commandText);
    apply(resume_.atStart(request.restart, at()));
    try {
        takeParams(request.params);
        if (!statement_.isOpen()) {
            statement_.openToRead();
            resume_.opened(at());
        }
        ReadResult result;
        result.fields = statement_.fields();
        const bool all = request.maxRows < 0;
        const std::size_t limit = all ? 0 : static_cast<std::size_t>(request.maxRows);
        std::vector<Row>& rows = result.rows;
        if (!all) rows.reserve(std::min<std::size_t>(limit, kReservedRows));
        AnswerRows answer(statement_.heldRows(), request, result.fields);
        // Each row is filled in its place in the packet, and counted before the next is read.
        while (all || rows.size() < limit) {
            if (!statement_.next(rows.emplace_back())) {
                rows.pop_back();
                break;
            }
            answer.count(rows.back());
        }
        if (all || rows.size() < limit) {
            result.atEnd = true;
            apply(resume_.atEnd(at()));
        } else {
            statement_.park();  // the next packet comes with a later request, if ever
            resume_.leftPartWay(at());
        }
        return result;
    } catch (...) {
        try {
            apply(resume_.atEnd(at()));
        } catch (...) {
            statement_.close();
        }
        throw;
    }
}

long Provider::execute(const ExecuteRequest& request) {
    refuseCommandText(request.commandText);
    takeParams(request.params);
    return statement_.execute();
}

std::vector<Param> Provider::parameters(const std::optional<std::string>& commandText) {
    refuseCommandText(commandText);
    return statement_.params();
}

}  // namespace kavix::catalogue
