#pragma once
// Failed sign-ins, counted per key: after a few free failures each further one makes the key
// wait, twice as long each time up to a cap, before it may try again. A key is an address, or an
// address and an account (database sign-ins); the accounts of one address also share a larger
// allowance of their own, so that one address cannot try many accounts a few times each.
// Failures are forgiven one at a time (all of a key's allowance within `forgetAfter`), and keys
// quiet for `forgetAfter` are forgotten. Addresses in `exempt` never wait. Thread-safe.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/network_range.h"
#include "common/settings.h"
#include "service/log_sink.h"

namespace kavix::service {

struct ThrottleOptions {
    int freeFailures = 3;  // per key
    std::chrono::milliseconds firstPenalty{1000};
    std::chrono::milliseconds maxPenalty{60000};
    std::chrono::milliseconds forgetAfter{15 * 60 * 1000};
    std::size_t maxAddresses = 10000;  // keys held; beyond, the quietest are forgotten first
    int addressFreeFailures = 0;       // all accounts of one address together; 0: no such limit
    std::vector<NetworkRange> exempt{};
    LogSink log{};  // told when an account or an address starts to wait; may be empty
};

// The options of the transport's throttle (per address) and of the database sign-ins' (per
// address and account, with the address's own allowance), from the settings.
ThrottleOptions transportThrottleOptions(const Settings& settings);
ThrottleOptions userSignInThrottleOptions(const Settings& settings, LogSink log);

class FailedAttemptThrottle {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Now = std::function<TimePoint()>;

    explicit FailedAttemptThrottle(
        ThrottleOptions options = {}, Now now = [] { return std::chrono::steady_clock::now(); });

    // How long the key must still wait; zero when it may try now. An empty `account` stands for
    // the address alone.
    std::chrono::milliseconds waitLeft(const std::string& address, const std::string& account = {});
    // Records a failure; answers the wait that starts now (zero while failures are free).
    std::chrono::milliseconds failed(const std::string& address, const std::string& account = {});
    // Clears the account's failures (the address alone when `account` is empty); the address's
    // shared allowance is not cleared: one success says nothing of the others at that address.
    void succeeded(const std::string& address, const std::string& account = {});

    bool exempt(const std::string& address) const;

  private:
    struct Entry {
        int failures = 0;
        TimePoint last{};    // latest failure
        TimePoint leaked{};  // failures are forgiven counting from here
        TimePoint until{};
    };
    using Entries = std::map<std::string, Entry, std::less<>>;

    // Counts one failure against `allowance`; answers the wait and whether it starts now.
    std::pair<std::chrono::milliseconds, bool> count(Entries& entries, const std::string& key,
                                                     int allowance, TimePoint now);
    void forgive(Entry& e, int allowance, TimePoint now) const;
    void forgetOld(Entries& entries, TimePoint now);
    static std::chrono::milliseconds left(const Entries& entries, const std::string& key,
                                          TimePoint now);

    ThrottleOptions options_;
    Now now_;
    std::mutex mutex_;
    Entries accounts_;   // address, or address and account
    Entries addresses_;  // the shared allowance of an address's accounts
};

// "Too many failed sign-ins from <address>; try again in N s".
std::string throttledMessage(const std::string& address, std::chrono::milliseconds wait);

}  // namespace kavix::service
