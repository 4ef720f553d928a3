/*
 * Finds a statement's text by exact, case-sensitive name, scanning the table from the front and
 * throwing when none matches.
 */
#include "catalogue/statement_texts.h"

#include <string>

#include "common/errors.h"

namespace kavix::catalogue {

std::string_view statementText(std::string_view name) {
    for (const auto& t : statementTexts()) {
        if (t.name == name) return t.text;
    }
    throw EDatabaseError("Statement '" + std::string(name) + "' is not in the catalogue");
}

}  // namespace kavix::catalogue
