#pragma once
// The report of one processed error: what is known about it, as text and as a file in a bounded
// report folder.
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "diagnostics/exception_notify.h"
#include "diagnostics/report_limiter.h"

namespace kavix::diagnostics {

// Fills identifier, kind, message, thread, time and (where glibc gives one) the stack of the
// catching thread. Call on the thread that caught the error. Never throws.
ErrorInfo describeError(const std::exception_ptr& error) noexcept;

// The report as saved: one "Name: value" line per fact, then the stack.
std::string reportText(const ErrorInfo& info, const std::string& version);

// A new report identifier: 16 hex digits. Thread-safe.
std::string newReportId();

// The summary of errors held back, in lines ended by `lineEnd`: how many, when, under which
// limits, and of which kinds.
std::string summaryText(const HeldBackSummary& held, const ReportLimits& limits,
                        std::string_view lineEnd);
// That summary as a report of its own: `info` carries its identifier, time and subject, `held`
// is summaryText with line feeds.
std::string summaryReportText(const ErrorInfo& info, const std::string& version,
                              const std::string& held);
// The subject of the last error held back with its last " / " part (the error class) replaced.
std::string summarySubject(const HeldBackSummary& held);

// The folder of saved reports. Keeps at most `limit` of its own files, removing the oldest first.
// Reports may hold data of the clients' requests: files are the owner's only (0600), and a
// folder that save() creates too (0700). Thread-safe.
class ReportFolder {
  public:
    ReportFolder(std::filesystem::path folder, std::size_t limit);
    // Writes the report and returns its file; throws EOSError when the folder cannot take it.
    std::filesystem::path save(const ErrorInfo& info, const std::string& text);
    const std::filesystem::path& folder() const { return folder_; }

  private:
    void removeOldest();

    std::filesystem::path folder_;
    std::size_t limit_;
    std::mutex mutex_;
};

// "KavixServer-error-" + (date and time "yyyy-MM-dd_HHnnss-" when `withDate`) + id + ".txt".
std::string reportFileName(const ErrorInfo& info, bool withDate);

}  // namespace kavix::diagnostics
