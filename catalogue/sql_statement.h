#pragma once
// A catalogue statement instance of one session: its entry, the parameter values it holds, and
// its open cursor. Used by one session thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_entry.h"
#include "catalogue/field_binding.h"
#include "catalogue/held_rows.h"
#include "catalogue/param.h"
#include "database/database.h"
#include "database/row_buffer.h"

namespace kavix::catalogue {

class SqlConnection;

class SqlStatement {
  public:
    // `connection` must outlive the statement (or close, which detaches nothing but resets it);
    // `held` (shared by the statements of one session) must outlive it.
    SqlStatement(const CatalogueEntry& entry, SqlConnection& connection, HeldRows& held);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    const CatalogueEntry& entry() const { return entry_; }
    const std::string& name() const { return entry_.statement; }
    std::string_view text() const { return text_; }
    SqlConnection& connection();

    // Parameters: held until replaced, by name (methods) or as a whole list (clients).
    const std::vector<Param>& params() const { return params_; }
    void setParams(std::vector<Param> params);
    // EDatabaseError "Parameter '%s' not found" for an unknown name.
    Param& paramByName(std::string_view name);
    // Fills a parameter as a value of `type`: the type too, so that what a client's earlier read
    // left there (an integer where a string is meant, say) does not decide how it is bound.
    void setParam(std::string_view name, ParamType type, Value value) {
        Param& p = paramByName(name);
        p.type = type;
        p.value = std::move(value);
    }

    // Opens the statement, connecting its connection first when needed; nothing if open. The
    // rows are read whole, so nothing stays held in the engine until they are fetched.
    // EDatabaseError naming the setting (and the statement closed) when they would take more
    // than the session, or the server, may hold (held_rows.h).
    void open();
    // Opens as open() does, but rows come from the engine as next() asks for them: for a caller
    // that reads now, and calls park() before it leaves rows unread.
    void openToRead();
    // Reads the rows left into the statement, so that the engine holds nothing for it; fails
    // and closes as open() does over the limit.
    void park();
    void close();
    bool isOpen() const { return cursor_ != nullptr || rerun_; }
    // Runs an open statement again with its current values, so that it delivers from the start.
    // The run itself waits for the first row asked for: a method's rows read to the end are
    // ready again without running the statement for a read that may never come.
    void reopen();
    // What the session's statements hold, for a caller that holds rows of this one too.
    HeldRows& heldRows() { return held_; }
    // Increases at every open; tells a provider whether the statement is still the one it opened.
    std::uint64_t openCount() const { return openCount_; }

    // Executes once with the current values; a query is run and its rows discarded. Returns the
    // number of rows affected (0 for a query).
    long execute();

    // Field descriptions as delivered: valid while open. describe() works closed too.
    const std::vector<ColumnDesc>& fields() const { return binding_.fields; }
    std::vector<ColumnDesc> describe();
    // The next delivered row; false at the end.
    bool next(Row& row);

    // Called by the connection.
    void releaseSession();
    void connectionGone() { connection_ = nullptr; }

  private:
    db::PreparedStatement& prepared();
    void openCursor(bool counted = true);
    void bind(const std::vector<ColumnDesc>& columns);
    // The held values as `stmt` binds them; EDatabaseError when it expects another number.
    std::vector<Value> boundValues(const db::PreparedStatement& stmt) const;
    bool fetch(Row& raw);

    const CatalogueEntry& entry_;
    std::string_view text_;      // the catalogue's own text (statement_texts.h), never copied
    SqlConnection* connection_;  // not owned
    std::vector<Param> params_;
    std::unique_ptr<db::PreparedStatement> prepared_;
    std::unique_ptr<db::Cursor> cursor_;
    bool rerun_ = false;  // reopened: the cursor opens at the next fetch (counted already)
    FieldBinding binding_;
    bool movesValues_ = false;  // no cursor column feeds two fields
    bool direct_ = false;       // fields are the cursor's columns, in order: rows pass as they are
    bool bound_ = false;        // binding_ and the two above hold for prepared_
    Row raw_;
    std::uint64_t openCount_ = 0;
    // What the session's statements hold: the budget of the rows read ahead here and, through
    // the cursor, in the engine.
    HeldRows& held_;
    db::RowBuffer parked_;  // read ahead by park(), as the cursor gave them
};

}  // namespace kavix::catalogue
