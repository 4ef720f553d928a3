#include "catalogue/held_rows.h"

#include <algorithm>
#include <cassert>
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

void ReadBudget::give(std::size_t bytes) {
    [[maybe_unused]] const std::size_t before = used_.fetch_sub(bytes, std::memory_order_relaxed);
    assert(bytes <= before && "the server's budget was given back more than it counted");
}

// Whatever a session's statements and answers still hold when it ends goes back to the server.
HeldRows::~HeldRows() {
    giveAnswer(answers_);
    give(held_);
}

void HeldRows::take(std::size_t bytes) {
    if (bytes > limit_ - held_) {
        throw EDatabaseError("The rows would take more than the " + std::to_string(limit_) +
                                 " bytes that a session may hold (setting \"" + kHeldRowsSetting +
                                 "\"); read fewer rows at once or narrow the parameters",
                             kResourceUnavailable);
    }
    held_ += bytes;
}

void HeldRows::give(std::size_t bytes) noexcept {
    // An imbalance here is a fault of whoever counts rows: seen in debug builds, and never a wrap.
    assert(bytes <= held_ - answers_ && "held rows given back more than they took");
    held_ -= std::min(bytes, held_);
    assert(sound());
}

void HeldRows::takeAnswer(std::size_t bytes) {
    take(bytes);
    if (server_ && !server_->take(bytes)) {
        held_ -= bytes;
        throw EDatabaseError(
            "The answers being built take the " + std::to_string(server_->limit()) +
                " bytes of rows that all sessions together may build at once "
                "(setting \"" +
                kServerHeldRowsSetting + "\"); try again later, or read fewer rows at once",
            kResourceUnavailable);
    }
    answers_ += bytes;
}

void HeldRows::giveAnswer(std::size_t bytes) noexcept {
    assert(bytes <= answers_ && "an answer's rows given back more than they took");
    bytes = std::min(bytes, answers_);
    answers_ -= bytes;
    if (server_) server_->give(bytes);
    held_ -= bytes;
    assert(sound());
}

}  // namespace kavix::catalogue
