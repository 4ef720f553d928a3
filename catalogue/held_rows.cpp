#include "catalogue/held_rows.h"

#include <string>

#include "common/errors.h"

namespace kavix::catalogue {

bool HeldRows::take(std::size_t bytes) {
    if (bytes > limit_ - held_) return false;
    held_ += bytes;
    return true;
}

std::size_t heldBytes(const Row& row) {
    std::size_t bytes = sizeof(Row) + row.size() * sizeof(Value);
    for (const Value& v : row) {
        // Texts short enough for the string's own buffer take nothing more; counted anyway.
        if (const auto* s = v.getIf<std::string>()) bytes += s->size();
        if (const auto* b = v.getIf<Blob>()) bytes += b->size();
    }
    return bytes;
}

void throwHeldRowsLimit(std::size_t limit) {
    // SQLSTATE 57011: a resource of the database server is not available.
    throw EDatabaseError(
        "The rows left to deliver would take more than the " + std::to_string(limit) +
            " bytes that a session may hold between requests (setting \"" + kHeldRowsSetting +
            "\"); read fewer rows (narrower parameters) or more at once",
        "57011");
}

}  // namespace kavix::catalogue
