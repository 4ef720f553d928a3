#pragma once
// The server's operational log: the sink of common/log_sink.h.
#include "common/log_sink.h"

namespace kavix::service {

using kavix::LogLevel;
using kavix::logQuietly;
using kavix::LogSink;

}  // namespace kavix::service
