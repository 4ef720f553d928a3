/*
 * Keeps a recent verdict on each listed database without making the reader wait. Every entry has
 * its own thread, which runs the check without the lock, stores the outcome under mutex_ and
 * sleeps until the next round or the stop signal. states() combines the stored outcome with how
 * long a check has been running and how old the last one is, so a hung check shows as a failure
 * before it returns. serviceAccountCheck supplies a check that reports failure by throwing.
 */
#include "status/readiness.h"

#include "common/errors.h"

namespace kavix::status {

DatabaseCheck serviceAccountCheck(const Settings& settings, db::Driver& driver,
                                  std::chrono::milliseconds limit) {
    return [&settings, &driver, limit](const std::string& database) {
        // The account and target that a session's KAVIX_AuthenticationServer would use: the last
        // group that names the database decides.
        const ServiceAccountGroup* account = nullptr;
        // No break on a match, so a later group overrides an earlier one. The pointer refers into
        // settings, which the lambda holds by reference.
        for (const ServiceAccountGroup& g : settings.serviceAccounts) {
            for (const std::string& d : g.databases) {
                if (d == database) account = &g;
            }
        }
        if (!account) throw Exception("no service account in ServiceAccounts names it");
        db::ConnectParams params;
        params.database = database;
        // Compares with the name asked for, not with params.database, so aliases do not chain:
        // with A to B and B to C, asking for A connects to B.
        for (const DatabaseAlias& a : settings.databaseAliases) {
            if (a.source == database) params.database = a.target;
        }
        params.user = account->user;
        params.password = account->password;
        params.defaults = settings.connectionDefaults;
        params.defaults.connectionTimeout = static_cast<int>(limit.count());
        params.defaults.communicationTimeout = static_cast<int>(limit.count());
        auto connection = driver.connect(params);
        auto statement = connection->prepare("SELECT 1 FROM SYSIBM.SYSDUMMY1");
        auto cursor = statement->open({});
        Row row;
        if (!cursor->next(row)) throw Exception("the trivial statement gave no row");
    };
}

ReadinessProbe::ReadinessProbe(std::vector<std::string> databases, DatabaseCheck check,
                               Options options)
    : check_(std::move(check)), options_(options) {
    for (auto& d : databases) {
        auto e = std::make_unique<Entry>();
        e->database = std::move(d);
        entries_.push_back(std::move(e));
    }
    // Threads start only once the vector is complete. Each keeps a raw pointer to its Entry, which
    // stays valid because the entries are held by unique_ptr.
    for (auto& e : entries_) {
        Entry* raw = e.get();
        e->thread = std::thread([this, raw] { run(*raw); });
    }
}

ReadinessProbe::~ReadinessProbe() {
    {
        // Setting the flag under the lock means a thread that has just tested it cannot miss the
        // notification and sleep a full interval.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    for (auto& e : entries_) e->thread.join();
}

void ReadinessProbe::run(Entry& e) noexcept {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        e.running = std::chrono::steady_clock::now();
        // The check may block for long; holding the lock here would stall states() and the other
        // threads.
        lock.unlock();
        std::string reason;
        try {
            check_(e.database);
        } catch (const std::exception& ex) {
            reason = ex.what();
            // An empty reason means success below, so an exception without text needs a
            // substitute.
            if (reason.empty()) reason = "the check failed";
        } catch (...) {
            reason = "the check failed";
        }
        lock.lock();
        const auto now = std::chrono::steady_clock::now();
        // A check that succeeds after the limit still counts as failed; one that threw keeps its
        // own reason.
        const bool late = now - *e.running > options_.limit;
        e.running.reset();
        e.finishedAt = now;
        e.checked = std::chrono::system_clock::now();
        e.ok = reason.empty() && !late;
        e.reason = late && reason.empty() ? "the check took longer than " +
                                                std::to_string(options_.limit.count()) + " ms"
                                          : reason;
        stop_.wait_for(lock, options_.every, [this] { return stopping_; });
    }
}

std::vector<DatabaseReadiness> ReadinessProbe::states() const {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::vector<DatabaseReadiness> out;
    for (const auto& e : entries_) {
        DatabaseReadiness r{e->database, e->ok, e->reason, e->checked};
        if (e->running && now - *e->running > options_.limit) {
            r.ready = false;
            r.reason = "no answer within " + std::to_string(options_.limit.count()) + " ms";
        } else if (r.ready && e->finishedAt &&
                   now - *e->finishedAt > 3 * options_.every + options_.limit) {
            // With the default options a good result expires 3 * 2000 + 1000 = 7000 ms after its
            // check finished.
            r.ready = false;
            r.reason = "the last check is too old";
        }
        if (r.ready) r.reason.clear();
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace kavix::status
