#pragma once
// Where the server writes its operational log lines (start, stop, refused connections).
// Called from several threads at once: the sink must be thread-safe. Lines carry no end-of-line.
#include <functional>
#include <string>

namespace kavix::service {

using LogSink = std::function<void(const std::string& line)>;

}  // namespace kavix::service
