/*
 * Keeps the status data in memory behind two independent locks: sessionsMutex_ for the session
 * rows, eventsMutex_ for authentication lines, errors and throttled addresses. A row lives from
 * open() to closed(); in between, the transport updates it by id and the module reports through
 * SessionRowHandle, which forwards to attachModule(), updateModule() and detachModule(). Readers
 * get copies, so they work on them without a lock. The event lists are bounded, the oldest lines
 * and errors making way for new ones.
 */
#include "service/status_board.h"

#include <algorithm>
#include <cassert>

#include "common/errors.h"
#include "common/overloaded.h"
#include "service/log_text.h"

namespace kavix::service {
namespace {

// Names come from the client: escaped like log text and cut, so the table stays small.
constexpr std::size_t kMaxNameBytes = 80;
constexpr std::size_t kMaxMessageBytes = 400;

}  // namespace

// Reduces a request to what the board may show: its kind and a short name, with none of its input
// values.
RequestSummary summarizeRequest(const protocol::RequestBody& request) {
    return std::visit(
        Overloaded{
            [](const protocol::CallMethod& r) {
                return RequestSummary{RequestKind::MethodCall,
                                      escapeLogText(r.method, kMaxNameBytes)};
            },
            [](const protocol::GetMethodParameters& r) {
                return RequestSummary{RequestKind::Other,
                                      "parameters of " + escapeLogText(r.method, kMaxNameBytes)};
            },
            [](const protocol::ReadProvider& r) {
                return RequestSummary{RequestKind::ProviderRead,
                                      escapeLogText(r.provider, kMaxNameBytes)};
            },
            [](const protocol::ExecuteProvider& r) {
                return RequestSummary{RequestKind::Execute,
                                      escapeLogText(r.provider, kMaxNameBytes)};
            },
            [](const protocol::ApplyUpdates& r) {
                return RequestSummary{RequestKind::Apply, escapeLogText(r.provider, kMaxNameBytes)};
            },
            [](const protocol::GetProviderParameters& r) {
                return RequestSummary{RequestKind::Other,
                                      "parameters of " + escapeLogText(r.provider, kMaxNameBytes)};
            },
            [](const protocol::ListProviders&) {
                return RequestSummary{RequestKind::Other, "list providers"};
            },
            [](const auto&) {
                // Chosen only when no lambda above matches the type exactly, as for Authenticate
                // and Close; a new request type lands here too until it gets its own case.
                return RequestSummary{RequestKind::Other, "other"};
            },
        },
        request);
}

std::uint64_t StatusBoard::open(std::string address, std::uint16_t port) {
    SessionRow row;
    row.address = std::move(address);
    row.port = port;
    row.connected = std::chrono::system_clock::now();
    std::lock_guard lock(sessionsMutex_);
    row.id = nextId_++;
    // Copied out first, because the row is moved into the map in the same call that needs the key.
    const std::uint64_t id = row.id;
    sessions_.emplace(id, std::move(row));
    return id;
}

void StatusBoard::signedIn(std::uint64_t id, const std::string& transportUser) {
    std::lock_guard lock(sessionsMutex_);
    // An id without a row is ignored, here and in the other transport updates.
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        it->second.transportUser = escapeLogText(transportUser, kMaxNameBytes);
    }
}

void StatusBoard::requestStarted(std::uint64_t id, const RequestSummary& request) {
    // One clock reading for both fields, so the start of the current call and the last request
    // agree exactly.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(sessionsMutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        // Holds only if requestEnded() follows each requestStarted(). The check disappears in
        // builds with NDEBUG, where the new call simply replaces the old text.
        assert(it->second.currentCall.empty() && "one request at a time per connection");
        it->second.currentCall = std::string(requestKindName(request.kind)) + " " + request.name;
        it->second.currentSince = now;
        it->second.lastRequest = now;
        ++it->second.requests;
    }
}

void StatusBoard::requestEnded(std::uint64_t id) {
    std::lock_guard lock(sessionsMutex_);
    // An empty currentCall is what marks the session as idle; currentSince keeps its old value and
    // means nothing until the next request.
    if (auto it = sessions_.find(id); it != sessions_.end()) it->second.currentCall.clear();
}

void StatusBoard::closed(std::uint64_t id) {
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(id);
}

std::vector<SessionRow> StatusBoard::sessions() const {
    std::lock_guard lock(sessionsMutex_);
    std::vector<SessionRow> out;
    out.reserve(sessions_.size());
    // The map is ordered by id and ids only grow, which gives the order of opening.
    for (const auto& [id, row] : sessions_) out.push_back(row);
    return out;
}

