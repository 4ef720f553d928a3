#pragma once
// The programs' operational log on standard error: one line at a time, whichever thread writes
// it. Usable as a LogSink. When stderr is the systemd journal, each line starts with its syslog
// priority ("<3>", "<4>", "<6>") and carries no time stamp nor program name (the journal has
// both); otherwise "yyyy-MM-dd HH:nn:ss <program>: <line>".
#include <string>

#include "common/clock.h"
#include "service/log_sink.h"

namespace kavix::service {

// Whether the stream on `fd` is the journal: `journalStream` (the JOURNAL_STREAM variable,
// "<device>:<inode>", may be null) names the device and inode of that file descriptor.
bool isJournalStream(const char* journalStream, int fd);

class StderrLog {
  public:
    // `program` prefixes every line ("kavixd", "kavix-server"); `clock` must outlive the log.
    // Looks once whether stderr is the journal.
    StderrLog(const Clock& clock, std::string program);
    void operator()(LogLevel level, const std::string& line);
    void operator()(const std::string& line) { (*this)(LogLevel::Info, line); }
    // A line without a time stamp ("<program>: <line>"), for what is said before the server
    // starts, such as the reason that it cannot.
    void untimed(LogLevel level, const std::string& line);

  private:
    void write(const std::string& text);

    const Clock& clock_;
    std::string program_;
    bool journal_ = false;
};

}  // namespace kavix::service
