#pragma once
// Where the server writes its operational log lines (start, stop, refused connections), each
// with its level. Called from several threads at once: the sink must be thread-safe. Lines carry
// no end-of-line.
#include <concepts>
#include <functional>
#include <string>
#include <utility>

namespace kavix {

// The syslog priorities that the lines use (the journal shows them).
enum class LogLevel { Error = 3, Warning = 4, Info = 6 };

// A log sink: a function of (level, line). A function of the line alone also serves (it drops
// the level); a line written without a level is Info.
class LogSink {
  public:
    using Function = std::function<void(LogLevel, const std::string&)>;

    LogSink() = default;
    LogSink(std::nullptr_t) {}
    template <class F>
    requires std::invocable<F&, LogLevel, const std::string&> LogSink(F f)
        : function_(std::move(f)) {}
    template <class F>
    requires(!std::invocable<F&, LogLevel, const std::string&> &&
             std::invocable<F&, const std::string&>) LogSink(F f)
        : function_([g = std::move(f)](LogLevel, const std::string& line) mutable { g(line); }) {}

    void operator()(LogLevel level, const std::string& line) const { function_(level, line); }
    void operator()(const std::string& line) const { function_(LogLevel::Info, line); }
    explicit operator bool() const { return static_cast<bool>(function_); }

  private:
    Function function_;
};

// Writes one line built by `make`, swallowing any failure of the building or of the sink (disk
// full, out of memory): a log line is never worth a server thread, nor the process.
template <class MakeLine>
void logQuietly(const LogSink& sink, LogLevel level, MakeLine&& make) noexcept {
    if (!sink) return;
    try {
        sink(level, make());
    } catch (...) {
    }
}

template <class MakeLine>
void logQuietly(const LogSink& sink, MakeLine&& make) noexcept {
    logQuietly(sink, LogLevel::Info, std::forward<MakeLine>(make));
}

}  // namespace kavix
