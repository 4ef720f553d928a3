#pragma once
// The error-notification layer. Code that catches an unexpected error offers it with notify();
// the registered handlers decide whether it is processed. A processed error gets a report, saved
// in the report folder and mailed (and posted to a web tracker when one is set) on a thread of
// this layer's own, so the offering thread never waits for the network. Within the limits only:
// beyond them errors are counted, and the count is filed and mailed as one summary when the
// interval ends (ReportLimiter).
//
// Wiring a window's error place (for example the console's hook
// std::function<void(const std::exception_ptr&)>):
//     [&notification](const std::exception_ptr& e) { notification.notify(e); }
// then show the plain error box whatever notify() answered.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/diagnostics_settings.h"
#include "common/log_sink.h"
#include "diagnostics/error_report.h"
#include "diagnostics/exception_notify.h"
#include "diagnostics/mail_sender.h"
#include "diagnostics/report_limiter.h"

namespace kavix::diagnostics {

// Operational log lines (sending failures); called from the sending thread; must be thread-safe.
using DiagnosticsLog = LogSink;

struct ErrorNotificationOptions {
    std::filesystem::path reportFolder;
    std::size_t reportLimit = 500;
    std::string webTrackerUrl;                 // empty: no web-tracker posts
    std::function<std::string()> versionText;  // for the report; empty or throwing: "unknown"
    DiagnosticsLog log;
    std::size_t queueLimit = 64;  // reports waiting beyond this many are dropped (and logged)
    ReportLimits limits;
    // The clock of the limits' intervals; empty: std::chrono::steady_clock.
    std::function<std::chrono::steady_clock::time_point()> now;
};

class ErrorNotification {
  public:
    // `mail` may be null (nothing is mailed, reports are still saved).
    ErrorNotification(ErrorNotificationOptions options, std::unique_ptr<MailTransport> mail);
    // Saves the reports still waiting, without mailing them, and ends a mail in progress.
    ~ErrorNotification();
    ErrorNotification(const ErrorNotification&) = delete;
    ErrorNotification& operator=(const ErrorNotification&) = delete;

    // Register handlers here before errors can arrive. Thread-safe.
    ExceptionNotify& handlers() { return handlers_; }

    // Offers one error, from the thread that caught it. Runs the handler chain on this thread;
    // true when the error was processed (its report is queued, or it is counted for a summary),
    // false when the handlers left it alone. Never throws, never waits for mail.
    bool notify(const std::exception_ptr& error) noexcept;

    // Waits until every queued report, and a summary that is due by now, has been saved and
    // sent (or has failed). For orderly shutdown and tests.
    void waitIdle();

    // What happened to the errors offered so far, for the status listener. Never waits.
    struct Counts {
        std::uint64_t known = 0;     // left alone by the handlers
        std::uint64_t reported = 0;  // queued or filed at once
        std::uint64_t heldBack = 0;  // counted for a summary
        std::uint64_t dropped = 0;   // the queue was full or the layer stopping
        std::uint64_t mailed = 0;
        std::uint64_t mailFailed = 0;
        std::uint64_t queued = 0;  // waiting to be filed and mailed now
    };
    Counts counts() const noexcept;

  private:
    struct Job {
        ErrorInfo info;
        std::string version;
        std::string summary;  // not empty: a summary of errors held back, with this text
    };
    std::chrono::steady_clock::time_point now() const;
    Job summaryJob(const HeldBackSummary& held) const;
    std::string versionText() const;
    void run();
    void process(Job& job, bool mailToo);
    void log(LogLevel level, const std::string& line) const;

    ErrorNotificationOptions options_;
    std::unique_ptr<MailTransport> mail_;
    ExceptionNotify handlers_;
    ReportFolder folder_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    ReportLimiter limiter_;  // guarded by mutex_
    bool checkSummary_ = false;
    bool busy_ = false;
    bool stopping_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> known_{0}, reported_{0}, heldBack_{0}, dropped_{0}, mailed_{0},
        mailFailed_{0}, queued_{0};
    std::thread thread_;
};

// The layer as the settings describe it: SMTP from Smtp.* (no [Smtp]: no mail, said once in the
// log), reports in ErrorReportFolder within the ErrorReport* limits, the web tracker of
// WebTrackerUrl.
std::unique_ptr<ErrorNotification> makeErrorNotification(const DiagnosticsSettings& settings,
                                                         DiagnosticsLog log);

}  // namespace kavix::diagnostics
