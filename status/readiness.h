#pragma once
// Whether each database of ReadyDatabases can be used now: a thread per database signs in with
// its service account and runs a trivial statement every few seconds; /readyz reads the latest
// outcome and never waits for a check. A check still running after the time limit counts as a
// failure. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "database/database.h"

namespace kavix::status {

// Signs in to the database with its service account and runs a trivial statement; throws
// (with the reason) when it cannot.
using DatabaseCheck = std::function<void(const std::string& database)>;

// The check of the server's own sessions: the service account of ServiceAccounts (through
// DatabaseAliases) on `driver`, with a sign-in time-out of `limit`. Both outlive the check.
DatabaseCheck serviceAccountCheck(const Settings& settings, db::Driver& driver,
                                  std::chrono::milliseconds limit);

struct DatabaseReadiness {
    std::string database;
    bool ready = false;
    std::string reason;                                            // why not; empty when ready
    std::optional<std::chrono::system_clock::time_point> checked;  // last finished check
};

class ReadinessProbe {
  public:
    struct Options {
        std::chrono::milliseconds every{2000};  // a result is at most this old (plus a check)
        std::chrono::milliseconds limit{1000};  // a check longer than this fails
    };
    ReadinessProbe(std::vector<std::string> databases, DatabaseCheck check, Options options);
    ReadinessProbe(std::vector<std::string> databases, DatabaseCheck check)
        : ReadinessProbe(std::move(databases), std::move(check), Options{}) {}
    ~ReadinessProbe();  // waits for checks in progress to end
    ReadinessProbe(const ReadinessProbe&) = delete;
    ReadinessProbe& operator=(const ReadinessProbe&) = delete;

    std::vector<DatabaseReadiness> states() const;

  private:
    struct Entry {
        std::string database;
        std::optional<std::chrono::steady_clock::time_point> running;  // a check started then
        std::optional<std::chrono::steady_clock::time_point> finishedAt;
        std::optional<std::chrono::system_clock::time_point> checked;
        bool ok = false;
        std::string reason = "not checked yet";
        std::thread thread;
    };
    void run(Entry& e) noexcept;

    DatabaseCheck check_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace kavix::status
