/*
 * Makes sign-ins wait after repeated failures. failed() counts each failure under its address and
 * account and, if an account is given and that limit is on, also under the address alone; past the
 * allowance the wait doubles up to a cap. waitLeft() reports the longer wait still running, and
 * succeeded() clears only the account's entry. Counts leak away with time, exempt addresses are
 * neither counted nor delayed, and one mutex guards both tables.
 */
#include "service/attempt_throttle.h"

#include <algorithm>

#include "service/log_text.h"

namespace kavix::service {

using std::chrono::milliseconds;

namespace {

constexpr std::size_t kMaxLoggedAccountBytes = 256;

// The newline keeps address and account apart in the key; without an account the address alone is
// the key.
std::string accountKey(const std::string& address, const std::string& account) {
    return account.empty() ? address : address + '\n' + account;
}

}  // namespace

ThrottleOptions transportThrottleOptions(const Settings& settings) {
    ThrottleOptions o;
    o.freeFailures = settings.signInFreeFailures;
    o.maxPenalty = settings.signInMaxWait;
    o.exempt = settings.throttleExemptNetworks;
    return o;
}

ThrottleOptions userSignInThrottleOptions(const Settings& settings, LogSink log) {
    ThrottleOptions o = transportThrottleOptions(settings);
    o.addressFreeFailures = settings.signInAddressFreeFailures;
    o.log = std::move(log);
    return o;
}

FailedAttemptThrottle::FailedAttemptThrottle(ThrottleOptions options, Now now)
    : options_(std::move(options)), now_(std::move(now)) {}

bool FailedAttemptThrottle::exempt(const std::string& address) const {
    return std::any_of(options_.exempt.begin(), options_.exempt.end(),
                       [&](const NetworkRange& n) { return n.contains(address); });
}

// Call with the mutex held. Rounds up, so 0.2 ms left gives 1 ms and not 0, which would mean no
// wait.
milliseconds FailedAttemptThrottle::left(const Entries& entries, const std::string& key,
                                         TimePoint now) {
    const auto it = entries.find(key);
    if (it == entries.end() || it->second.until <= now) return milliseconds(0);
    return std::chrono::ceil<milliseconds>(it->second.until - now);
}

milliseconds FailedAttemptThrottle::waitLeft(const std::string& address,
                                             const std::string& account) {
    if (exempt(address)) return milliseconds(0);
    std::lock_guard lock(mutex_);
    const TimePoint now = now_();
    milliseconds wait = left(accounts_, accountKey(address, account), now);
    // Without an account the shared table is skipped, as failed() never writes to it in that case.
    if (!account.empty()) wait = std::max(wait, left(addresses_, address, now));
    return wait;
}

// Takes off one failure per forgetAfter / allowance elapsed. With 60 minutes and an allowance of
// 5, a step is 12 minutes, so 30 minutes forgive 2.
void FailedAttemptThrottle::forgive(Entry& e, int allowance, TimePoint now) const {
    const auto step = options_.forgetAfter / std::max(allowance, 1);
    // A zero step would divide by zero below.
    if (step.count() <= 0 || e.failures == 0) return;
    const auto steps = (now - e.leaked) / step;
    if (steps <= 0) return;
    e.failures = static_cast<int>(std::max<decltype(steps)>(0, e.failures - steps));
    // Moves on by whole steps rather than to now, so the 6 minutes left over in that example count
    // towards the next one.
    e.leaked += steps * step;
}

// Returns the wait this failure earns, and whether it is the first one past the allowance. Old
// failures are forgiven before the new one is added.
std::pair<milliseconds, bool> FailedAttemptThrottle::count(Entries& entries, const std::string& key,
                                                           int allowance, TimePoint now) {
    Entry& e = entries[key];
    forgive(e, allowance, now);
    // The leak clock starts with the first failure, so time before it forgives nothing.
    if (e.failures == 0) e.leaked = now;
    ++e.failures;
    e.last = now;
    const int over = e.failures - allowance;
    if (over <= 0) return {milliseconds(0), false};
    milliseconds wait = options_.firstPenalty;
    // With a first penalty of 1 s and an allowance of 5, failures 6, 7 and 8 wait 1, 2 and 4 s.
    // Stopping at the cap also keeps a high count from overflowing the wait.
    for (int i = 1; i < over && wait < options_.maxPenalty; ++i) wait *= 2;
    wait = std::min(wait, options_.maxPenalty);
    // A smaller penalty, possible after some forgiving, never shortens a wait already running.
    e.until = std::max(e.until, now + wait);
    return {wait, over == 1};
}

milliseconds FailedAttemptThrottle::failed(const std::string& address, const std::string& account) {
    if (exempt(address)) return milliseconds(0);
    std::string line;
    milliseconds wait{0};
    {
        std::lock_guard lock(mutex_);
        const TimePoint now = now_();
        // Runs before count(), which may add an entry, so that there is room for it under the
        // limit.
        forgetOld(accounts_, now);
        const auto [own, ownStarts] =
            count(accounts_, accountKey(address, account), options_.freeFailures, now);
        wait = own;
        if (ownStarts && !account.empty()) {
            line = "Sign-ins of " + escapeLogText(account, kMaxLoggedAccountBytes) + " from " +
                   address + " must wait from now on: more than " +
                   std::to_string(options_.freeFailures) + " failed (SignInFreeFailures)";
        }
        if (!account.empty() && options_.addressFreeFailures > 0) {
            forgetOld(addresses_, now);
            const auto [shared, sharedStarts] =
                count(addresses_, address, options_.addressFreeFailures, now);
            wait = std::max(wait, shared);
            if (sharedStarts) {
                // Replaces the account's line when both waits start at once, so one failure logs
                // one line at most.
                line = "Sign-ins of every account from " + address +
                       " must wait from now on: more than " +
                       std::to_string(options_.addressFreeFailures) +
                       " failed from that address (SignInAddressFreeFailures)";
            }
        }
    }
    // Logged after the lock is released, so a slow sink does not hold up other sign-ins.
    if (!line.empty()) logQuietly(options_.log, LogLevel::Warning, [&] { return line; });
    return wait;
}

// The address's shared count stays, so signing in to one account does not wipe out failures on
// others.
void FailedAttemptThrottle::succeeded(const std::string& address, const std::string& account) {
    std::lock_guard lock(mutex_);
    accounts_.erase(accountKey(address, account));
}

// Drops entries with no wait running and no failure for forgetAfter, then, while the table is
// still full, the one whose last failure is oldest.
void FailedAttemptThrottle::forgetOld(Entries& entries, TimePoint now) {
    std::erase_if(entries, [&](const auto& kv) {
        return kv.second.until <= now && now - kv.second.last >= options_.forgetAfter;
    });
    while (entries.size() >= options_.maxAddresses) {
        auto quietest = std::min_element(
            entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        entries.erase(quietest);
    }
}

std::string throttledMessage(const std::string& address, milliseconds wait) {
    // Rounds up to whole seconds, 1200 ms to 2, and the message never says less than 1.
    const auto seconds = (wait.count() + 999) / 1000;
    return "Too many failed sign-ins from " + address + "; try again in " +
           std::to_string(std::max<long long>(seconds, 1)) + " s";
}

}  // namespace kavix::service
