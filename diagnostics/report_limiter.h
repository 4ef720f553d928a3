#pragma once
// Keeps a burst of errors from becoming a burst of reports and mails. Time is cut into intervals
// that start with the first error after the previous one ended; within one, at most `perKind`
// errors of one kind (class and message shape) and `total` errors of all kinds are reported,
// and the rest are only counted. An interval that held errors back ends with one summary.
// Not thread-safe: the owner serialises every call.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/exception_notify.h"

namespace kavix::diagnostics {

struct ReportLimits {
    std::size_t perKind = 3;
    std::size_t total = 20;
    std::chrono::milliseconds interval{600000};
};

// What stays of a message once the parts that vary between errors of one kind are made alike:
// quoted texts become "..." and words holding a digit become "#"; at most 200 bytes.
std::string messageShape(std::string_view message);

// The errors of one kind held back in one interval.
struct HeldBackKind {
    std::string className;
    std::string message;  // the first one's, at most 200 bytes
    std::size_t count = 0;
};

struct HeldBackSummary {
    std::size_t count = 0;            // errors held back, of every kind
    std::vector<HeldBackKind> kinds;  // the most frequent first, at most kSummaryKinds
    std::size_t otherCount = 0;       // errors of the kinds left out of that list
    std::chrono::system_clock::time_point first, last;  // when the first and last were offered
    MailOptions mail;  // of the last error held back: sender, recipient and subject
};

class ReportLimiter {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::size_t kSummaryKinds = 20;
    static constexpr std::size_t kTrackedKinds = 1000;  // keeps memory bounded

    enum class Verdict {
        Report,     // report it
        HoldFirst,  // held back, the first in this interval
        Hold,       // held back
    };

    explicit ReportLimiter(ReportLimits limits);

    Verdict admit(const ErrorInfo& info, TimePoint now);
    // When the interval that holds errors back ends; nullopt while nothing is held back.
    std::optional<TimePoint> summaryDue() const;
    // The summaries of intervals that have ended by `now` with errors held back, oldest first.
    std::vector<HeldBackSummary> takeSummaries(TimePoint now);
    // Ends the interval now, whether or not its time is up (at shutdown).
    std::vector<HeldBackSummary> takeAll();

  private:
    struct Kind {
        std::size_t reported = 0;
        HeldBackKind held;
    };
    void endInterval();

    ReportLimits limits_;
    std::optional<TimePoint> start_;  // of the current interval
    std::size_t reported_ = 0;
    std::map<std::string, Kind, std::less<>> kinds_;  // class + '\n' + message shape
    std::optional<HeldBackSummary> held_;             // of the current interval
    std::vector<HeldBackSummary> ended_;
    std::optional<TimePoint> endedDue_;  // when the first of ended_ fell due
};

}  // namespace kavix::diagnostics
