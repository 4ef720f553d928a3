#include "catalogue/held_rows.h"

#include <string>

#include "common/errors.h"

namespace kavix::catalogue {
namespace {

// SQLSTATE 57011: a resource of the database server is not available.
constexpr const char* kResourceUnavailable = "57011";

}  // namespace

bool ReadBudget::take(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        if (bytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

void HeldRows::take(std::size_t bytes, bool answer) {
    if (bytes > limit_ - held_) {
        throw EDatabaseError("The rows would take more than the " + std::to_string(limit_) +
                                 " bytes that a session may hold (setting \"" + kHeldRowsSetting +
                                 "\"); read fewer rows at once or narrow the parameters",
                             kResourceUnavailable);
    }
    if (answer && server_ && !server_->take(bytes)) {
        throw EDatabaseError(
            "The answers being built take the " + std::to_string(server_->limit()) +
                " bytes of rows that all sessions together may build at once "
                "(setting \"" +
                kServerHeldRowsSetting + "\"); try again later, or read fewer rows at once",
            kResourceUnavailable);
    }
    held_ += bytes;
    if (answer) answers_ += bytes;
}

void HeldRows::give(std::size_t bytes, bool answer) {
    if (bytes > held_) bytes = held_;
    if (answer) {
        if (bytes > answers_) bytes = answers_;
        answers_ -= bytes;
        if (server_) server_->give(bytes);
    }
    held_ -= bytes;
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

}  // namespace kavix::catalogue
