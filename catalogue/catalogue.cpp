#include "catalogue/catalogue.h"

#include "common/errors.h"

namespace kavix::catalogue {

Catalogue::Catalogue(SqlConnection& service, SqlConnection& user, std::size_t heldRowsLimit)
    : held_(heldRowsLimit) {
    for (const CatalogueEntry& e : catalogueEntries()) {
        SqlConnection& c = e.connection == ConnectionRole::Service ? service : user;
        statements_.push_back(std::make_unique<SqlStatement>(e, c, held_));
        providers_.push_back(std::make_unique<Provider>(e, *statements_.back()));
    }
}

Catalogue::~Catalogue() {
    providers_.clear();
    statements_.clear();
}

SqlStatement& Catalogue::statement(std::string_view name) {
    for (auto& s : statements_) {
        if (s->name() == name) return *s;
    }
    throw EDatabaseError("Statement '" + std::string(name) + "' not found");
}

Provider* Catalogue::findProvider(std::string_view name) {
    for (auto& p : providers_) {
        if (p->name() == name) return p.get();
    }
    return nullptr;
}

Provider& Catalogue::provider(std::string_view name) {
    if (Provider* p = findProvider(name)) return *p;
    throw EDatabaseError("Provider '" + std::string(name) + "' not found");
}

std::vector<std::string> Catalogue::providerNames() const {
    std::vector<std::string> names;
    for (const auto& p : providers_) names.push_back(p->name());
    return names;
}

}  // namespace kavix::catalogue
