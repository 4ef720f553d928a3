#include "catalogue/sql_statement.h"

#include <algorithm>
#include <utility>

#include "catalogue/sql_connection.h"
#include "catalogue/statement_texts.h"
#include "common/errors.h"

namespace kavix::catalogue {

SqlStatement::SqlStatement(const CatalogueEntry& entry, SqlConnection& connection, HeldRows& held)
    : entry_(entry), text_(statementText(entry.statement)), connection_(&connection), held_(held) {
    for (const ParamDecl& p : entry_.params) params_.push_back({p.name, p.type, p.size, Value()});
    connection_->attach(*this);
}

SqlStatement::~SqlStatement() {
    releaseSession();
    if (connection_) connection_->detach(*this);
}

SqlConnection& SqlStatement::connection() {
    if (!connection_) throw EDatabaseError("Statement " + name() + " has no connection");
    return *connection_;
}

void SqlStatement::setParams(std::vector<Param> params) {
    // A client names types but not sizes: the declared size of a matching parameter stays.
    for (std::size_t i = 0; i < params.size() && i < entry_.params.size(); ++i) {
        const ParamDecl& decl = entry_.params[i];
        if (params[i].size == 0 && params[i].name == decl.name && params[i].type == decl.type)
            params[i].size = decl.size;
    }
    params_ = std::move(params);
}

Param& SqlStatement::paramByName(std::string_view name) {
    for (Param& p : params_) {
        if (p.name == name) return p;
    }
    throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
}

db::PreparedStatement& SqlStatement::prepared() {
    db::Connection& session = connection().session();
    if (!prepared_) prepared_ = session.prepare(std::string(text_));
    return *prepared_;
}

std::vector<Value> SqlStatement::boundValues() const {
    std::vector<Value> values;
    if (!entry_.scanParameters) return values;
    values.reserve(params_.size());
    for (const Param& p : params_) values.push_back(bindValue(p));
    return values;
}

void SqlStatement::open() {
    if (isOpen()) return;
    openCursor();
    park();
}

void SqlStatement::openToRead() {
    if (!isOpen()) openCursor();
}

// The rows are read here rather than by the cursor's readRest so that they are counted as they
// come: a result too large to hold stops at the limit instead of filling memory first.
void SqlStatement::park() {
    if (!cursor_ || parkedError_) return;
    for (;;) {
        Row row;
        try {
            if (!cursor_->next(row)) return;
        } catch (...) {
            parkedError_ = std::current_exception();
            return;
        }
        const std::size_t bytes = heldBytes(row);
        try {
            held_.take(bytes);
        } catch (...) {
            close();
            throw;
        }
        parkedBytes_ += bytes;
        parked_.push_back(std::move(row));
    }
}

// The next row as the cursor gives it: read-ahead rows first.
bool SqlStatement::fetch(Row& raw) {
    if (rerun_) {
        rerun_ = false;
        openCursor(false);
    }
    if (parkedNext_ == parked_.size()) {
        if (parkedError_) std::rethrow_exception(std::exchange(parkedError_, nullptr));
        return cursor_->next(raw);
    }
    Row& front = parked_[parkedNext_++];
    const std::size_t bytes = heldBytes(front);
    raw = std::move(front);
    if (parkedNext_ == parked_.size()) {
        parked_ = {};  // its capacity too
        parkedNext_ = 0;
    }
    held_.give(bytes);
    parkedBytes_ -= std::min(bytes, parkedBytes_);
    return true;
}

void SqlStatement::dropParked() {
    parked_ = {};
    parkedNext_ = 0;
    held_.give(parkedBytes_);
    parkedBytes_ = 0;
    parkedError_ = nullptr;
}

void SqlStatement::openCursor(bool counted) {
    db::PreparedStatement& stmt = prepared();
    std::vector<Value> values = boundValues();
    if (values.size() != stmt.parameterNames().size()) {
        throw EDatabaseError("Statement " + name() + " expects " +
                             std::to_string(stmt.parameterNames().size()) + " parameter values, " +
                             std::to_string(values.size()) + " given");
    }
    auto cursor = stmt.open(values);
    if (!bound_) bind(cursor->columns());  // the same columns at every run of one preparation
    cursor_ = std::move(cursor);
    if (counted) ++openCount_;
}

void SqlStatement::bind(const std::vector<ColumnDesc>& columns) {
    binding_ = bindFields(entry_.fields, columns);
    std::vector<bool> taken(columns.size());
    movesValues_ = true;
    direct_ = binding_.columns.size() == taken.size();
    for (std::size_t i = 0; i < binding_.columns.size(); ++i) {
        const std::size_t c = binding_.columns[i];
        if (c >= taken.size() || taken[c]) movesValues_ = false;
        if (c < taken.size()) taken[c] = true;
        if (c != i) direct_ = false;
    }
    bound_ = true;
}

void SqlStatement::close() {
    cursor_.reset();
    rerun_ = false;
    dropParked();
}

void SqlStatement::reopen() {
    close();
    rerun_ = true;
    ++openCount_;
}

long SqlStatement::execute() {
    if (entry_.kind == StatementKind::Query) {
        close();
        open();
        close();
        return 0;
    }
    db::PreparedStatement& stmt = prepared();
    std::vector<Value> values = boundValues();
    if (values.size() != stmt.parameterNames().size()) {
        throw EDatabaseError("Statement " + name() + " expects " +
                             std::to_string(stmt.parameterNames().size()) + " parameter values, " +
                             std::to_string(values.size()) + " given");
    }
    return stmt.execute(values);
}

std::vector<ColumnDesc> SqlStatement::describe() {
    if (isOpen()) return binding_.fields;
    return bindFields(entry_.fields, prepared().columns()).fields;
}

bool SqlStatement::next(Row& row) {
    if (!isOpen()) throw EDatabaseError("Statement " + name() + " is not open");
    if (direct_) return fetch(row);
    if (!fetch(raw_)) return false;
    row.resize(binding_.columns.size());
    // The cursor fills raw_ anew for every row, so each column may be moved out once.
    for (std::size_t i = 0; i < binding_.columns.size(); ++i) {
        Value& v = raw_[binding_.columns[i]];
        if (movesValues_) {
            row[i] = std::move(v);
        } else {
            row[i] = v;
        }
    }
    return true;
}

void SqlStatement::releaseSession() {
    cursor_.reset();
    rerun_ = false;
    dropParked();
    prepared_.reset();
    bound_ = false;
}

}  // namespace kavix::catalogue
