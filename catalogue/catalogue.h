#pragma once
// The catalogue of one session module: its own instance of every statement and provider, on the
// session's two connections. Used by one session thread at a time; the connections must outlive it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/provider.h"
#include "catalogue/sql_connection.h"
#include "catalogue/sql_statement.h"

namespace kavix::catalogue {

class Catalogue {
  public:
    Catalogue(SqlConnection& service, SqlConnection& user);
    ~Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // EDatabaseError when the name is not in the catalogue.
    SqlStatement& statement(std::string_view name);
    Provider& provider(std::string_view name);
    Provider* findProvider(std::string_view name);

    // In the order of the provider table.
    std::vector<std::string> providerNames() const;

  private:
    std::vector<std::unique_ptr<SqlStatement>> statements_;
    std::vector<std::unique_ptr<Provider>> providers_;
};

}  // namespace kavix::catalogue
