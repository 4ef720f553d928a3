#pragma once
// The catalogue of one session module: its own instance of every statement and provider, on the
// session's two connections, each made when first asked for (a session uses a few of them).
// Used by one session thread at a time; the connections must outlive it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/held_rows.h"
#include "catalogue/provider.h"
#include "catalogue/sql_connection.h"
#include "catalogue/sql_statement.h"

namespace kavix::catalogue {

class Catalogue {
  public:
    // `heldRowsLimit`: the bytes of rows that the statements may hold, together; `server` (may be
    // null, must outlive the catalogue): what the answers of all sessions may hold at once.
    Catalogue(SqlConnection& service, SqlConnection& user,
              std::size_t heldRowsLimit = kDefaultMaxPendingReadBytes,
              ReadBudget* server = nullptr);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // EDatabaseError when the name is not in the catalogue.
    SqlStatement& statement(std::string_view name);
    Provider& provider(std::string_view name);
    Provider* findProvider(std::string_view name);

    // In the order of the provider table.
    std::vector<std::string> providerNames() const;
    // The statements open now, in the same order. Makes none: those never asked for are closed.
    std::vector<std::string> openStatementNames() const;
    // How many statements have been made so far.
    std::size_t madeStatements() const;

    const HeldRows& heldRows() const { return held_; }

  private:
    SqlStatement& statementAt(std::size_t entry);
    Provider& providerAt(std::size_t entry);

    HeldRows held_;  // first: the statements give back what they hold as they go
    SqlConnection& service_;
    SqlConnection& user_;
    // By entry (catalogueEntries()); null until asked for.
    std::vector<std::unique_ptr<SqlStatement>> statements_;
    std::vector<std::unique_ptr<Provider>> providers_;
};

}  // namespace kavix::catalogue
