#pragma once
// Log lines of refused and dropped connections, held to a few per interval: a peer that opens
// connection after connection (garbage on the TLS port, say) must not write a line each. Of each
// kind of refusal, the first few lines of an interval are written at once; those that follow
// are counted, and one summary line with their number and the last of them is written when the
// interval ends. Thread-safe.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "service/log_sink.h"

namespace kavix::service {

struct RefusalLogOptions {
    std::chrono::milliseconds interval{10000};
    std::size_t linesPerInterval = 10;  // of each kind
    std::size_t kinds = 64;             // told apart; beyond, the rest share one
};

class RefusalLog {
  public:
    using Clock = std::chrono::steady_clock;
    explicit RefusalLog(LogSink log, RefusalLogOptions options = {},
                        std::function<Clock::time_point()> now = Clock::now);

    // `kind`: what tells refusals apart (the reason, without the peer; its numbers do not
    // count); `line`: this one's.
    void refused(const std::string& kind, const std::string& line);
    // Writes the summaries of the intervals that have ended (called by a timer); `all`: of
    // every interval, ended or not (at stop).
    void flush(bool all = false);

  private:
    struct Kind {
        Clock::time_point start{};  // of its interval
        std::size_t written = 0;    // lines written in it
        std::size_t held = 0;       // refusals counted, not written
        std::string last;           // the last of them
    };
    void summarize(Kind& kind, Clock::time_point now);

    LogSink log_;
    RefusalLogOptions options_;
    std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace kavix::service
