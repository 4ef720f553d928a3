#include "catalogue/sql_statement.h"

#include <exception>
#include <utility>

#include "catalogue/sql_connection.h"
#include "catalogue/statement_texts.h"
#include "common/errors.h"

namespace kavix::catalogue {

SqlStatement::SqlStatement(const CatalogueEntry& entry, SqlConnection& connection, HeldRows& held)
    : entry_(entry),
      text_(statementText(entry.statement)),
      connection_(&connection),
      held_(held),
      parked_(&held) {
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
    if (!prepared_) {
        prepared_ = session.prepare(std::string(text_));
        prepared_->countIn(&held_);  // what the engine reads ahead for it counts as this session's
    }
    return *prepared_;
}

std::vector<Value> SqlStatement::boundValues(const db::PreparedStatement& stmt) const {
    std::vector<Value> values;
    if (entry_.scanParameters) {
        values.reserve(params_.size());
        for (const Param& p : params_) values.push_back(bindValue(p));
    }
    if (values.size() != stmt.parameterNames().size()) {
        throw EDatabaseError("Statement " + name() + " expects " +
                             std::to_string(stmt.parameterNames().size()) + " parameter values, " +
                             std::to_string(values.size()) + " given");
    }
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

// The rows are read here rather than taken with the cursor's takeRest so that a result too large
// to hold fails the call that parks it (and closes the statement) at the limit, where the engine
// would only keep the error for a later read.
void SqlStatement::park() {
    if (!cursor_ || parked_.failed()) return;
    for (;;) {
        Row row;
        try {
            if (!cursor_->next(row)) return;
        } catch (...) {
            parked_.fail(std::current_exception());
            return;
        }
        try {
            parked_.push(std::move(row));
        } catch (...) {
            close();
            throw;
        }
    }
}

// The next row as the cursor gives it: read-ahead rows first.
bool SqlStatement::fetch(Row& raw) {
    if (rerun_) {
        rerun_ = false;
        openCursor(false);
    }
    if (!parked_.empty()) return parked_.pop(raw);
    return cursor_->next(raw);
}

void SqlStatement::openCursor(bool counted) {
    db::PreparedStatement& stmt = prepared();
    const std::vector<Value> values = boundValues(stmt);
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
    parked_.clear();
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
    const std::vector<Value> values = boundValues(stmt);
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
    parked_.clear();
    prepared_.reset();
    bound_ = false;
}

}  // namespace kavix::catalogue