std::size_t StatusBoard::databaseConnectionsOpen() const {
    std::lock_guard lock(sessionsMutex_);
    std::size_t open = 0;
    for (const auto& [id, row] : sessions_) {
        // A module can hold two connections. Three sessions, one with both open, one with the
        // service connection alone and one without a module, count 2 + 1 + 0 = 3.
        if (row.module)
            open += (row.module->serviceConnected ? 1 : 0) + (row.module->userConnected ? 1 : 0);
    }
    return open;
}

void StatusBoard::attachModule(std::uint64_t id, ModuleReport report) {
    std::lock_guard lock(sessionsMutex_);
    const auto it = sessions_.find(id);
    assert(it != sessions_.end() && "a module's row outlives the module");
    // Without asserts, a report for a missing row is dropped.
    if (it == sessions_.end()) return;
    assert(!it->second.module && "one module at a time writes a row");
    it->second.module = std::move(report);
}

void StatusBoard::updateModule(std::uint64_t id, ModuleReport report) {
    std::lock_guard lock(sessionsMutex_);
    const auto it = sessions_.find(id);
    assert(it != sessions_.end() && it->second.module && "updated by the module that attached");
    // The report replaces the previous one as a whole, so the module must send all its fields, not
    // just the changed ones.
    if (it != sessions_.end()) it->second.module = std::move(report);
}

void StatusBoard::detachModule(std::uint64_t id) noexcept {
    std::lock_guard lock(sessionsMutex_);
    // Clears the module's part alone; the transport's part stays until closed().
    if (auto it = sessions_.find(id); it != sessions_.end()) it->second.module.reset();
}

void SessionRowHandle::attach(ModuleReport report) const {
    if (board_) board_->attachModule(id_, std::move(report));
}

void SessionRowHandle::update(ModuleReport report) const {
    if (board_) board_->updateModule(id_, std::move(report));
}

void SessionRowHandle::detach() const noexcept {
    if (board_) board_->detachModule(id_);
}

// Splits the text at line feeds, drops a trailing carriage return and skips blank lines:
// "a\r\n\nb" adds "a" and "b". The last line needs no line feed.
void StatusBoard::authenticationLines(const std::string& text) {
    std::lock_guard lock(eventsMutex_);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) authLines_.push_back(std::move(line));
        // When no line feed was left, end is the text's size, so start passes it and the loop
        // stops.
        start = end + 1;
    }
    while (authLines_.size() > kKeptLines) authLines_.pop_front();
}

std::vector<std::string> StatusBoard::lastAuthenticationLines() const {
    std::lock_guard lock(eventsMutex_);
    return {authLines_.begin(), authLines_.end()};
}

// Both overloads end here, so each stored error is escaped and cut; that work is done before the
// lock is taken.
void StatusBoard::error(RecentError e) {
    e.errorClass = escapeLogText(e.errorClass, kMaxNameBytes);
    e.message = escapeLogText(e.message, kMaxMessageBytes);
    std::lock_guard lock(eventsMutex_);
    errors_.push_back(std::move(e));
    while (errors_.size() > kKeptErrors) errors_.pop_front();
}

void StatusBoard::error(const std::exception_ptr& error, bool reported) {
    RecentError e;
    e.when = std::chrono::system_clock::now();
    e.handling = reported ? "reported" : "known";
    try {
        // Rethrowing is the way to reach the type and message behind an exception_ptr. A null
        // pointer skips it and leaves both texts empty.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& ex) {
        e.errorClass = std::string(errorKind(ex));
        e.message = ex.what();
    } catch (...) {
        e.errorClass = "Exception";
        e.message = "Unknown error";
    }
    // The parameter hides the member function of the same name, so this-> is required.
    this->error(std::move(e));
}

std::vector<RecentError> StatusBoard::lastErrors() const {
    std::lock_guard lock(eventsMutex_);
    return {errors_.begin(), errors_.end()};
}

void StatusBoard::throttled(const std::string& address, const std::string& stage,
                            std::chrono::steady_clock::time_point until) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(eventsMutex_);
    // Expired entries go first, so they do not count towards the limit checked next.
    std::erase_if(throttled_, [&](const auto& e) { return e.second <= now; });
    if (throttled_.size() >= kKeptThrottled) return;  // beyond, new ones go unlisted
    auto& entry = throttled_[{address, stage}];
    // A new entry starts at the clock's epoch and takes the given time. For a listed pair the
    // later time wins: with 30 seconds left, a call asking for 20 changes nothing.
    entry = std::max(entry, until);
}

std::vector<ThrottledAddress> StatusBoard::throttledNow() const {
    const auto now = std::chrono::steady_clock::now();
    std::vector<ThrottledAddress> out;
    {
        // The inner block frees the lock before the sort.
        std::lock_guard lock(eventsMutex_);
        for (const auto& [key, until] : throttled_) {
            // Needed because expired entries stay in the map until the next throttled() call
            // removes them.
            if (until > now) out.push_back({key.first, key.second, until});
        }
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.until < b.until; });
    return out;
}

}  // namespace kavix::service
